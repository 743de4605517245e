/*
 * Produces the byte streams that reader tests feed in: synthetic pictures are encoded, trimmed to
 * the form a device sends, and wrapped in a packet head. A test usually takes a frame from
 * EncodeFrames, passes it through one of the Device functions and hands it to a packet builder.
 * Brid packets are built in plain byte order, so SwapPairs has to run on them before HaskBlock
 * adds its unswapped head. Each builder returns a new buffer and leaves its input alone.
 */
#include "tests/readers/stream_fixtures.h"

#include <turbojpeg.h>

#include <cstring>

#include "tools/recmaker/media_sources.h"

namespace qdxtest {

// Any kind other than "h264" selects MPEG-4. Next gives 1 for each frame; a negative result is an
// error, and any other value ends the loop normally.
std::vector<EncodedFrame> EncodeFrames(const char* szKind, int nWidth, int nHeight, int nFrames, int nGop,
                                       std::string* pError) {
    const VideoKind eKind = std::string(szKind) == "h264" ? VideoKind::kH264 : VideoKind::kMpeg4;
    std::unique_ptr<VideoSource> src = MakeSyntheticVideo(eKind, nWidth, nHeight, 25, nGop, nFrames, pError);
    std::vector<EncodedFrame> frames;
    if (!src) return frames;
    CodedFrame f;
    int r;
    while ((r = src->Next(&f)) == 1) {
        const bool bKey = eKind == VideoKind::kH264 ? (f.bFrameType == 1 || f.bFrameType == 3) : f.bFrameType == 1;
        frames.push_back({f.bytes, bKey});
    }
    if (r < 0) {
        *pError = src->Error();
        // Frames already collected are dropped, so a failure can't pass for a shorter stream.
        frames.clear();
    }
    return frames;
}

namespace {
// Offsets of the 00 00 01 start codes of b.
std::vector<size_t> StartCodes(const Bytes& b) {
    std::vector<size_t> v;
    // The bound of i + 3 leaves one byte after each code found, which lets callers read the unit's
    // id at offset 3 unchecked. A start code in the last three bytes is not reported.
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) v.push_back(i);
    return v;
}
}  // namespace

Bytes DeviceMpeg4Frame(const Bytes& encoded) {
    std::vector<size_t> starts = StartCodes(encoded);
    Bytes out(encoded.begin(), encoded.begin() + (starts.empty() ? encoded.size() : starts[0]));
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t nEnd = k + 1 < starts.size() ? starts[k + 1] : encoded.size();
        const BYTE bId = encoded[starts[k] + 3];
        // A skipped unit goes with its body, up to the next start code. Encoder user data left in
        // would open with 00 00 01 B2, the same four bytes as a Fjel packet head.
        if (bId == 0xB0 || bId == 0xB5 || bId == 0xB2) continue;
        out.insert(out.end(), encoded.begin() + starts[k], encoded.begin() + nEnd);
    }
    return out;
}

Bytes DeviceH264Frame(const Bytes& encoded) {
    std::vector<size_t> starts = StartCodes(encoded);
    // Each unit runs from its start code (the zero of a 4-byte one included) to the next.
    std::vector<size_t> begins;
    // The unit type is read relative to starts, but the cuts are made at begins. For 00 00 00 01
    // the start is 1 and the begin 0; cutting at starts would leave that first zero on the end of
    // the preceding unit. Input without start codes gives an empty result.
    for (size_t st : starts) begins.push_back(st > 0 && encoded[st - 1] == 0 ? st - 1 : st);
    Bytes out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // The low five bits are the NAL unit type, and 6 is SEI.
        if ((encoded[starts[k] + 3] & 0x1F) == 6) continue;
        const size_t nEnd = k + 1 < begins.size() ? begins[k + 1] : encoded.size();
        out.insert(out.end(), encoded.begin() + static_cast<long>(begins[k]),
                   encoded.begin() + static_cast<long>(nEnd));
    }
    return out;
}

Bytes LongStartCodes(const Bytes& encoded) {
    Bytes out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        // A zero is added only where none precedes the code, so 4-byte codes pass unchanged: 65 00
        // 00 01 41 becomes 65 00 00 00 01 41.
        if (i + 2 < encoded.size() && encoded[i] == 0 && encoded[i + 1] == 0 && encoded[i + 2] == 1 &&
            (i == 0 || encoded[i - 1] != 0)) {
            out.push_back(0);
        }
        out.push_back(encoded[i]);
    }
    return out;
}

