// A RIFF/WAVE file of PCM sound: mono, 8,000 Hz, 8-bit unsigned or 16-bit signed samples, the
// format the filter's audio pin delivers. The header's sizes are written when the file closes.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win_types.h"

class CWavWriter {
public:
    CWavWriter() = default;
    ~CWavWriter();  // closes, writing the sizes
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // Creates the file with a header for wBits (8 or 16) per sample. False when the file cannot
    // be made or wBits is neither.
    bool Open(const std::string& strPath, WORD wBits);
    // Appends samples in the file's format; a trailing odd byte of 16-bit sound is dropped.
    bool Write(const BYTE* pData, size_t cb);
    // Writes the sizes and closes. False when a write failed at any point.
    bool Close();

    bool IsOpen() const { return m_pFile != nullptr; }
    WORD Bits() const { return m_wBits; }
    DWORD DataBytes() const { return m_dwData; }

private:
    std::FILE* m_pFile = nullptr;
    WORD m_wBits = 0;
    DWORD m_dwData = 0;  // bytes of sound written
    bool m_bFailed = false;
};
