// A sink for the filter's audio pin that writes the sound it receives into a WAV file, fillers
// left out.
//
// The audio pin stamps no times and marks every sample alike, so a filler is told by its form:
// 2,048 bytes that are all silence of the format in force (0x80 in 8-bit PCM, 0 in 16-bit).
// The file takes the format of the first sound received (a format change rides on a sample's
// attached media type); later sound in the other width is converted to it, so the file stays
// one playable stream of one channel at 8,000 samples a second, as the pin delivers them.
//
// Without real time the sink takes samples as fast as they come. In real time it takes them as
// a sound renderer does, on the monotonic clock: it holds up to a buffer of sound queued ahead
// of what is heard and takes the next sample once the queue is down to that buffer, so the
// audio pin runs at the rate of the sound and the module's drift rule can pace the pictures
// after it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "host/sink_pin.h"
#include "host/wav_writer.h"

class CWavSinkPin : public CSinkPin {
public:
    explicit CWavSinkPin(std::string path);

    HRESULT Receive(IMediaSample* pSample) override;

    // Real-time mode (set before the graph runs), holding up to bufferMs of sound queued. A
    // filler stands for a gap in the sound: it queues nothing, and the sink pauses 20 ms on it
    // (at most its length) so the pin does not spin while it has no sound.
    void SetRealTime(DWORD bufferMs);

    // Closes the file. False when it could not be written; true with nothing written when no
    // sound arrived (then no file exists).
    bool Finish();

    DWORD SoundBytes() const;    // bytes written into the file
    size_t FillerCount() const;  // fillers left out
    WORD FileBits() const;       // 0 until sound arrived

    // Samples are numbered from 1 in the order they arrive. TakenCount: how many Receive calls
    // have returned; LastFillerNumber: the number of the last filler (0: none yet). The audio
    // pin fills a sample only after the sink took the one before, so a filler numbered above
    // TakenCount() + 1 as seen at some moment was filled after that moment: its ring was empty.
    size_t TakenCount() const;
    size_t LastFillerNumber() const;

private:
    WORD CurrentBits();  // width of the samples now arriving
    // Appends sound of the given width, converted to the file's; opens the file first.
    bool WriteSound(const BYTE* data, LONG length, WORD bits);
    // Real time: holds the sample until the renderer has room for it.
    void Pace(LONG length, WORD bits, bool filler);

    mutable std::mutex m_lockFile;
    std::string m_path;
    CWavWriter m_file;
    WORD m_bits = 0;  // from the last attached type; 0: the connection's
    size_t m_fillers = 0;
    bool m_failed = false;
    size_t m_arrived = 0;
    size_t m_taken = 0;
    size_t m_lastFiller = 0;
    // Real time; touched by the streaming thread only.
    bool m_realTime = false;
    std::chrono::milliseconds m_buffer{0};
    std::chrono::steady_clock::time_point m_heardUntil{};  // when the queued sound has been heard
};
