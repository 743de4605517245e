/*
 * Every read goes through ReadBits, whose position and sticky overrun flag carry over from field
 * to field.
 */
#include "platform/vdec_common/bit_reader.h"

namespace qdxvdec {

uint32_t CBitReader::ReadBits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t bit = 0;
        if (m_nPos < m_nBits) {
            bit = (m_pData[m_nPos >> 3] >> (7 - (m_nPos & 7))) & 1u;
        } else {
            m_bOverrun = true;
        }
        // Advances past the end too, so the position may exceed m_nBits.
        ++m_nPos;
        v = (v << 1) | bit;
    }
    return v;
}

void CBitReader::SkipBits(size_t n) {
    // Clamping the position keeps the unsigned subtraction from wrapping.
    if (n > m_nBits - (m_nPos < m_nBits ? m_nPos : m_nBits)) {
        m_bOverrun = true;
        m_nPos = m_nBits;
        return;
    }
    m_nPos += n;
}

uint32_t CBitReader::ReadUE() {
    unsigned zeros = 0;
    while (!ReadFlag()) {
        if (m_bOverrun || ++zeros > 31) {
            m_bOverrun = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    // Bits 00101: two zeros, then 01, give 3 + 1 = 4.
    return static_cast<uint32_t>(((uint64_t{1} << zeros) - 1) + ReadBits(zeros));
}

int32_t CBitReader::ReadSE() {
    const uint32_t k = ReadUE();
    // k = 1, 2, 3, 4 ... maps to +1, -1, +2, -2 ...
    const int64_t mag = (static_cast<int64_t>(k) + 1) / 2;
    // k = 3 gives +2, k = 4 gives -2.
    return static_cast<int32_t>((k & 1u) ? mag : -mag);
}

}  // namespace qdxvdec
