#include "host/wav_sink.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr LONG kFillerLength = 2048;

WORD BitsOf(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr || mt.cbFormat < sizeof(WAVEFORMATEX))
        return 0;
    return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample;
}

bool IsFiller(const BYTE* pData, LONG lLength, WORD wBits) {
    if (lLength != kFillerLength) return false;
    const BYTE bSilence = wBits == 16 ? 0x00 : 0x80;
    return std::all_of(pData, pData + lLength, [bSilence](BYTE b) { return b == bSilence; });
}

}  // namespace

CWavSinkPin::CWavSinkPin(std::string strPath) : m_strPath(std::move(strPath)) {}

WORD CWavSinkPin::CurrentBits() {
    if (m_wBits != 0) return m_wBits;
    const WORD wBits = BitsOf(ConnectedType());
    return wBits != 0 ? wBits : 8;
}

HRESULT CWavSinkPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CSinkPin::Receive(pSample);
    if (hr != S_OK) return hr;
    std::lock_guard<std::mutex> guard(m_lockFile);
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
        const WORD wBits = BitsOf(*pmt);
        if (wBits == 8 || wBits == 16) m_wBits = wBits;
        DeleteMediaType(pmt);
    }
    BYTE* pData = nullptr;
    const LONG lLength = pSample->GetActualDataLength();
    if (pSample->GetPointer(&pData) != S_OK || pData == nullptr || lLength <= 0) return hr;
    const WORD wBits = CurrentBits();
    if (IsFiller(pData, lLength, wBits)) {
        ++m_nFillers;
        return hr;
    }
    if (!m_File.IsOpen() && !m_bFailed && !m_File.Open(m_strPath, wBits)) m_bFailed = true;
    if (m_bFailed) return hr;
    bool bWritten = false;
    if (wBits == m_File.Bits()) {
        bWritten = m_File.Write(pData, static_cast<size_t>(lLength));
    } else if (wBits == 16) {  // into an 8-bit file: the high byte, offset to unsigned
        std::vector<BYTE> ab(static_cast<size_t>(lLength) / 2);
        for (size_t i = 0; i < ab.size(); ++i) ab[i] = static_cast<BYTE>(pData[2 * i + 1] ^ 0x80);
        bWritten = m_File.Write(ab.data(), ab.size());
    } else {  // 8-bit sound into a 16-bit file
        std::vector<BYTE> ab(static_cast<size_t>(lLength) * 2);
        for (LONG i = 0; i < lLength; ++i) {
            ab[2 * i] = 0;
            ab[2 * i + 1] = static_cast<BYTE>(pData[i] ^ 0x80);
        }
        bWritten = m_File.Write(ab.data(), ab.size());
    }
    if (!bWritten) m_bFailed = true;
    return hr;
}

bool CWavSinkPin::Finish() {
    std::lock_guard<std::mutex> guard(m_lockFile);
    if (m_File.IsOpen() && !m_File.Close()) m_bFailed = true;
    return !m_bFailed;
}

DWORD CWavSinkPin::SoundBytes() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_File.DataBytes();
}

size_t CWavSinkPin::FillerCount() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_nFillers;
}

WORD CWavSinkPin::FileBits() const {
    std::lock_guard<std::mutex> guard(m_lockFile);
    return m_File.Bits();
}
