// RTP/JPEG header rebuilding against libjpeg-turbo: pictures it encodes (4:2:0 and 4:2:2, four
// qualities, with and without restart markers), cut to RFC 2435 payloads and rebuilt, decode to
// the very pixels of the original file; the scaled tables equal the ones it writes for each
// quality; and the edge vectors for short payloads, continuation fragments and sizes.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "readers/jpeg_std_tables.h"
#include "readers/rtp_jpeg.h"

namespace {

using Bytes = std::vector<BYTE>;

struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void OnError(j_common_ptr c) {
    longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1);
}

// A picture of smooth ramps and sharp block edges, so every coefficient class is exercised.
Bytes Encode(int w, int h, int nQuality, bool b420, unsigned nRestartMcus) {
    std::vector<JSAMPLE> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            JSAMPLE* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<JSAMPLE>(x * 255 / (w - 1));
            p[1] = static_cast<JSAMPLE>(((x / 5 + y / 3) & 1) ? 230 : 20);
            p[2] = static_cast<JSAMPLE>(y * 255 / (h - 1));
        }
    jpeg_compress_struct c{};
    ErrorJump err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(pOut);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &pOut, &nOut);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, nQuality, TRUE);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = b420 ? 2 : 1;
    c.restart_interval = nRestartMcus;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(pOut, pOut + nOut);
    free(pOut);
    return b;
}

// RGB pixels as libjpeg decodes them; empty when it refuses the stream.
Bytes Decode(const BYTE* p, size_t n, int* pW = nullptr, int* pH = nullptr) {
    jpeg_decompress_struct d{};
    ErrorJump err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, p, static_cast<unsigned long>(n));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Bytes px(static_cast<size_t>(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &px[static_cast<size_t>(d.output_scanline) * d.output_width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    if (pW) *pW = static_cast<int>(d.output_width);
    if (pH) *pH = static_cast<int>(d.output_height);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return px;
}

// The marker segments of a JPEG file up to its scan data: where the scan data begins, the DQT
// tables (zigzag order) and the file's DRI interval.
struct Layout {
    size_t nScan = 0;
    Bytes tables;
    WORD wRestart = 0;
};
Layout Parse(const Bytes& j) {
    Layout l;
    size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        const BYTE m = j[i + 1];
        const size_t nSeg = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
        if (m == 0xDB) {
            for (size_t k = i + 4; k < i + 2 + nSeg; k += 65)
                l.tables.insert(l.tables.end(), j.begin() + k + 1, j.begin() + k + 65);
        } else if (m == 0xDD) {
            l.wRestart = static_cast<WORD>((j[i + 4] << 8) | j[i + 5]);
        }
        i += 2 + nSeg;
        if (m == 0xDA) {
            l.nScan = i;
            break;
        }
    }
    return l;
}

// The first packet of the picture as RFC 2435 lays it out, behind room for the headers.
struct Packet {
    Bytes buf;
    size_t nPayload;  // where the payload begins in buf
    size_t nLen;
};
Packet FirstPacket(const Bytes& jpeg, bool b420, int nQ, bool bInBandTables, size_t nRoom = kRtpJpegRoomBefore) {
    Layout l = Parse(jpeg);
    Bytes p = {0, 0, 0, 0, static_cast<BYTE>((b420 ? 1 : 0) | (l.wRestart ? 64 : 0)), static_cast<BYTE>(nQ), 0, 0};
    int w = 0, h = 0;
    Decode(jpeg.data(), jpeg.size(), &w, &h);
    p[6] = static_cast<BYTE>(w / 8);
    p[7] = static_cast<BYTE>(h / 8);
    if (l.wRestart) p.insert(p.end(), {static_cast<BYTE>(l.wRestart >> 8), static_cast<BYTE>(l.wRestart), 0xFF, 0xFF});
    if (bInBandTables) {
        p.insert(p.end(), {0, 0, static_cast<BYTE>(l.tables.size() >> 8), static_cast<BYTE>(l.tables.size())});
        p.insert(p.end(), l.tables.begin(), l.tables.end());
    }
    p.insert(p.end(), jpeg.begin() + l.nScan, jpeg.end());
    Packet pk;
    pk.buf.assign(nRoom, 0xA5);
    pk.nPayload = nRoom;
    pk.buf.insert(pk.buf.end(), p.begin(), p.end());
    pk.nLen = p.size();
    return pk;
}

struct Rebuilt {
    int nResult = 0;
    int32_t nOffset = 0;
    Bytes frame;  // from the rebuilt headers to the end of the payload
};
Rebuilt Rebuild(Packet& pk) {
    Rebuilt r;
    r.nResult = ParseRtpJpegHeader(pk.buf.data() + pk.nPayload, static_cast<DWORD>(pk.nLen), &r.nOffset);
    if (r.nResult == 1) {
        const long nStart = static_cast<long>(pk.nPayload) + r.nOffset;
        EXPECT_GE(nStart, 0);
        r.frame.assign(pk.buf.begin() + nStart, pk.buf.end());
    }
    return r;
}

struct RoundTrip {
    bool b420;
    int nQuality;
    unsigned nRestart;
    bool bInBand;
};

class RtpJpegRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RtpJpegRoundTrip, RebuiltPictureDecodesToTheOriginalPixels) {
    const RoundTrip t = GetParam();
    Bytes jpeg = Encode(320, 240, t.nQuality, t.b420, t.nRestart);
    ASSERT_FALSE(jpeg.empty());
    Packet pk = FirstPacket(jpeg, t.b420, t.bInBand ? 255 : t.nQuality, t.bInBand);
    Rebuilt r = Rebuild(pk);
    ASSERT_EQ(r.nResult, 1);
    ASSERT_LT(r.nOffset, 0);
    ASSERT_GE(r.nOffset, -static_cast<int32_t>(kRtpJpegRoomBefore));
    Bytes want = Decode(jpeg.data(), jpeg.size());
    Bytes got = Decode(r.frame.data(), r.frame.size());
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size()) << "the rebuilt stream decodes";
    EXPECT_TRUE(got == want) << "pixel for pixel";
    if (t.nRestart == 0) {
        // libjpeg writes the same segments in the same order: the rebuilt headers are its own.
        Layout l = Parse(jpeg);
        EXPECT_TRUE(Bytes(r.frame.begin(), r.frame.begin() + static_cast<long>(l.nScan)) ==
                    Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(l.nScan)));
    }
}

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> v;
    for (bool b420 : {true, false})
        for (int q : {10, 50, 75, 99})
            for (unsigned r : {0u, 4u}) v.push_back({b420, q, r, false});
    v.push_back({true, 75, 0, true});
    v.push_back({false, 30, 3, true});
    return v;
}
INSTANTIATE_TEST_SUITE_P(Pictures, RtpJpegRoundTrip, ::testing::ValuesIn(RoundTrips()));