namespace {
// The 33-bit PES time in five bytes with its prefix nibble and marker bits.
void PutPes(Bytes& v, size_t at, uint64_t t, BYTE bPrefix) {
    // The time is split 3, 8, 7, 8 and 7 bits, with a marker bit ending bytes 0, 2 and 4. With
    // prefix 2, 90000 becomes 21 00 05 BF 21.
    v[at] = static_cast<BYTE>((bPrefix << 4) | (((t >> 30) & 7) << 1) | 1);
    v[at + 1] = static_cast<BYTE>(t >> 22);
    v[at + 2] = static_cast<BYTE>((((t >> 15) & 0x7F) << 1) | 1);
    v[at + 3] = static_cast<BYTE>(t >> 7);
    v[at + 4] = static_cast<BYTE>(((t & 0x7F) << 1) | 1);
}
void PutPacked22(Bytes& v, size_t at, DWORD n) {
    // Holds 22 bits split 7, 4, 3 and 8 around two fixed one bits; higher bits are lost. 5000
    // (0x1388) becomes 80 2B 88.
    v[at] = static_cast<BYTE>(0x80 | ((n >> 15) & 0x7F));
    v[at + 1] = static_cast<BYTE>((((n >> 11) & 0x0F) << 4) | 0x08 | ((n >> 8) & 0x07));
    v[at + 2] = static_cast<BYTE>(n);
}
// dwPacketLen includes the head, and dwHeadLen must be at least 32 for the writes below to stay
// inside the buffer.
Bytes BridHead(BYTE bStreamId, DWORD dwHeadLen, DWORD dwPacketLen, uint64_t qwPts, DWORD dwDateWord) {
    Bytes h(dwHeadLen, 0);
    h[2] = 1;
    h[3] = bStreamId;
    h[6] = 0x81;
    // 0x80 says that only a PTS is present, and the 5 after it is the size of the field PutPes
    // writes at byte 9.
    h[7] = 0x80;
    h[8] = 0x05;
    PutPes(h, 9, qwPts, 2);
    h[20] = dwHeadLen == 104 ? 0x53 : 0x41;
    PutPacked22(h, 21, dwPacketLen);
    PutPacked22(h, 24, dwPacketLen);
    h[28] = static_cast<BYTE>(dwDateWord >> 24);
    h[29] = static_cast<BYTE>(dwDateWord >> 16);
    h[30] = static_cast<BYTE>(dwDateWord >> 8);
    h[31] = static_cast<BYTE>(dwDateWord);
    return h;
}
}  // namespace

Bytes BridVideoPacket(const Bytes& payload, uint64_t qwPts, bool bLongHead, DWORD dwDateWord, BYTE bStreamId) {
    const DWORD dwHead = bLongHead ? 104 : 32;
    return Cat({BridHead(bStreamId, dwHead, dwHead + static_cast<DWORD>(payload.size()), qwPts, dwDateWord), payload});
}

Bytes BridAudioPacket(const Bytes& sound, uint64_t qwPts, DWORD dwDateWord) {
    return Cat({BridHead(0xC0, 32, 32 + static_cast<DWORD>(sound.size()), qwPts, dwDateWord), sound});
}

DWORD BridDateWord(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    // Fields are not masked, so an out-of-range value spills into its neighbour. 2024-03-15
    // 13:45:30 packs to 0x60DEDB5E.
    return (static_cast<DWORD>(nYear - 2000) << 26) | (static_cast<DWORD>(nMonth) << 22) |
           (static_cast<DWORD>(nDay) << 17) | (static_cast<DWORD>(nHour) << 12) | (static_cast<DWORD>(nMinute) << 6) |
           static_cast<DWORD>(nSecond);
}

