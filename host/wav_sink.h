// A sink for the filter's audio pin that writes the sound it receives into a WAV file, fillers
// left out.
//
// The audio pin stamps no times and marks every sample alike, so a filler is told by its form:
// 2,048 bytes that are all silence of the format in force (0x80 in 8-bit PCM, 0 in 16-bit).
// The file takes the format of the first sound received (a format change rides on a sample's
// attached media type); later sound in the other width is converted to it, so the file stays
// one playable stream.
#pragma once

#include <mutex>
#include <string>

#include "host/sink_pin.h"
#include "host/wav_writer.h"

class CWavSinkPin : public CSinkPin {
public:
    explicit CWavSinkPin(std::string strPath);

    HRESULT Receive(IMediaSample* pSample) override;

    // Closes the file. False when it could not be written; true with nothing written when no
    // sound arrived (then no file exists).
    bool Finish();

    DWORD SoundBytes() const;    // bytes written into the file
    size_t FillerCount() const;  // fillers left out
    WORD FileBits() const;       // 0 until sound arrived

private:
    WORD CurrentBits();  // width of the samples now arriving

    mutable std::mutex m_lockFile;
    std::string m_strPath;
    CWavWriter m_File;
    WORD m_wBits = 0;  // from the last attached type; 0: the connection's
    size_t m_nFillers = 0;
    bool m_bFailed = false;
};
