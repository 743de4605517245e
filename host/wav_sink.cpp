/*
 * Adds WAV writing and optional real-time pacing on top of the recording sink. Each sample first
 * goes through the base Receive; if accepted, it is sorted into filler or sound, sound is written
 * in the file's width, and in real time the streaming thread is then held back. File, counters and
 * current width are guarded by m_lockFile, separate from the base's lock. Finish closes the file
 * and reports whether any write failed.
 */
#include "host/wav_sink.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr LONG kFillerLength = 2048;
constexpr int64_t kSamplesPerSecond = 8000;
constexpr std::chrono::microseconds kFillerPause{20000};

// The type and size checks come before the cast, so the header can be read in full. The result
// points into mt's own format block and is valid only as long as that is.
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr || mt.cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

bool IsFiller(const BYTE* data, LONG length, WORD bits) {
    if (length != kFillerLength) return false;
    const BYTE silence = bits == 16 ? 0x00 : 0x80;
    return std::all_of(data, data + length, [silence](BYTE b) { return b == silence; });
}

}  // namespace

CWavSinkPin::CWavSinkPin(std::string path) : m_path(std::move(path)) {}

void CWavSinkPin::SetRealTime(DWORD bufferMs) {
    m_realTime = true;
    m_buffer = std::chrono::milliseconds(bufferMs);
}

WORD CWavSinkPin::CurrentBits() {
    if (m_bits != 0) return m_bits;
    const WAVEFORMATEX* wfx = WaveFormatOf(ConnectedType());
    return wfx != nullptr && wfx->wBitsPerSample != 0 ? wfx->wBitsPerSample : 8;
}

void CWavSinkPin::Pace(LONG length, WORD bits, bool filler) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // 2048 bytes last 256,000 microseconds in 8-bit and 128,000 in 16-bit. The 64-bit start
    // matters: 2048 times 1,000,000 no longer fits in 32 bits.
    const auto sound = microseconds(int64_t{length} / (bits / 8) * 1000000 / kSamplesPerSecond);
    if (filler) {
        // Not sound: it queues nothing, and the pin is only kept from spinning.
        WaitUntil(now + std::min<microseconds>(sound, kFillerPause));
        return;
    }
    // A renderer that ran dry starts again from now; it takes the sample once it has room for
    // it, the sound queued with it no more than its buffer.
    if (m_heardUntil < now) m_heardUntil = now;
    m_heardUntil += sound;
    // With a 500 ms buffer and samples of 256 ms from a dry start, the first puts the end of sound
    // at 256 ms and returns at once; the second puts it at 512 ms and waits until 12 ms.
    WaitUntil(m_heardUntil - m_buffer);
}

bool CWavSinkPin::WriteSound(const BYTE* data, LONG length, WORD bits) {
    // Opening waits for the first sound, so that sound sets the file's width.
    if (!m_file.IsOpen() && !m_file.Open(m_path, bits)) return false;
    if (bits == m_file.Bits()) return m_file.Write(data, static_cast<size_t>(length));
    if (bits == 16) {  // into an 8-bit file: the high byte, offset to unsigned
        std::vector<BYTE> narrowed(static_cast<size_t>(length) / 2);
        // Samples are little-endian, so the high byte is the second one: 0x4000 gives 0x40, and
        // flipping the top bit makes it 0xC0. Silence, 0x0000, becomes 0x80.
        for (size_t i = 0; i < narrowed.size(); ++i) narrowed[i] = static_cast<BYTE>(data[2 * i + 1] ^ 0x80);
        return m_file.Write(narrowed.data(), narrowed.size());
    }
    // 8-bit sound into a 16-bit file
    std::vector<BYTE> widened(static_cast<size_t>(length) * 2);
    for (LONG i = 0; i < length; ++i) {
        widened[2 * i] = 0;
        // The reverse step: 0xC0 becomes 0x4000, with the low byte zero.
        widened[2 * i + 1] = static_cast<BYTE>(data[i] ^ 0x80);
    }
    return m_file.Write(widened.data(), widened.size());
}

HRESULT CWavSinkPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CSinkPin::Receive(pSample);
    // S_FALSE means the sink was stopped; such a sample is neither numbered nor written.
    if (hr != S_OK) return hr;
    std::unique_lock<std::mutex> guard(m_lockFile);
    const size_t number = ++m_arrived;
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
        const WAVEFORMATEX* wfx = WaveFormatOf(*pmt);
        // Read before CurrentBits, because an attached type already applies to the sample carrying
        // it. The width then stays in force for later samples without a type.
        if (wfx != nullptr && (wfx->wBitsPerSample == 8 || wfx->wBitsPerSample == 16)) m_bits = wfx->wBitsPerSample;
        DeleteMediaType(pmt);
    }
    BYTE* data = nullptr;
    const LONG length = pSample->GetActualDataLength();
    if (pSample->GetPointer(&data) != S_OK || data == nullptr || length <= 0) {
        ++m_taken;
        return hr;
    }
    const WORD bits = CurrentBits();
    const bool filler = IsFiller(data, length, bits);
    if (filler) {
        ++m_fillers;
        m_lastFiller = number;
    } else {
        // After one failed write no more are tried, and Finish returns false.
        if (!m_failed && !WriteSound(data, length, bits)) m_failed = true;
    }
    if (m_realTime) {
        // Pacing can take long, so the lock is let go and the counters stay readable; until it
        // ends, this sample has arrived but is not yet taken.
        guard.unlock();
        Pace(length, bits, filler);
        guard.lock();
    }
    ++m_taken;
    return hr;
}

// Call it once streaming has ended, since WriteSound opens the path whenever the file is not open.
bool CWavSinkPin::Finish() {
    std::lock_guard<std::mutex> guard(m_lockFile);
    if (m_file.IsOpen() && !m_file.Close()) m_failed = true;
    return !m_failed;
}

DWORD CWavSinkPin::SoundBytes() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_file.DataBytes();
}

size_t CWavSinkPin::FillerCount() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_fillers;
}

WORD CWavSinkPin::FileBits() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_file.Bits();
}

size_t CWavSinkPin::TakenCount() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_taken;
}

size_t CWavSinkPin::LastFillerNumber() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_lastFiller;
}