Bytes SwapPairs(const Bytes& b) {
    Bytes s(b);
    // Applying it twice restores the input.
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

Bytes HaskBlock(const Bytes& swappedBytes) {
    Bytes b;
    // The length counts only the bytes after the 8-byte head.
    PutLittle32(b, static_cast<DWORD>(swappedBytes.size()));
    PutLittle32(b, 0);
    b.insert(b.end(), swappedBytes.begin(), swappedBytes.end());
    return b;
}

Bytes FjelVideoPacket(const Bytes& mpeg4Frame, DWORD dwSeconds, DWORD dwMicroseconds) {
    Bytes b = {0, 0, 1, 0xB2, 0x0F, 0x01};
    PutLittle32(b, dwSeconds);
    PutLittle32(b, dwMicroseconds);
    return Cat({b, mpeg4Frame});
}

Bytes FjelAudioPacket(const Bytes& sound, DWORD dwSeconds, DWORD dwMicroseconds, WORD wTag) {
    Bytes b = {0, 0, 1, 0xB2};
    // The tag is big-endian although the numbers after it are little-endian, so 0x0F06 lies as 0F
    // 06, in the place where video has 0F 01.
    PutBig16(b, wTag);
    PutLittle32(b, static_cast<DWORD>(sound.size()));
    PutLittle32(b, dwSeconds);
    PutLittle32(b, dwMicroseconds);
    return Cat({b, sound});
}

Bytes GormVideoPacket(const Bytes& h264Frame, WORD wFrameTypeWord, DWORD dwSeconds, DWORD dwMicroseconds) {
    Bytes b = {0, 0, 0, 1, 0x1F, 0x0F, 0x07, 0};
    PutLittle16(b, wFrameTypeWord);
    PutLittle16(b, 0);
    PutLittle32(b, dwSeconds);
    PutLittle32(b, dwMicroseconds);
    return Cat({b, h264Frame});
}

Bytes GormAudioPacket(const Bytes& sound, DWORD dwSeconds, DWORD dwMicroseconds) {
    // Byte 6 tells sound (06) from video (07). Both heads are 20 bytes, but bytes 8-11 hold the
    // sound length here and the frame type word with two zero bytes in video.
    Bytes b = {0, 0, 0, 1, 0x1F, 0x0F, 0x06, 0};
    PutLittle32(b, static_cast<DWORD>(sound.size()));
    PutLittle32(b, dwSeconds);
    PutLittle32(b, dwMicroseconds);
    return Cat({b, sound});
}

Bytes ExtRecord(WORD wTag, const Bytes& body) {
    Bytes b = {0xFF, 0xFE};
    PutBig16(b, static_cast<DWORD>(body.size() + 4));
    PutBig16(b, wTag);
    return Cat({b, body});
}

Bytes ExtPacket(const Bytes& prefix, const Bytes& payload, DWORD dwSeconds, DWORD dwMicroseconds,
                const Bytes& extraRecords, WORD wWidth, WORD wHeight) {
    Bytes picture = {1};
    PutBig16(picture, wWidth);
    PutBig16(picture, wHeight);
    picture.push_back(20);
    Bytes time;
    PutBig32(time, dwSeconds);
    PutBig32(time, dwMicroseconds);
    Bytes run = Cat({ExtRecord(0x0F00, picture), ExtRecord(0x0F01, time), extraRecords});
    Bytes lengths;
    // The 12 is the lengths record itself: 6 bytes of mark, length and tag plus a 6-byte body.
    // Without extra records the run is 12 + 14 + 12 = 38; the prefix is not counted.
    PutBig16(lengths, static_cast<DWORD>(run.size() + 12));
    PutBig32(lengths, static_cast<DWORD>(payload.size()));
    return Cat({prefix, run, ExtRecord(0x0F0B, lengths), payload});
}

Bytes EncodeJpeg(int nWidth, int nHeight, int nQuality, bool bProgressive) {
    Bytes rgb(static_cast<size_t>(nWidth) * nHeight * 3);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            BYTE* p = &rgb[(static_cast<size_t>(y) * nWidth + x) * 3];
            // Scales each gradient to 0-255 across the picture; the test for 1 avoids dividing by
            // zero on a one-pixel side.
            p[0] = static_cast<BYTE>(x * 255 / (nWidth > 1 ? nWidth - 1 : 1));
            p[1] = static_cast<BYTE>(y * 255 / (nHeight > 1 ? nHeight - 1 : 1));
            p[2] = static_cast<BYTE>(((x / 8 + y / 8) & 1) ? 200 : 40);
        }
    tjhandle h = tjInitCompress();
    // Left null so that the library allocates the output, which is why tjFree must release it
    // after the copy. A failed compression returns empty bytes.
    unsigned char* pJpeg = nullptr;
    unsigned long nSize = 0;
    const int nFlags = bProgressive ? TJFLAG_PROGRESSIVE : 0;
    Bytes out;
    if (tjCompress2(h, rgb.data(), nWidth, 0, nHeight, TJPF_RGB, &pJpeg, &nSize, TJSAMP_420, nQuality, nFlags) == 0)
        out.assign(pJpeg, pJpeg + nSize);
    tjFree(pJpeg);
    tjDestroy(h);
    return out;
}

}  // namespace qdxtest