TEST(MakeQuantTables, EqualsLibjpegQualityScaling) {
    for (int q = 1; q <= 99; ++q) {
        Bytes jpeg = Encode(16, 16, q, true, 0);
        BYTE abOurs[128];
        MakeQuantTables(q, abOurs);
        EXPECT_TRUE(Parse(jpeg).tables == Bytes(abOurs, abOurs + 128)) << "quality " << q;
    }
}

TEST(MakeQuantTables, EdgeVectors) {
    BYTE t[128];
    MakeQuantTables(50, t);
    EXPECT_EQ(t[0], 16);
    EXPECT_TRUE(Bytes(t, t + 128) == Bytes(jpegstd::kStandardQuantTables.begin(), jpegstd::kStandardQuantTables.end()));
    MakeQuantTables(10, t);
    EXPECT_EQ(t[0], 80);
    MakeQuantTables(1, t);
    for (size_t i = 0; i < 128; ++i) {
        if (jpegstd::kStandardQuantTables[i] > 5) {
            EXPECT_EQ(t[i], 255) << i;
        }
    }
    BYTE t0[128], t99[128], t200[128];
    MakeQuantTables(0, t0);
    MakeQuantTables(99, t99);
    MakeQuantTables(200, t200);
    EXPECT_TRUE(Bytes(t0, t0 + 128) == Bytes(t, t + 128)) << "0 counts as 1";
    EXPECT_TRUE(Bytes(t200, t200 + 128) == Bytes(t99, t99 + 128)) << "above 99 counts as 99";
}

