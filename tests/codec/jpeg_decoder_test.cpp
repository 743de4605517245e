// The JPEG picture path: both selectors on real JPEGs against libjpeg-turbo, the flags, bad and
// oversize pictures, the colours of a real picture, and the post-filters on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/jpeg_decoder.h"
#include "picture/colour_convert.h"
#include "platform/jpeg/ijl.h"
#include "support/log.h"
#include "tests/codec/jpeg_fixtures.h"

namespace {

using jpegfix::Bytes;

// Fills output buffers before a decode, so that a byte outside the expected picture shows whether
// it was written.
constexpr uint8_t kCanary = 0xD3;

struct FrameResult {
    int nResult = -1;
    // Start values that no test picture has as its size, so sizes left unwritten can be
    // recognised.
    WORD w = 0xBEEF, h = 0xBEEF;
    Bytes out;
};

// Runs one decode on a fresh decoder, so no state passes from one call to the next. nCapacity is
// both the real size of the buffer and the limit told to the decoder, and the whole buffer comes
// back, including what lies behind the picture.
FrameResult Frame(const Bytes& jpeg, DWORD selector, BYTE flags, DWORD nCapacity = kJpegOutputBytes) {
    CJpegDecoder decoder;
    FrameResult f;
    f.out.assign(nCapacity, kCanary);
    f.nResult =
        decoder.DecodeJpegFrame(selector, jpeg.data(), DWORD(jpeg.size()), f.out.data(), &f.w, &f.h, flags, nCapacity);
    return f;
}

// The caller must ensure that n is at most b.size().
Bytes Head(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

// The 180-degree turn of a 3-byte picture, written out plainly.
Bytes Turned(const Bytes& pic, int w, int h) {
    Bytes out(pic.size());
    // Pixel p moves to place w * h - 1 - p, so in a 36 x 20 picture pixel 0 lands at 719. The
    // three bytes of a pixel move together, which keeps their B, G, R order.
    for (int p = 0; p < w * h; ++p) std::memcpy(&out[3 * (size_t(w) * h - 1 - p)], &pic[3 * size_t(p)], 3);
    return out;
}

// The planar decode the library gives, converted as the path does: last row first, B, G, R, 0.
// For an odd width the conversion reads one chroma byte past the planes, where the path's copy
// has neutral chroma.
Bytes PlanarToBgrx(const Bytes& planarIn, int w, int h) {
    Bytes planar = planarIn;
    planar.insert(planar.end(), 16, 128);
    const uint8_t* y = planar.data();
    // The planes lie back to back, with chroma sides rounded down. At 37 x 21 the luma takes 777
    // bytes and each chroma plane 18 x 10 = 180, so C1 starts at 777 and C2 at 957.
    const uint8_t* c1 = y + size_t(w) * h;
    const uint8_t* c2 = c1 + size_t(w / 2) * (h / 2);
    // Each pointer is set to the last row of its plane and the steps below are negative, so the
    // converter walks upwards. C2 goes before C1 because it holds Cb, which the converter takes
    // second. At 16 x 16 the offsets are 240 for Y, 376 for C2 and 312 for C1.
    const uint8_t* planes[3] = {y + size_t(h - 1) * w, c2 + size_t(h / 2 - 1) * (w / 2),
                                c1 + size_t(h / 2 - 1) * (w / 2)};
    const int32_t steps[3] = {-w, -(w / 2), -(w / 2)};
    Bytes out(size_t(w) * h * 4);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(PIC_OK, Yuv420ToBgr32(planes, steps, out.data(), 4 * w, w, h));
    return out;
}

// Selector 2 hands out the planes without converting them, which gives the tests of selector 1
// their input. At 48 x 32 that is 1536 luma and 2 x 384 chroma bytes.
Bytes LibraryPlanar(const Bytes& jpeg, int w, int h) {
    FrameResult f = Frame(jpeg, 2, 0);  // planar only, no flags
    EXPECT_EQ(1, f.nResult);
    return Head(f.out, size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
}

TEST(JpegPath, SelectorZeroIsLibjpegTurbosBottomUpBgrAndIgnoresTheFilterBits) {
    for (auto [w, h, samp] : {std::tuple{36, 20, TJSAMP_420}, {704, 576, TJSAMP_422}, {16, 16, TJSAMP_GRAY}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const Bytes jpeg = jpegfix::MakeJpeg(w, h, samp);
        const Bytes want = jpegfix::TurboDecode(jpeg, w, h, TJPF_BGR, true);
        // Bits 0x01 and 0x02 switch on the filters of selector 1; here each flag value must give
        // the same picture.
        for (BYTE flags : {0x00, 0x03, 0x07}) {
            const FrameResult f = Frame(jpeg, 0, flags);
            ASSERT_EQ(1, f.nResult);
            EXPECT_EQ(w, f.w);
            EXPECT_EQ(h, f.h);
            EXPECT_EQ(want, Head(f.out, want.size()));
            // The first byte behind the picture must still hold the fill value.
            EXPECT_EQ(kCanary, f.out[want.size()]);
        }
        // Bit 0x08 does act on this selector and turns the finished picture by 180 degrees.
        const FrameResult turned = Frame(jpeg, 0, 0x08);
        ASSERT_EQ(1, turned.nResult);
        EXPECT_EQ(Turned(want, w, h), Head(turned.out, want.size()));
    }
}

// The expected picture is built from the decoder's own planar output, so this checks the
// conversion and the row order, not the JPEG decode. The 37 x 21 case covers odd sides, where the
// chroma planes are 18 x 10.
TEST(JpegPath, SelectorOneConvertsThePlanarDecodeLastRowFirst) {
    for (auto [w, h, samp] : {std::tuple{16, 16, TJSAMP_420},
                              {48, 32, TJSAMP_422},
                              {32, 16, TJSAMP_GRAY},
                              {40, 24, TJSAMP_444},
                              {704, 576, TJSAMP_420},
                              {37, 21, TJSAMP_420}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " samp " << samp);
        const Bytes jpeg = jpegfix::MakeJpeg(w, h, samp);
        const FrameResult f = Frame(jpeg, 1, 0);
        ASSERT_EQ(1, f.nResult);
        const Bytes want = PlanarToBgrx(LibraryPlanar(jpeg, w, h), w, h);
        EXPECT_EQ(want, Head(f.out, want.size()));
        EXPECT_EQ(kCanary, f.out[want.size()]);
    }
}

TEST(JpegPath, SelectorOneAppliesDeblockingAndRowFilterToThePlanesFirst) {
    const int w = 64, h = 48;
    const Bytes jpeg = jpegfix::MakeJpeg(w, h, TJSAMP_420, 20);  // blocky at low quality
    Bytes planar = LibraryPlanar(jpeg, w, h);
    const Bytes plain = PlanarToBgrx(planar, w, h);
    // Deblocking has to come before the row filter, as the second works on what the first leaves.
    // The arguments 10, 2 and 6 must match those the path uses.
    DeblockPicture(4, planar.data(), w, h, 10, 2, 6);
    // Given w bytes a row and h rows from the start of the buffer, this covers the luma plane and
    // leaves chroma as it is.
    DeinterlacePicture(9, planar.data(), w, w, h);
    const Bytes want = PlanarToBgrx(planar, w, h);
    ASSERT_NE(plain, want);  // the filters did something on this picture
    const FrameResult f = Frame(jpeg, 1, 0x03);
    ASSERT_EQ(1, f.nResult);
    EXPECT_EQ(want, Head(f.out, want.size()));
}

TEST(JpegPath, RealPictureKeepsItsReds) {
    // Through the path and through libjpeg-turbo's own B, G, R, X decode: per colour bar the
    // means agree to within the gain difference of the two coefficient sets, and red stays in
    // byte 2, blue in byte 0.
    const int w = 256, h = 64;
    const Bytes jpeg = jpegfix::MakeJpeg(w, h, TJSAMP_420, 95);
    const FrameResult f = Frame(jpeg, 1, 0);
    ASSERT_EQ(1, f.nResult);
    const Bytes ref = jpegfix::TurboDecode(jpeg, w, h, TJPF_BGRX, true);
    for (int bar = 0; bar < 8; ++bar) {
        double ours[3] = {}, theirs[3] = {};
        int n = 0;
        // Averages 48 rows by 20 columns, 960 pixels, from the middle of each 32-pixel bar. The
        // margins keep out the colour bleeding that halved chroma causes where bars meet.
        for (int r = 8; r < h - 8; ++r)
            for (int c = bar * 32 + 6; c < bar * 32 + 26; ++c, ++n)
                for (int k = 0; k < 3; ++k) {
                    ours[k] += f.out[4 * (size_t(r) * w + c) + k];
                    theirs[k] += ref[4 * (size_t(r) * w + c) + k];
                }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(theirs[k] / n, ours[k] / n, 40) << "bar " << bar << " byte " << k;
            // Setting this variable prints the means for inspection and has no effect on the
            // checks.
            if (std::getenv("QDX_JPEG_COLOUR_REPORT"))
                printf("bar %d byte %d: path %.1f libjpeg-turbo %.1f\n", bar, k, ours[k] / n, theirs[k] / n);
        }
        // Fixed bounds on the outer bytes, so an exchange of red and blue fails here without
        // relying on the reference decode.
        if (bar == 5) {  // red
            EXPECT_GT(ours[2] / n, 150);
            EXPECT_LT(ours[0] / n, 40);
        }
        if (bar == 6) {  // blue
            EXPECT_GT(ours[0] / n, 150);
            EXPECT_LT(ours[2] / n, 40);
        }
    }
}

TEST(JpegPath, UnreadableHeaderWritesNothingAndLeavesTheSizes) {
    for (DWORD selector : {0u, 1u}) {
        // A run of 0x11 has no JPEG start marker. The flags 0x0B ask for both filters and the
        // turn, so a step that still ran after the failed header could show up in the buffer.
        const FrameResult f = Frame(Bytes(100, 0x11), selector, 0x0B);
        EXPECT_EQ(0, f.nResult);
        EXPECT_EQ(0xBEEF, f.w);
        EXPECT_EQ(0xBEEF, f.h);
        EXPECT_EQ(Bytes(kJpegOutputBytes, kCanary), f.out);
    }
}

// The sizes come from the header, which both damaged pictures keep, so they are reported although
// the decode fails. The buffer is not compared, because the decoder may have written part of it by
// then.
TEST(JpegPath, DecodeFailureReturnsZeroWithTheSizesWritten) {
    const Bytes good = jpegfix::MakeJpeg(64, 48, TJSAMP_420);
    const Bytes truncated = Head(good, good.size() * 2 / 3);
    Bytes corrupt = good;
    // Flips bits in every fifth byte of the last 200, sparing the two bytes of the end marker, so
    // the damage lies in the coded data and the file still ends properly.
    for (size_t i = good.size() - 200; i < good.size() - 2; i += 5) corrupt[i] ^= 0xA5;
    // The cast gives both list entries the type const Bytes*, without which the loop's list type
    // could not be deduced.
    for (const Bytes* pBad : {&truncated, static_cast<const Bytes*>(&corrupt)}) {
        for (DWORD selector : {0u, 1u, 2u}) {
            const FrameResult f = Frame(*pBad, selector, 0x0B);
            EXPECT_EQ(0, f.nResult);
            EXPECT_EQ(64, f.w);
            EXPECT_EQ(48, f.h);
        }
    }
}

// Global because the sink is a plain function that cannot capture a test's locals. A test that
// uses it clears it first.
std::vector<std::string> g_logLines;
void CaptureLine(const char* szLine, void*) {
    g_logLines.emplace_back(szLine);
}

TEST(JpegPath, PictureLargerThanTheBufferIsRefusedUntouched) {
    g_logLines.clear();
    qdxlog::SetSink(&CaptureLine, nullptr);
    // 720 x 576 fits 4-byte pixels exactly; one more row does not. For 3-byte pixels the limit is
    // the same buffer at 3 bytes a pixel.
    const struct {
        // The buffer holds 720 * 576 * 4 = 1658880 bytes, and 960 * 576 * 3 is the same number, so
        // both fit exactly. 976 * 576 * 3 = 1686528 does not, and neither does the planar 1920 x
        // 1080 picture at 3110400 bytes.
        int w, h;
        DWORD selector;
        int want;
    } cases[] = {
        {720, 576, 1, 1}, {720, 592, 1, 0}, {1920, 1080, 1, 0}, {960, 576, 0, 1}, {976, 576, 0, 0}, {1920, 1080, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " selector " << c.selector);
        const Bytes jpeg = jpegfix::MakeJpeg(c.w, c.h, TJSAMP_420, 50);
        const FrameResult f = Frame(jpeg, c.selector, 0x0B);
        EXPECT_EQ(c.want, f.nResult);
        // The sizes are reported for refused pictures too, so a caller can learn what did not fit.
        EXPECT_EQ(c.w, f.w);
        EXPECT_EQ(c.h, f.h);
        if (c.want == 0) {
            // The size check must come before any decoding, filtering or turning writes to the
            // buffer.
            EXPECT_EQ(Bytes(kJpegOutputBytes, kCanary), f.out);
        }
    }
    // Takes the sink away again, so lines from later decodes do not reach g_logLines.
    qdxlog::SetSink(nullptr, nullptr);
    // Every refusal says why, as a warning naming the picture's size.
    ASSERT_EQ(4u, g_logLines.size());
    EXPECT_EQ(0u, g_logLines[0].rfind("??#", 0));
    EXPECT_NE(std::string::npos, g_logLines[0].find("JPEG picture 720x592"));
    // A small buffer given by the caller is honoured as well.
    const Bytes jpeg = jpegfix::MakeJpeg(64, 48, TJSAMP_420);
    // The limit is inclusive: 64 * 48 * 4 = 12288 bytes are enough and 12287 are not.
    EXPECT_EQ(0, Frame(jpeg, 1, 0, 64 * 48 * 4 - 1).nResult);
    EXPECT_EQ(1, Frame(jpeg, 1, 0, 64 * 48 * 4).nResult);
    EXPECT_EQ(0, Frame(jpeg, 0, 0, 64 * 48 * 3 - 1).nResult);
}

TEST(JpegPath, SelectorsOutsideTheTableAndTheYcbcrCodeFail) {
    const Bytes jpeg = jpegfix::MakeJpeg(16, 16, TJSAMP_420);
    EXPECT_EQ(0, Frame(jpeg, 10, 0).nResult);
    // As a signed number this would be -1, so a range check that looked at the upper end alone in
    // signed arithmetic would let it through.
    EXPECT_EQ(0, Frame(jpeg, 0xFFFFFFFF, 0).nResult);
    EXPECT_EQ(0, Frame(jpeg, 4, 0).nResult);
}

// Row filter ------------------------------------------------------------------------------------

TEST(DeinterlacePicture, CombTable) {
    const struct {
        // Three bytes above one another. When b stands out from both neighbours on the same side
        // it becomes a / 2 + c / 2, so 200, 40, 200 gives 200; when b lies between them, as in
        // 200, 40, 0, it stays.
        uint8_t a, b, c, want;
    } cases[] = {
        {200, 40, 200, 200}, {200, 40, 0, 40},   {101, 100, 101, 100},
        {0, 255, 0, 0},      {255, 0, 255, 254},  // integer halves: 127 + 127
    };
    for (const auto& c : cases) {
        // Four rows: only row 1 lies between two even rows that the loop visits.
        Bytes plane = {c.a, c.a, c.a, c.a, c.b, c.b, c.b, c.b, c.c, c.c, c.c, c.c, 9, 9, 9, 9};
        DeinterlacePicture(9, plane.data(), 4, 4, 4);
        // With 4 bytes a row, plane[4] begins row 1 and plane[8] begins row 2. The even rows serve
        // as input and must keep their values.
        EXPECT_EQ(c.want, plane[4]) << int(c.a) << "," << int(c.b) << "," << int(c.c);
        EXPECT_EQ(c.a, plane[0]);
        EXPECT_EQ(c.c, plane[8]);
    }
}

TEST(DeinterlacePicture, OnlyOddRowsInsideTheRangeAndWholeGroupsOfFourChange) {
    // Alternate bright and dark rows comb everywhere; 7 bytes per row in a 10-byte step.
    for (int rows : {3, 4, 5, 9, 10}) {
        const int step = 10, bytes = 7;
        Bytes plane(size_t(step) * rows);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < step; ++x) plane[size_t(r) * step + x] = r % 2 ? 40 : 200;
        const Bytes before = plane;
        DeinterlacePicture(0, plane.data(), WORD(step), DWORD(bytes), rows);
        // The loop stops one odd row short of the last pair: 4 or 5 rows change row 1, 9 rows
        // change up to row 5 and 10 rows up to row 7. Three rows are too few for any change.
        const int lastChanged = rows < 4 ? -1 : 2 * (rows / 2 - 2) + 1;
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < step; ++x) {
                // Of the 7 bytes in a row just one whole group of four is filtered; bytes 4 to 6
                // are the remainder and 7 to 9 the padding of the step.
                const bool bChanges = r % 2 == 1 && r <= lastChanged && x < 4;
                EXPECT_EQ(bChanges ? 200 : before[size_t(r) * step + x], plane[size_t(r) * step + x])
                    << rows << " rows, row " << r << " byte " << x;
            }
    }
}

// Deblocking of a whole picture ------------------------------------------------------------------

struct EdgeCall {
    int plane;  // 0 Y, 1 C1, 2 C2
    // Counted from the start of the plane, not of the picture, so expected values need no plane
    // base.
    ptrdiff_t offset;
    char dir;  // 'h' horizontal edge, 'v' vertical edge
    int32_t step;
    bool operator==(const EdgeCall&) const = default;
};

// The spies are passed as plain function pointers, so what they record and need to know has to be
// global. Spy sets all of it before each run.
std::vector<EdgeCall> g_calls;
BYTE* g_pBase = nullptr;
int g_w = 0, g_h = 0;
// Number of the call that is to fail, counted from 1; SIZE_MAX means that no call fails.
size_t g_failAt = SIZE_MAX;

// Finds the plane from the distance to the picture start, assuming chroma planes of half width and
// height. At 32 x 32 the planes start at 0, 1024 and 1280, so offset 1288 is plane 2, offset 8.
EdgeCall Classify(uint8_t* p, char dir, int32_t step) {
    ptrdiff_t off = p - g_pBase;
    const ptrdiff_t y = ptrdiff_t(g_w) * g_h, c = ptrdiff_t(g_w / 2) * (g_h / 2);
    if (off < y) return {0, off, dir, step};
    if (off < y + c) return {1, off - y, dir, step};
    return {2, off - y - c, dir, step};
}
// Stands in for the horizontal edge filter: it checks that the parameters arrive unchanged, notes
// the place and touches no pixel.
PicStatus SpyH(uint8_t* p, int32_t step, int32_t qp, int32_t t1, int32_t t2) {
    EXPECT_EQ(10, qp);
    EXPECT_EQ(2, t1);
    EXPECT_EQ(6, t2);
    g_calls.push_back(Classify(p, 'h', step));
    // The call has already been added, so the size is its own number.
    return g_calls.size() == g_failAt ? PIC_ERR_QUANTIZER : PIC_OK;
}
PicStatus SpyV(uint8_t* p, int32_t step, int32_t qp, int32_t t1, int32_t t2) {
    EXPECT_EQ(10, qp);
    EXPECT_EQ(2, t1);
    EXPECT_EQ(6, t2);
    g_calls.push_back(Classify(p, 'v', step));
    return g_calls.size() == g_failAt ? PIC_ERR_QUANTIZER : PIC_OK;
}

std::vector<EdgeCall> Spy(int layout, int w, int h, PicStatus* pStatus = nullptr, size_t failAt = SIZE_MAX) {
    Bytes pic(size_t(w) * h * 2);
    g_calls.clear();
    // Points into a local buffer and is valid only during this call. The recorded entries are
    // offsets, so they can outlive it.
    g_pBase = pic.data();
    g_w = w;
    g_h = h;
    g_failAt = failAt;
    const PicStatus st = DeblockPictureWith({&SpyH, &SpyV}, layout, pic.data(), w, h, 10, 2, 6);
    if (pStatus) *pStatus = st;
    return g_calls;
}

TEST(DeblockPicture, SixteenBySixteenFiltersTheLumaCrossOnly) {
    // Each call covers 8 pixels of an edge, and the picture's border is left out. That leaves row
    // 8 and column 8 in two calls each, horizontal edges first. The 8 x 8 chroma planes have no
    // inner edge.
    const std::vector<EdgeCall> want = {
        {0, 8 * 16 + 0, 'h', 16},
        {0, 8 * 16 + 8, 'h', 16},  // row 8, columns 0..15
        {0, 8, 'v', 16},
        {0, 8 * 16 + 8, 'v', 16},  // column 8, rows 0..15
    };
    EXPECT_EQ(want, Spy(4, 16, 16));
}

TEST(DeblockPicture, ThirtySixByTwentyUsesWholeMacroblocksOnly) {
    const int w = 36;
    std::vector<EdgeCall> want;
    // Whole macroblocks cover 32 x 16 of the picture, so row 8 is the one inner horizontal edge,
    // in four pieces at columns 0 to 24. The step stays the full width of 36.
    for (int c = 0; c < 4; ++c) want.push_back({0, 8 * w + 8 * c, 'h', w});
    // Columns 8, 16 and 24, each for the two 8-row halves.
    for (int r = 0; r < 2; ++r)
        for (int c = 1; c < 4; ++c) want.push_back({0, 8 * r * w + 8 * c, 'v', w});
    // The chroma area in use is 16 x 8, with an inner edge at column 8 but none between rows.
    want.push_back({1, 8, 'v', w / 2});
    want.push_back({2, 8, 'v', w / 2});
    EXPECT_EQ(want, Spy(4, 36, 20));
}

TEST(DeblockPicture, ChromaEdgesGoC1ThenC2AndLayoutsDiffer) {
    const std::vector<EdgeCall> calls = Spy(4, 32, 32);
    // Keeps the order of the calls, so the comparison also proves that C1 and C2 take turns.
    std::vector<EdgeCall> chroma;
    for (const EdgeCall& c : calls)
        if (c.plane != 0) chroma.push_back(c);
    const std::vector<EdgeCall> want = {
        {1, 8 * 16 + 0, 'h', 16}, {2, 8 * 16 + 0, 'h', 16}, {1, 8 * 16 + 8, 'h', 16}, {2, 8 * 16 + 8, 'h', 16},
        {1, 8, 'v', 16},          {2, 8, 'v', 16},          {1, 8 * 16 + 8, 'v', 16}, {2, 8 * 16 + 8, 'v', 16},
    };
    EXPECT_EQ(want, chroma);
    // Another layout code filters the luma plane only; layout 7 filters chroma at luma steps.
    const std::vector<EdgeCall> lumaOnly = Spy(5, 32, 32);
    EXPECT_EQ(calls.size() - want.size(), lumaOnly.size());
    for (const EdgeCall& c : lumaOnly) EXPECT_EQ(0, c.plane);
    const std::vector<EdgeCall> seven = Spy(7, 32, 32);
    // Layout 7 makes as many calls for each chroma plane as for luma.
    EXPECT_EQ(3 * lumaOnly.size(), seven.size());
    // The plane number is not checked, because Classify splits the buffer by half-size chroma
    // planes, which do not match this layout.
    for (const EdgeCall& c : seven) EXPECT_EQ(32, c.step);
}

TEST(DeblockPicture, FirstNonZeroStatusStopsTheLoop) {
    PicStatus st = PIC_OK;
    // The third call reports the error and must be the last one recorded.
    EXPECT_EQ(3u, Spy(4, 32, 32, &st, 3).size());
    EXPECT_EQ(PIC_ERR_QUANTIZER, st);
    // A quantizer of 0 makes the real edge filter report the error, and DeblockPicture passes it
    // on.
    EXPECT_EQ(PIC_ERR_QUANTIZER, DeblockPicture(4, Bytes(16 * 16 * 2).data(), 16, 16, 0, 2, 6));
    // A negative width leaves no macroblock to visit, so the 16 bytes are enough and the result is
    // OK.
    EXPECT_EQ(PIC_OK, DeblockPicture(4, Bytes(16).data(), -16, 8, 10, 2, 6));
}

// Conversion of the library's planes ------------------------------------------------------------

TEST(ConvertPictureToRgb, FormatOneWritesLastRowFirstInBgrxAndReadsC2AsCb) {
    // 16 x 16 with distinct Cb and Cr: C1 (Cr) 200, C2 (Cb) 60, luma rising by row.
    const int w = 16, h = 16;
    // 256 luma bytes, then C1 at 256 and C2 at 320, 64 bytes each. Luma runs from 40 in row 0 to
    // 190 in row 15, so a pixel's colour tells its row.
    Bytes src(size_t(w) * h * 3 / 2);
    for (int r = 0; r < h; ++r) std::memset(&src[size_t(r) * w], 40 + 10 * r, w);
    std::memset(&src[size_t(w) * h], 200, size_t(w / 2) * (h / 2));
    std::memset(&src[size_t(w) * h + size_t(w / 2) * (h / 2)], 60, size_t(w / 2) * (h / 2));
    Bytes dst(size_t(w) * h * 4, 0);
    ASSERT_EQ(PIC_OK, ConvertPictureToRgb(1, src.data(), dst.data(), w, -h));
    // First output row = last picture row (Y 190): B = 190 + 2.032 * -68, G = 190 - 0.581 * 72
    // - 0.394 * -68, R = 190 + 1.140 * 72 (clamped).
    const Bytes firstPixel(dst.begin(), dst.begin() + 4);
    EXPECT_EQ((Bytes{52, 175, 255, 0}), firstPixel);
    const Bytes lastPixel(dst.end() - 4, dst.end());
    // With the same chroma, B = 40 - 138 is clamped to 0, G = 40 - 42 + 27 = 25 and R = 40 + 82 =
    // 122.
    EXPECT_EQ((Bytes{0, 25, 122, 0}), lastPixel);  // Y 40 on row 0
    // Swapping the chroma planes must change the colours.
    Bytes swapped = src;
    std::memset(&swapped[size_t(w) * h], 60, size_t(w / 2) * (h / 2));
    std::memset(&swapped[size_t(w) * h + size_t(w / 2) * (h / 2)], 200, size_t(w / 2) * (h / 2));
    Bytes dst2(dst.size(), 0);
    ASSERT_EQ(PIC_OK, ConvertPictureToRgb(1, swapped.data(), dst2.data(), w, -h));
    EXPECT_NE(dst, dst2);
    EXPECT_EQ(PIC_ERR_NULL_PTR, ConvertPictureToRgb(1, nullptr, dst.data(), w, -h));
    EXPECT_EQ(PIC_OK, ConvertPictureToRgb(3, src.data(), dst.data(), w, -h));  // nothing converted
}

}  // namespace
