/*
 * Cuts H.264 or MPEG-4 data into frames at its 00 00 01 start codes and reads a type from each
 * frame's coded bits. Both splitters walk the start codes once and close the open frame when the
 * next begins or the data ends. The closed range then goes to the matching type function, which
 * scans it afresh. Results are offsets into the caller's buffer, not copies.
 */
#include "tools/recmaker/stream_split.h"

namespace {
// Offsets of the bytes just after each 00 00 01.
std::vector<size_t> StartCodes(const uint8_t* p, size_t n) {
    std::vector<size_t> v;
    for (size_t i = 0; i + 3 <= n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            v.push_back(i + 3);
            i += 2;
        }
    return v;
}

// Where the start code before offset `after` begins, its leading zero included.
size_t StartCodeBegin(const uint8_t* p, size_t after) {
    size_t b = after - 3;
    // Takes one zero at most: for 00 00 00 01 with after = 4 the result is 0. Further zeros stay
    // with the unit before.
    if (b > 0 && p[b - 1] == 0) --b;
    return b;
}

// Reads Exp-Golomb numbers from a NAL unit's payload, skipping emulation-prevention bytes.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    int Bit() {
        if (m_byte >= m_n) return -1;
        // After two zero bytes a 3 is stuffing, so it is stepped over before its first bit is
        // read.
        if (m_bit == 0 && m_byte >= 2 && m_p[m_byte] == 3 && m_p[m_byte - 1] == 0 && m_p[m_byte - 2] == 0) {
            if (++m_byte >= m_n) return -1;
        }
        int b = (m_p[m_byte] >> (7 - m_bit)) & 1;
        if (++m_bit == 8) {
            m_bit = 0;
            ++m_byte;
        }
        return b;
    }
    // Counts zeros up to the first 1, then reads that many bits: 00101 gives zeros = 2, v = 1,
    // result 3 + 1 = 4. Data that ends early gives -1.
    long Ue() {
        int zeros = 0;
        for (;;) {
            int b = Bit();
            if (b < 0) return -1;
            if (b == 1) break;
            if (++zeros > 31) return -1;
        }
        long v = 0;
        for (int i = 0; i < zeros; ++i) {
            int b = Bit();
            if (b < 0) return -1;
            v = (v << 1) | b;
        }
        return (1L << zeros) - 1 + v;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_byte = 0;
    int m_bit = 0;
};

bool IsVcl(int t) {
    return t == 1 || t == 5;
}
}  // namespace

uint8_t H264FrameTypeOf(const uint8_t* p, size_t n) {
    std::vector<size_t> sc = StartCodes(p, n);
    bool bSps = false, bKey = false, bSlice = false;
    for (size_t k = 0; k < sc.size(); ++k) {
        size_t s = sc[k];
        size_t e = k + 1 < sc.size() ? StartCodeBegin(p, sc[k + 1]) : n;
        if (s >= e) continue;
        int t = p[s] & 0x1F;
        if (t == 7) bSps = true;
        if (t == 5) bKey = true;
        if (t == 1 && !bSlice) {
            BitReader br(p + s + 1, e - s - 1);
            br.Ue();  // first_mb_in_slice
            long st = br.Ue();
            if (st >= 0 && (st % 5 == 2 || st % 5 == 4)) bKey = true;  // I or SI slices
        }
        if (IsVcl(t)) bSlice = true;
    }
    if (bSps && bKey) return 3;
    return bKey ? 1 : 2;
}

uint8_t Mpeg4FrameTypeOf(const uint8_t* p, size_t n) {
    // 0x56 >> 6 = 1, a P-VOP, so the result is 2.
    for (size_t s : StartCodes(p, n))
        if (s < n && p[s] == 0xB6 && s + 1 < n) return static_cast<uint8_t>((p[s + 1] >> 6) + 1);
    return 0;
}

std::vector<EsFrame> SplitH264AnnexB(const uint8_t* p, size_t n) {
    std::vector<EsFrame> frames;
    std::vector<size_t> sc = StartCodes(p, n);
    size_t nFrameStart = 0;
    bool bOpen = false, bHasVcl = false;
    auto close = [&](size_t end) {
        if (bOpen && bHasVcl)
            frames.push_back({nFrameStart, end - nFrameStart, H264FrameTypeOf(p + nFrameStart, end - nFrameStart)});
    };
    for (size_t k = 0; k < sc.size(); ++k) {
        size_t s = sc[k];
        if (s >= n) break;
        int t = p[s] & 0x1F;
        // The number 0 is coded as a single 1 bit, here the top bit after the NAL header.
        bool bFirstSlice = IsVcl(t) && s + 1 < n && (p[s + 1] & 0x80);
        // Parameter sets ahead of a picture stay in its frame because bHasVcl is still false.
        bool bNew = !bOpen || (bHasVcl && (t == 9 || t == 7 || t == 8 || t == 6 || bFirstSlice));
        if (bNew) {
            size_t b = StartCodeBegin(p, s);
            close(b);
            nFrameStart = b;
            bOpen = true;
            bHasVcl = false;
        }
        if (IsVcl(t)) bHasVcl = true;
    }
    close(n);
    return frames;
}

std::vector<EsFrame> SplitMpeg4Es(const uint8_t* p, size_t n) {
    std::vector<EsFrame> frames;
    size_t nFrameStart = 0;
    bool bVop = false;
    for (size_t s : StartCodes(p, n)) {
        if (s >= n) break;
        if (bVop) {
            size_t b = s - 3;
            frames.push_back({nFrameStart, b - nFrameStart, Mpeg4FrameTypeOf(p + nFrameStart, b - nFrameStart)});
            nFrameStart = b;
            bVop = false;
        }
        if (p[s] == 0xB6) bVop = true;
    }
    // Headers with no VOP after them make no frame.
    if (bVop) frames.push_back({nFrameStart, n - nFrameStart, Mpeg4FrameTypeOf(p + nFrameStart, n - nFrameStart)});
    return frames;
}