TEST(ParseRtpJpegHeader, ShortPayloadsAndContinuationFragments) {
    int32_t nOffset = 99;
    Bytes seven(7, 0);
    EXPECT_EQ(ParseRtpJpegHeader(seven.data(), 7, &nOffset), 0);
    Bytes eleven = {0, 0, 0, 0, 64, 50, 40, 30, 0, 4, 0};
    EXPECT_EQ(ParseRtpJpegHeader(eleven.data(), 11, &nOffset), 0);

    Bytes cont0 = {0, 0, 0x10, 0x00, 0, 50, 40, 30, 0xAB, 0xCD};
    Bytes before = cont0;
    EXPECT_EQ(ParseRtpJpegHeader(cont0.data(), static_cast<DWORD>(cont0.size()), &nOffset), 1);
    EXPECT_EQ(nOffset, 8);
    EXPECT_EQ(cont0, before) << "nothing is built";
    Bytes cont64 = {0, 0, 0, 0x01, 65, 50, 40, 30, 0, 4, 0xFF, 0xFF, 0xAB};
    EXPECT_EQ(ParseRtpJpegHeader(cont64.data(), static_cast<DWORD>(cont64.size()), &nOffset), 1);
    EXPECT_EQ(nOffset, 12);
}

// The SOF0 segment of a rebuilt frame.
const BYTE* Sof0(const Bytes& f) {
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xC0) return &f[i];
    return nullptr;
}

TEST(ParseRtpJpegHeader, SizesSamplingAndRestartSegment) {
    auto first = [](BYTE bType, BYTE bW, BYTE bH, Bytes extra = {}) {
        Packet pk;
        pk.buf.assign(kRtpJpegRoomBefore, 0);
        pk.nPayload = kRtpJpegRoomBefore;
        Bytes p = {0, 0, 0, 0, bType, 50, bW, bH};
        p.insert(p.end(), extra.begin(), extra.end());
        p.insert(p.end(), {0x11, 0x22, 0xFF, 0xD9});
        pk.buf.insert(pk.buf.end(), p.begin(), p.end());
        pk.nLen = p.size();
        return pk;
    };
    Packet a = first(0, 80, 60);
    Rebuilt ra = Rebuild(a);
    ASSERT_EQ(ra.nResult, 1);
    EXPECT_EQ(ra.nOffset, 8 - 623);
    const BYTE* s = Sof0(ra.frame);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((s[5] << 8) | s[6], 480);
    EXPECT_EQ((s[7] << 8) | s[8], 640);
    EXPECT_EQ(s[11], 0x21) << "type bit 0 clear: 4:2:2";
    EXPECT_EQ(Bytes(ra.frame.end() - 4, ra.frame.end()), (Bytes{0x11, 0x22, 0xFF, 0xD9})) << "scan data follows SOS";

    Packet b = first(0x81, 0, 0);  // any type: only bit 0 counts
    Rebuilt rb = Rebuild(b);
    s = Sof0(rb.frame);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((s[5] << 8) | s[6], 2048);
    EXPECT_EQ((s[7] << 8) | s[8], 2048);
    EXPECT_EQ(s[11], 0x22);

    Packet c = first(64, 80, 60, {0x01, 0x2C, 0xFF, 0xFF});
    Rebuilt rc = Rebuild(c);
    ASSERT_EQ(rc.nResult, 1);
    EXPECT_EQ(rc.nOffset, 12 - 629) << "the headers grow by the 6 bytes of DRI";
    const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x01, 0x2C};
    EXPECT_EQ(Bytes(rc.frame.begin() + 20, rc.frame.begin() + 26), dri) << "DRI right behind SOI and APP0";
    EXPECT_EQ(rc.frame[26], 0xFF);
    EXPECT_EQ(rc.frame[27], 0xDB) << "then the first DQT";
}

