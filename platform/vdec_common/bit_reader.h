// Big-endian bit reader over a bounded byte run, for the few header fields the size probes need.
// Reading past the end yields zero bits and marks the reader overrun, so a parser can read a whole
// header and check once at the end instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdxvdec {

class CBitReader {
public:
    CBitReader(const uint8_t* pData, size_t nBytes) : m_pData(pData), m_nBits(nBytes * 8) {}

    // Reads n bits (0..32), most significant first.
    uint32_t ReadBits(unsigned n);
    bool ReadFlag() { return ReadBits(1) != 0; }
    void SkipBits(size_t n);

    // ue(v) and se(v): Exp-Golomb codes of H.264. More than 31 leading zeros is not a valid code
    // for any field read here; it marks the reader overrun.
    uint32_t ReadUE();
    int32_t ReadSE();

    bool Overrun() const { return m_bOverrun; }
    size_t BitPos() const { return m_nPos; }

private:
    const uint8_t* m_pData;   // first byte of the run
    size_t m_nBits;           // number of bits in the run
    size_t m_nPos = 0;        // next bit to read, 0 = top bit of the first byte
    bool m_bOverrun = false;  // a read went past the end (its bits read as 0)
};

}  // namespace qdxvdec
