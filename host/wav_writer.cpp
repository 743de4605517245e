/*
 * Writes a mono PCM WAV file in three stages. Open puts down a header with zero sizes, Write
 * appends samples and counts them in m_dwData, and Close goes back to the start to rewrite the
 * header with the final count. A failure at any stage sticks in m_bFailed until the next
 * successful fopen in Open, so the result of Close covers the whole file.
 */
#include "host/wav_writer.h"

#include <cstring>

namespace {

#pragma pack(push, 1)
struct WavHeader {
    char szRiff[4];
    DWORD dwRiffSize;  // bytes after this field
    char szWave[4];
    char szFmt[4];
    DWORD dwFmtSize;
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    char szData[4];
    DWORD dwDataSize;
};
#pragma pack(pop)
static_assert(sizeof(WavHeader) == 44);

// The WAVE format is little-endian, as is every host this runs on.
WavHeader MakeHeader(WORD wBits, DWORD dwData) {
    WavHeader h{};
    std::memcpy(h.szRiff, "RIFF", 4);
    // 36 is the 44-byte header less the 8 bytes up to and including this field. The pad byte
    // counts here but not in dwDataSize: 5 data bytes give 42 here and 5 there.
    h.dwRiffSize = 36 + dwData + (dwData & 1);
    std::memcpy(h.szWave, "WAVE", 4);
    std::memcpy(h.szFmt, "fmt ", 4);
    h.dwFmtSize = 16;
    h.wFormatTag = 1;
    h.nChannels = 1;
    h.nSamplesPerSec = 8000;
    h.nBlockAlign = static_cast<WORD>(wBits / 8);
    h.nAvgBytesPerSec = 8000u * h.nBlockAlign;
    h.wBitsPerSample = wBits;
    std::memcpy(h.szData, "data", 4);
    h.dwDataSize = dwData;
    return h;
}

}  // namespace

CWavWriter::~CWavWriter() {
    Close();
}

bool CWavWriter::Open(const std::string& strPath, WORD wBits) {
    Close();
    if (wBits != 8 && wBits != 16) return false;
    m_pFile = std::fopen(strPath.c_str(), "wb");
    if (m_pFile == nullptr) return false;
    m_wBits = wBits;
    m_dwData = 0;
    m_bFailed = false;
    const WavHeader h = MakeHeader(wBits, 0);
    m_bFailed = std::fwrite(&h, sizeof h, 1, m_pFile) != 1;
    return !m_bFailed;
}

bool CWavWriter::Write(const BYTE* pData, size_t cb) {
    if (m_pFile == nullptr) return false;
    if (m_wBits == 16) cb &= ~static_cast<size_t>(1);
    if (cb == 0) return !m_bFailed;
    // RIFF sizes are 32-bit: refuse what would pass 4 GiB rather than write a lying header.
    if (cb > 0xFFFFFF00u - m_dwData) {
        m_bFailed = true;
        return false;
    }
    if (std::fwrite(pData, 1, cb, m_pFile) != cb)
        m_bFailed = true;
    else
        m_dwData += static_cast<DWORD>(cb);
    return !m_bFailed;
}

bool CWavWriter::Close() {
    if (m_pFile == nullptr) return !m_bFailed;
    // Must come before the seek, while the file position is still at the end of the samples.
    if ((m_dwData & 1) != 0 && std::fputc(0, m_pFile) == EOF) m_bFailed = true;  // RIFF pad byte
    const WavHeader h = MakeHeader(m_wBits, m_dwData);
    if (std::fseek(m_pFile, 0, SEEK_SET) != 0 || std::fwrite(&h, sizeof h, 1, m_pFile) != 1) m_bFailed = true;
    // fclose flushes buffered data, so a full disk may show up only here.
    if (std::fclose(m_pFile) != 0) m_bFailed = true;
    m_pFile = nullptr;
    return !m_bFailed;
}