TEST(ParseRtpJpegHeader, TableHeaders) {
    auto withTables = [](BYTE bMbz, BYTE bPrecision, WORD wL, size_t nBytes) {
        Packet pk;
        pk.buf.assign(kRtpJpegRoomBefore, 0);
        pk.nPayload = kRtpJpegRoomBefore;
        Bytes p = {0, 0, 0, 0, 1, 255, 40, 30, bMbz, bPrecision, static_cast<BYTE>(wL >> 8), static_cast<BYTE>(wL)};
        for (size_t i = 0; i < nBytes; ++i) p.push_back(static_cast<BYTE>(1 + i % 200));
        p.insert(p.end(), {0x12, 0x34});
        pk.buf.insert(pk.buf.end(), p.begin(), p.end());
        pk.nLen = p.size();
        return pk;
    };
    // Two tables in the packet: the DQT segments carry them.
    Packet two = withTables(0, 0, 128, 128);
    Rebuilt r2 = Rebuild(two);
    ASSERT_EQ(r2.nResult, 1);
    EXPECT_EQ(r2.nOffset, 12 + 128 - 623);
    EXPECT_EQ(r2.frame[2 + 18 + 4], 0);
    EXPECT_EQ(r2.frame[2 + 18 + 5], 1);
    EXPECT_EQ(r2.frame[2 + 18 + 69 + 4], 1) << "the second table is table 1";
    // One table: one DQT, which the chrominance components use too.
    Packet one = withTables(0, 0, 64, 64);
    Rebuilt r1 = Rebuild(one);
    ASSERT_EQ(r1.nResult, 1);
    EXPECT_EQ(r1.nOffset, 12 + 64 - (623 - 69));
    const BYTE* s = Sof0(r1.frame);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[15], 0);
    EXPECT_EQ(s[18], 0);
    // Lengths other than 64 and 128, and 16-bit precision, are refused before anything is written.
    for (auto [wL, bPrec] : {std::pair<WORD, BYTE>{32, 0}, {96, 0}, {192, 0}, {128, 1}, {64, 2}}) {
        Packet bad = withTables(0, bPrec, wL, wL);
        Bytes before = bad.buf;
        EXPECT_EQ(Rebuild(bad).nResult, 0) << wL << " " << int(bPrec);
        EXPECT_EQ(bad.buf, before);
    }
    // A length beyond the payload.
    Packet cut = withTables(0, 0, 128, 20);
    EXPECT_EQ(Rebuild(cut).nResult, 0);
    // Length 0: stepped over, the standard tables as for Q 99.
    Packet none = withTables(0, 0, 0, 0);
    Rebuilt r0 = Rebuild(none);
    ASSERT_EQ(r0.nResult, 1);
    EXPECT_EQ(r0.nOffset, 12 - 623);
    BYTE q99[128];
    MakeQuantTables(99, q99);
    EXPECT_TRUE(Bytes(r0.frame.begin() + 25, r0.frame.begin() + 89) == Bytes(q99, q99 + 64));
    // A first byte that is not 0: not stepped over, its bytes stay in front of the scan data.
    Packet odd = withTables(7, 0, 128, 0);
    Rebuilt ro = Rebuild(odd);
    ASSERT_EQ(ro.nResult, 1);
    EXPECT_EQ(ro.nOffset, 8 - 623);
    // A table header that does not fit.
    Bytes shortHeader = {0, 0, 0, 0, 1, 200, 40, 30, 0, 0};
    int32_t nOffset = 0;
    EXPECT_EQ(ParseRtpJpegHeader(shortHeader.data(), static_cast<DWORD>(shortHeader.size()), &nOffset), 0);
}

// The headers stay within the room they promise to need: guard bytes in front of it survive.
TEST(ParseRtpJpegHeader, WritesNothingInFrontOfTheRoom) {
    const size_t nGuard = 64;
    for (bool bRestart : {false, true}) {
        Bytes jpeg = Encode(64, 48, 60, true, bRestart ? 2 : 0);
        Packet pk = FirstPacket(jpeg, true, 60, false, kRtpJpegRoomBefore + nGuard);
        Rebuilt r = Rebuild(pk);
        ASSERT_EQ(r.nResult, 1);
        EXPECT_TRUE(Bytes(pk.buf.begin(), pk.buf.begin() + nGuard) == Bytes(nGuard, 0xA5));
        EXPECT_EQ(r.nOffset, bRestart ? -static_cast<int32_t>(kRtpJpegRoomBefore) : 8 - 623);
    }
}

}  // namespace
