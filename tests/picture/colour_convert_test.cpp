// Colour conversion: the documented vectors, exact-size planes, and three outside references
// (the textbook formulas in double, libswscale with the same coefficients, libjpeg-turbo's own
// YCbCr decode, libyuv's studio-range conversion).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <libyuv.h>
#include <turbojpeg.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include "picture/colour_convert.h"
#include "picture/colour_rows.h"
#include "picture/cpu_features.h"

namespace {

// One 4:2:0 picture with planes sized exactly (w+1)/2 x (h+1)/2, so ASan sees any overrun.
struct Planar420Pic {
    // These sizes must stay declared before the planes: members are initialised in declaration
    // order and the chroma planes are sized from cw and ch. A 3 x 3 picture gets 9 luma and 2 x 2
    // = 4 samples in each chroma plane.
    int32_t w, h, cw, ch;
    std::vector<uint8_t> y, u, v;
    Planar420Pic(int32_t nW, int32_t nH)
        : w(nW),
          h(nH),
          cw((nW + 1) / 2),
          ch((nH + 1) / 2),
          y(size_t(nW) * nH),
          u(size_t(cw) * ch),
          v(size_t(cw) * ch) {}
    void Fill(uint8_t nY, uint8_t nU, uint8_t nV) {
        std::fill(y.begin(), y.end(), nY);
        std::fill(u.begin(), u.end(), nU);
        std::fill(v.begin(), v.end(), nV);
    }
    // Callers seed the generator with a fixed number, so a failing picture comes back on the next
    // run.
    void Random(std::mt19937& rng) {
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = uint8_t(rng());
    }
    // Top-down planes.
    PicStatus Convert(PicStatus (*pfn)(const uint8_t* const*, const int32_t*, uint8_t*, int32_t, int32_t, int32_t),
                      std::vector<uint8_t>& out, int32_t nBytes) const {
        const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int32_t steps[3] = {w, cw, cw};
        // The fill value makes pixels that the conversion leaves out visible, as they would
        // otherwise hold a plausible 0.
        out.assign(size_t(w) * h * nBytes, 0xEE);
        return pfn(planes, steps, out.data(), w * nBytes, w, h);
    }
};

// The analogue-video conversion evaluated in double.
void ReferencePixel(int nY, int nU, int nV, double rgb[3]) {
    // Chroma is stored with 128 as its zero. For Y 81, U 90, V 240 this gives u = -38 and v = 112,
    // so R is 81 + 127.68 = 208.68, G about 30.9 and B about 3.8.
    const double u = nU - 128, v = nV - 128;
    rgb[0] = nY + 1.140 * v;
    rgb[1] = nY - 0.581 * v - 0.394 * u;
    rgb[2] = nY + 2.032 * u;
}
// Rounds to the nearest integer after limiting the range, so 208.68 becomes 209.
int Clamp(double x) {
    return x < 0 ? 0 : (x > 255 ? 255 : int(std::floor(x + 0.5)));
}

TEST(Yuv420Conversion, GreyGivesGreyFromBothConversions) {
    Planar420Pic pic(4, 4);
    pic.Fill(128, 128, 128);
    std::vector<uint8_t> rgb32, bgr24;
    ASSERT_EQ(PIC_OK, pic.Convert(&Yuv420ToRgb32, rgb32, 4));
    ASSERT_EQ(PIC_OK, pic.Convert(&Yuv420ToBgr24, bgr24, 3));
    // The fourth byte of an RGB32 pixel is written as 0. With both chroma values at 128 their
    // terms vanish, so rounding and truncating agree on 128.
    for (size_t i = 0; i < rgb32.size(); ++i) EXPECT_EQ(i % 4 == 3 ? 0 : 128, rgb32[i]) << i;
    for (uint8_t b : bgr24) EXPECT_EQ(128, b);
}

// The two expected colours differ because pixels in a full 2 x 2 block of the RGB32 conversion are
// rounded, while the BGR24 conversion and the odd edges truncate: an exact 208.68 is 209 in one
// and 208 in the other.
struct PixelCase {
    const char* szWhat;
    uint8_t y, u, v;
    uint8_t rgb32[3];  // R, G, B from Yuv420ToRgb32 inside a 2 x 2 block
    uint8_t bgr24[3];  // R, G, B from Yuv420ToBgr24 (and odd edges of both)
};

// In the second row B would be about 508 and is limited to 255, while G, about 199.96, shows the
// rounding. In the third R would be about -136 and becomes 0, and G, about 84.4, is 84 either way.
const PixelCase kPixelCases[] = {
    {"saturated red-ish", 81, 90, 240, {209, 31, 4}, {208, 30, 3}},
    {"blue clamps to 255", 250, 255, 128, {250, 200, 255}, {250, 199, 255}},
    {"red clamps to 0", 10, 128, 0, {0, 84, 10}, {0, 84, 10}},
};

TEST(Yuv420Conversion, DocumentedPixelsInBlocksAndOnOddEdges) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.szWhat);
        // 2 x 2: one block; 3 x 3: block, odd column, odd row and the odd corner.
        Planar420Pic even(2, 2), odd(3, 3);
        even.Fill(c.y, c.u, c.v);
        odd.Fill(c.y, c.u, c.v);
        std::vector<uint8_t> out;
        ASSERT_EQ(PIC_OK, even.Convert(&Yuv420ToRgb32, out, 4));
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(c.rgb32[0], out[4 * p + 0]);
            EXPECT_EQ(c.rgb32[1], out[4 * p + 1]);
            EXPECT_EQ(c.rgb32[2], out[4 * p + 2]);
            EXPECT_EQ(0, out[4 * p + 3]);
        }
        ASSERT_EQ(PIC_OK, even.Convert(&Yuv420ToBgr24, out, 3));
        // The table holds R, G, B but the bytes lie in memory as B, G, R, hence the reversed
        // indices.
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(c.bgr24[2], out[3 * p + 0]);
            EXPECT_EQ(c.bgr24[1], out[3 * p + 1]);
            EXPECT_EQ(c.bgr24[0], out[3 * p + 2]);
        }
        ASSERT_EQ(PIC_OK, odd.Convert(&Yuv420ToRgb32, out, 4));
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                // In a 3 x 3 picture only rows and columns 0 and 1 form a full block. The rest is
                // edge and takes the truncated values even in RGB32.
                const bool bBlock = row < 2 && col < 2;
                const uint8_t* want = bBlock ? c.rgb32 : c.bgr24;
                const uint8_t* got = &out[4 * (3 * row + col)];
                EXPECT_EQ(want[0], got[0]) << row << "," << col;
                EXPECT_EQ(want[1], got[1]) << row << "," << col;
                EXPECT_EQ(want[2], got[2]) << row << "," << col;
            }
        }
    }
}

TEST(Yuv420Conversion, OneByOneIsAllEdgeAndThreeByTwoTakesChromaSampleOne) {
    Planar420Pic one(1, 1);
    one.Fill(81, 90, 240);
    std::vector<uint8_t> out;
    ASSERT_EQ(PIC_OK, one.Convert(&Yuv420ToRgb32, out, 4));
    // A single pixel has no block around it, so it gets the truncated 208, 30, 3 and not 209, 31,
    // 4.
    EXPECT_EQ((std::vector<uint8_t>{208, 30, 3, 0}), out);

    // Chroma sample 0 grey, sample 1 the red-ish one: column 2 of both rows is an edge pixel.
    Planar420Pic pic(3, 2);
    pic.Fill(81, 128, 128);
    // The picture is 3 wide, so there are two chroma samples in its one chroma row. Column 2 uses
    // sample 2 / 2 = 1, columns 0 and 1 use sample 0.
    pic.u[1] = 90;
    pic.v[1] = 240;
    ASSERT_EQ(PIC_OK, pic.Convert(&Yuv420ToRgb32, out, 4));
    for (int row = 0; row < 2; ++row) {
        // Three pixels of four bytes make a row of 12 bytes.
        const uint8_t* p = &out[12 * row];
        EXPECT_EQ((std::vector<uint8_t>{81, 81, 81, 0, 81, 81, 81, 0, 208, 30, 3, 0}), std::vector<uint8_t>(p, p + 12));
    }
}

TEST(Yuv420Conversion, ArgumentsAreCheckedInOrderAndNothingIsWritten) {
    Planar420Pic pic(4, 2);
    pic.Fill(1, 2, 3);
    const uint8_t* planes[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
    const uint8_t* noU[3] = {pic.y.data(), nullptr, pic.v.data()};
    const int32_t steps[3] = {4, 2, 2};
    // Room for two rows of 16 bytes, the size a 4 x 2 picture needs at four bytes per pixel. The
    // fill value is compared after each call to show that a refusal writes nothing.
    std::vector<uint8_t> dst(32, 0xA5);
    struct Case {
        const uint8_t* const* planes;
        uint8_t* dst;
        int32_t w, h;
        const int32_t* steps;
        PicStatus want;
    };
    // Several entries carry two faults at once, so the returned status shows which check comes
    // first. A null destination with width 0 reports the pointer, whereas a missing U plane with
    // width 0 reports the size.
    const Case cases[] = {
        {nullptr, dst.data(), 0, 2, steps, PIC_ERR_NULL_PTR},  {planes, nullptr, 0, 2, steps, PIC_ERR_NULL_PTR},
        {noU, dst.data(), 0, 2, steps, PIC_ERR_SIZE},  // sizes before the individual planes
        {noU, dst.data(), 4, 0, steps, PIC_ERR_SIZE},          {noU, dst.data(), 4, 2, steps, PIC_ERR_NULL_PTR},
        {planes, dst.data(), 4, 2, nullptr, PIC_ERR_NULL_PTR}, {planes, dst.data(), -1, 2, steps, PIC_ERR_SIZE},
    };
    for (auto pfn : {&Yuv420ToRgb32, &Yuv420ToBgr24, &Yuv420ToBgr32}) {
        for (const Case& c : cases) {
            EXPECT_EQ(c.want, pfn(c.planes, c.steps, c.dst, 16, c.w, c.h));
            EXPECT_EQ(std::vector<uint8_t>(32, 0xA5), dst);
        }
    }
}

TEST(Yuv420Conversion, NegativeStepsConvertABottomUpPictureUnchanged) {
    std::mt19937 rng(7);
    // The sizes cover an odd width, an odd height and a width of 17 that leaves one column over
    // after 16.
    for (auto [w, h] : {std::pair{5, 3}, {4, 5}, {17, 6}}) {
        Planar420Pic pic(w, h);
        pic.Random(rng);
        std::vector<uint8_t> top;
        ASSERT_EQ(PIC_OK, pic.Convert(&Yuv420ToRgb32, top, 4));
        // Store the same picture bottom-up and read it with negative steps into a bottom-up
        // destination: the rows in memory must come out reversed, nothing else changed.
        Planar420Pic flipped(w, h);
        // Row r moves to h - 1 - r. The chroma planes are turned by their own height ch, so for h
        // = 3 they swap two rows.
        for (int r = 0; r < h; ++r) std::memcpy(&flipped.y[size_t(h - 1 - r) * w], &pic.y[size_t(r) * w], w);
        for (int r = 0; r < pic.ch; ++r) {
            std::memcpy(&flipped.u[size_t(pic.ch - 1 - r) * pic.cw], &pic.u[size_t(r) * pic.cw], pic.cw);
            std::memcpy(&flipped.v[size_t(pic.ch - 1 - r) * pic.cw], &pic.v[size_t(r) * pic.cw], pic.cw);
        }
        // With negative steps a plane pointer has to address the picture's top row, which is now
        // the last row in memory.
        const uint8_t* planes[3] = {&flipped.y[size_t(h - 1) * w], &flipped.u[size_t(pic.ch - 1) * pic.cw],
                                    &flipped.v[size_t(pic.ch - 1) * pic.cw]};
        const int32_t steps[3] = {-w, -pic.cw, -pic.cw};
        std::vector<uint8_t> bottom(size_t(w) * h * 4);
        // The destination starts at its last row for the same reason, so row r of the picture ends
        // up at h - 1 - r in the buffer.
        ASSERT_EQ(PIC_OK, Yuv420ToRgb32(planes, steps, &bottom[size_t(h - 1) * w * 4], -4 * w, w, h));
        for (int r = 0; r < h; ++r) {
            const uint8_t* pTop = &top[size_t(r) * w * 4];
            const uint8_t* pBottom = &bottom[size_t(h - 1 - r) * w * 4];
            EXPECT_EQ(std::vector<uint8_t>(pTop, pTop + 4 * w), std::vector<uint8_t>(pBottom, pBottom + 4 * w))
                << w << "x" << h << " row " << r;
        }
    }
}

TEST(Yuv420Conversion, WithinOneOfTheFormulaInDouble) {
    std::mt19937 rng(11);
    for (auto [w, h] : {std::pair{5, 3}, {4, 5}, {64, 32}, {33, 17}}) {
        Planar420Pic pic(w, h);
        pic.Random(rng);
        std::vector<uint8_t> rgb32, bgr24;
        ASSERT_EQ(PIC_OK, pic.Convert(&Yuv420ToRgb32, rgb32, 4));
        ASSERT_EQ(PIC_OK, pic.Convert(&Yuv420ToBgr24, bgr24, 3));
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                // Four pixels share a chroma sample, so both coordinates are halved. In the 5 x 3
                // picture, where cw is 3, the pixel in row 2, column 4 uses sample 1 * 3 + 2 = 5.
                const size_t ci = size_t(r / 2) * pic.cw + c / 2;
                double ref[3];
                ReferencePixel(pic.y[size_t(r) * w + c], pic.u[ci], pic.v[ci], ref);
                for (int k = 0; k < 3; ++k) {
                    const int want = Clamp(ref[k]);
                    // The reference is rounded to the nearest value, but BGR24 and the edges
                    // truncate, so a correct result can be one lower.
                    EXPECT_NEAR(want, rgb32[4 * (size_t(r) * w + c) + k], 1) << r << "," << c;
                    // Reference channel k runs R, G, B; 2 - k finds the same colour in a B, G, R
                    // pixel.
                    EXPECT_NEAR(want, bgr24[3 * (size_t(r) * w + c) + 2 - k], 1) << r << "," << c;
                }
            }
        }
    }
}

TEST(Yuv420Conversion, WithinTwoOfLibswscaleGivenTheSameCoefficients) {
    // libswscale's 4:4:4 input with the chroma replicated 2 x 2 avoids its chroma interpolation.
    const int w = 64, h = 32;
    std::mt19937 rng(5);
    Planar420Pic pic(w, h);
    pic.Random(rng);
    std::vector<uint8_t> u444(size_t(w) * h), v444(size_t(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Copies each sample to the four pixels it covers, the same choice that the converters
            // make.
            u444[size_t(r) * w + c] = pic.u[size_t(r / 2) * pic.cw + c / 2];
            v444[size_t(r) * w + c] = pic.v[size_t(r / 2) * pic.cw + c / 2];
        }
    for (bool bRgb32 : {false, true}) {
        // Source and destination have the same size, so no scaling takes place and only the colour
        // arithmetic is compared.
        SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV444P, w, h, bRgb32 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_BGR24,
                                         SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, ctx);
        // libswscale scales its table by 224/255 for full-range input, so it is given ours times
        // 255/224: {74711, 133169, 25821, 38076} once it has done so.
        static const int kTable[4] = {74711 * 255 / 224, 133169 * 255 / 224, 25821 * 255 / 224, 38076 * 255 / 224};
        // Both range arguments are 1 for full range; brightness 0 and 1 << 16 for contrast and
        // saturation leave the colours as they are. The integer division costs next to nothing:
        // 74711 becomes 85050, which scaled back by 224/255 is about 74710.6.
        ASSERT_GE(sws_setColorspaceDetails(ctx, kTable, 1, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16),
                  0);
        const int bpp = bRgb32 ? 4 : 3;
        std::vector<uint8_t> ref(size_t(w) * h * bpp);
        const uint8_t* src[3] = {pic.y.data(), u444.data(), v444.data()};
        const int srcStride[3] = {w, w, w};
        uint8_t* dst[1] = {ref.data()};
        const int dstStride[1] = {bpp * w};
        sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
        sws_freeContext(ctx);
        std::vector<uint8_t> ours;
        ASSERT_EQ(PIC_OK, pic.Convert(bRgb32 ? &Yuv420ToRgb32 : &Yuv420ToBgr24, ours, bpp));
        // Only the largest difference is kept, so a mistake gives one message per format and not
        // thousands.
        int nWorst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (bRgb32 && i % 4 == 3) continue;  // our fourth byte is 0, libswscale's alpha 255
            nWorst = std::max(nWorst, std::abs(ours[i] - ref[i]));
        }
        EXPECT_LE(nWorst, 2) << (bRgb32 ? "Yuv420ToRgb32" : "Yuv420ToBgr24");
    }
}

TEST(Ycbcr444Conversion, BitExactWithLibjpegTurbosOwnDecode) {
    // A 4:4:4 JPEG of a colourful picture, decoded by libjpeg-turbo once to its YCbCr planes and
    // once to BGR: our conversion of the planes must give the same bytes.
    const int w = 48, h = 24;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    std::mt19937 rng(3);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            uint8_t* p = &rgb[3 * (size_t(r) * w + c)];
            // The factors keep the values within a byte: column 47 gives at most 235 + 15 = 250
            // here, row 23 gives 230, and the last channel falls no lower than 20. Without
            // wrap-around the picture stays smooth.
            p[0] = uint8_t(c * 5 + (rng() & 15));
            p[1] = uint8_t(r * 10);
            p[2] = uint8_t(255 - c * 5);
        }
    tjhandle enc = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long nJpeg = 0;
    // A null buffer with size 0 lets the library allocate the JPEG, which tjFree returns below.
    // The loss at quality 90 does not matter, since both decodes start from the same compressed
    // data.
    ASSERT_EQ(0, tjCompress2(enc, rgb.data(), w, 3 * w, h, TJPF_RGB, &jpeg, &nJpeg, TJSAMP_444, 90, 0));
    tjDestroy(enc);
    tjhandle dec = tjInitDecompress();
    std::vector<uint8_t> yp(size_t(w) * h), cb(size_t(w) * h), cr(size_t(w) * h), bgr(size_t(w) * h * 3);
    unsigned char* planes[3] = {yp.data(), cb.data(), cr.data()};
    int strides[3] = {w, w, w};
    // Both decodes must use the same DCT flag. Otherwise the planes would differ from the YCbCr
    // values behind the BGR picture and the exact comparison would fail.
    ASSERT_EQ(0, tjDecompressToYUVPlanes(dec, jpeg, nJpeg, planes, w, strides, h, TJFLAG_ACCURATEDCT));
    ASSERT_EQ(0, tjDecompress2(dec, jpeg, nJpeg, bgr.data(), w, 3 * w, h, TJPF_BGR, TJFLAG_ACCURATEDCT));
    tjDestroy(dec);
    tjFree(jpeg);
    const uint8_t* src[3] = {yp.data(), cb.data(), cr.data()};
    std::vector<uint8_t> ours(bgr.size());
    // One step serves the three source planes here, since without subsampling they have the same
    // width.
    ASSERT_EQ(PIC_OK, Ycbcr444ToBgr24(src, w, ours.data(), 3 * w, w, h));
    EXPECT_EQ(bgr, ours);
}

TEST(Ycbcr444Conversion, StepsAreCheckedBeforeSizes) {
    uint8_t y = 0, u = 0, v = 0, dst[3] = {7, 7, 7};
    const uint8_t* planes[3] = {&y, &u, &v};
    const uint8_t* noV[3] = {&y, &u, nullptr};
    // Steps and sizes are wrong here too, yet the null plane is reported. The calls after it
    // remove one kind of fault at a time and so show the order: pointers, then steps, then sizes.
    EXPECT_EQ(PIC_ERR_NULL_PTR, Ycbcr444ToBgr24(noV, 0, dst, 0, 0, 0));
    EXPECT_EQ(PIC_ERR_STEP, Ycbcr444ToBgr24(planes, 0, dst, 3, 0, 0));
    // Unlike the 4:2:0 converters, this one refuses a negative destination step.
    EXPECT_EQ(PIC_ERR_STEP, Ycbcr444ToBgr24(planes, 1, dst, -3, 0, 0));
    EXPECT_EQ(PIC_ERR_SIZE, Ycbcr444ToBgr24(planes, 1, dst, 3, 0, 1));
    // The buffer still holds its initial 7 after the four refusals, so the 0 checked at the end
    // was written by the successful call.
    EXPECT_EQ(7, dst[0]);
    EXPECT_EQ(PIC_OK, Ycbcr444ToBgr24(planes, 1, dst, 3, 1, 1));
    EXPECT_EQ(0, dst[2]);  // R of Y 0, Cr 0 clamps to 0
}

TEST(Ycbcr411Conversion, MatchesTheStudioFormulaAndLibyuv) {
    // Widths with a remainder check that the last pixels reuse the group before them.
    std::mt19937 rng(9);
    for (int w : {4, 8, 10, 23}) {
        // The chroma width is rounded down: width 10 has 2 samples and width 23 has 5.
        const int h = 3, cw = w / 4;
        std::vector<uint8_t> yp(size_t(w) * h), cb(size_t(cw) * h), cr(size_t(cw) * h);
        // Luma stays within 16 to 235 and chroma within 16 to 240, the studio range that the
        // formula below expects.
        for (auto& b : yp) b = uint8_t(16 + rng() % 220);
        for (auto& b : cb) b = uint8_t(16 + rng() % 225);
        for (auto& b : cr) b = uint8_t(16 + rng() % 225);
        const uint8_t* src[3] = {yp.data(), cb.data(), cr.data()};
        const int32_t steps[3] = {w, cw, cw};
        std::vector<uint8_t> ours(size_t(w) * h * 3);
        ASSERT_EQ(PIC_OK, Ycbcr411ToBgr24(src, steps, ours.data(), 3 * w, w, h));
        // libyuv's studio-range 4:4:4 conversion of the chroma spread over its four pixels.
        std::vector<uint8_t> u444(size_t(w) * h), v444(size_t(w) * h), argb(size_t(w) * h * 4);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // Pixels beyond the last full group of four take that group's sample. At width 10,
                // columns 8 and 9 would ask for sample 2 and are given sample 1.
                const int j = std::min(c / 4, cw - 1);
                u444[size_t(r) * w + c] = cb[size_t(r) * cw + j];
                v444[size_t(r) * w + c] = cr[size_t(r) * cw + j];
                const double yy = 1.164 * (yp[size_t(r) * w + c] - 16);
                const double u = u444[size_t(r) * w + c] - 128, v = v444[size_t(r) * w + c] - 128;
                // Luma is stretched from its offset of 16 by 1.164 and chroma is centred on 128.
                // The channels are listed as B, G, R so that k also indexes the output pixel.
                const double bgr[3] = {yy + 2.017 * u, yy - 0.391 * u - 0.813 * v, yy + 1.596 * v};
                for (int k = 0; k < 3; ++k) {
                    // The reference truncates; the tolerance of 1 allows for fixed-point
                    // coefficients on the other side.
                    const int want = bgr[k] < 0 ? 0 : (bgr[k] > 255 ? 255 : int(bgr[k]));
                    EXPECT_NEAR(want, ours[3 * (size_t(r) * w + c) + k], 1) << w << ":" << r << "," << c;
                }
            }
        ASSERT_EQ(0, libyuv::I444ToARGB(yp.data(), w, u444.data(), w, v444.data(), w, argb.data(), 4 * w, w, h));
        int nWorst = 0;
        for (size_t p = 0; p < size_t(w) * h; ++p)
            for (int k = 0; k < 3; ++k)  // libyuv's ARGB is B, G, R, A in memory
                nWorst = std::max(nWorst, std::abs(ours[3 * p + k] - argb[4 * p + k]));
        EXPECT_LE(nWorst, 3) << w;
    }
}

// With fewer than four pixels there is no full group, so no chroma sample that the remaining
// pixels could reuse.
TEST(Ycbcr411Conversion, WidthBelowFourIsRefused) {
    uint8_t y[3] = {}, c = 0, dst[9] = {};
    const uint8_t* planes[3] = {y, &c, &c};
    const int32_t steps[3] = {3, 1, 1};
    EXPECT_EQ(PIC_ERR_SIZE, Ycbcr411ToBgr24(planes, steps, dst, 9, 3, 1));
    // The width is still too small here, so the result shows that the steps pointer is checked
    // before the size.
    EXPECT_EQ(PIC_ERR_NULL_PTR, Ycbcr411ToBgr24(planes, nullptr, dst, 9, 3, 1));
}

// The Part's per-pixel formula in 16.16: y = Y x 65536, u = U - 128, v = V - 128, the rounding
// term r, an arithmetic shift, then the clamp.
int FormulaChannel(int64_t nSum) {
    // The shift rounds towards minus infinity, so even a sum of -1 becomes -1 and is limited to 0.
    const int64_t n = nSum >> 16;
    return n < 0 ? 0 : (n > 255 ? 255 : int(n));
}
// For Y 81, U 90, V 240 the red sum is 5308416 + 74711 * 112 = 13676048, or 208.68 * 65536. Adding
// a rounding term of 32768 gives 209 after the shift, adding 0 gives 208. That term is the only
// difference between the two expected pictures.
void FormulaPixel(int nY, int nU, int nV, int nRound, int rgb[3]) {
    const int64_t y = int64_t{nY} * 65536, u = nU - 128, v = nV - 128;
    rgb[0] = FormulaChannel(y + 74711 * v + nRound);
    rgb[1] = FormulaChannel(y - 38076 * v - 25821 * u + nRound);
    rgb[2] = FormulaChannel(y + 133169 * u + nRound);
}

TEST(Yuv420Conversion, EveryChromaPairAndEveryLumaGiveTheIntegerFormula) {
    // Block (j, k) of a 512 x 512 picture has U = j and V = k: every chroma pair once, its four
    // pixels of other lumas, every luma over the picture. Bit-exact with the plain rows alone
    // (the processor's vector rows masked away, as on a processor without them) and with the
    // rows the processor runs.
    const int w = 512, h = 512;
    std::vector<uint8_t> yp(size_t(w) * h), up(size_t(w / 2) * (h / 2)), vp(up.size());
    // The sum wraps modulo 256 when stored. The terms for odd columns and rows give the four
    // pixels of a block different lumas.
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) yp[size_t(r) * w + x] = uint8_t(3 * x + 5 * r + (x & 1) * 101 + (r & 1) * 37);
    for (int k = 0; k < h / 2; ++k)
        for (int j = 0; j < w / 2; ++j) {
            up[size_t(k) * (w / 2) + j] = uint8_t(j);
            vp[size_t(k) * (w / 2) + j] = uint8_t(k);
        }
    const uint8_t* planes[3] = {yp.data(), up.data(), vp.data()};
    const int32_t steps[3] = {w, w / 2, w / 2};
    for (uint32_t uMask : {0u, CPU_FEATURE_ALL}) {
        // The mask has to stay in scope while both conversions run, since it decides which rows
        // they use.
        ScopedCpuFeatureMask mask(uMask);
        SCOPED_TRACE(uMask == 0 ? "plain rows" : "the processor's rows");
        std::vector<uint8_t> rgb32(size_t(w) * h * 4), bgr24(size_t(w) * h * 3);
        ASSERT_EQ(PIC_OK, Yuv420ToRgb32(planes, steps, rgb32.data(), 4 * w, w, h));
        ASSERT_EQ(PIC_OK, Yuv420ToBgr24(planes, steps, bgr24.data(), 3 * w, w, h));
        int nWrong = 0;
        // Stops after five wrong pixels, as a broken row function could otherwise report over
        // 200000 of them.
        for (int r = 0; r < h && nWrong < 5; ++r) {
            for (int x = 0; x < w && nWrong < 5; ++x) {
                const size_t p = size_t(r) * w + x;
                const int nU = x / 2, nV = r / 2;
                int want32[3], want24[3];
                // The picture has even sides, so there are no edge pixels: RGB32 is rounded
                // throughout with 32768, one half in 16.16, and BGR24 is truncated.
                FormulaPixel(yp[p], nU, nV, 32768, want32);
                FormulaPixel(yp[p], nU, nV, 0, want24);
                const int got32[3] = {rgb32[4 * p], rgb32[4 * p + 1], rgb32[4 * p + 2]};
                // Turned into R, G, B order so that one index c serves both formats.
                const int got24[3] = {bgr24[3 * p + 2], bgr24[3 * p + 1], bgr24[3 * p]};
                for (int c = 0; c < 3; ++c) {
                    if (got32[c] != want32[c] || got24[c] != want24[c]) {
                        ADD_FAILURE() << "Y " << int(yp[p]) << " U " << nU << " V " << nV << " channel " << c << ": "
                                      << got32[c] << "/" << got24[c] << " want " << want32[c] << "/" << want24[c];
                        ++nWrong;
                        // One wrong channel is enough; leaving here counts the pixel once.
                        break;
                    }
                }
                EXPECT_EQ(rgb32[4 * p + 3], 0);
            }
        }
    }
}

// The vector rows must give the plain rows' bytes for every width, height, step sign and
// alignment; the tail of each row and the odd edges go through the driver's own code.
class Yuv420Rows : public testing::TestWithParam<VectorLevel> {};

TEST_P(Yuv420Rows, VectorRowsGiveThePlainBytes) {
    const Yuv420RowSet& vec = VectorYuv420Rows(GetParam());
    // An empty row set means that the level is not available, which is a reason to skip and not a
    // failure.
    if (vec.pfnRgbx == nullptr) {
        GTEST_SKIP() << "no vector rows of this level on this processor";
    }
    std::mt19937 rng(1);
    for (PixelOrder order : {PixelOrder::Rgbx, PixelOrder::Bgrx, PixelOrder::Bgr}) {
        const int bpp = order == PixelOrder::Bgr ? 3 : 4;
        // Widths 1 to 72 are taken one by one, so that any length of row tail occurs, then steps
        // of 7 lead up to 135.
        for (int w = 1; w <= 140; w += (w < 72 ? 1 : 7)) {
            // Height 1 is only an edge row, 2 is one row pair, 3 a pair and an edge, and 6 three
            // pairs in succession.
            for (int h : {1, 2, 3, 6}) {
                // The step of 3 leaves just two values: 0 and an odd offset of 3 bytes.
                for (int misalign = 0; misalign < 4; misalign += 3) {
                    for (bool bBottomUp : {false, true}) {
                        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
                        // The offset is added to the row length as well, so rows have padding
                        // after them and their alignment changes from row to row.
                        const int ys = w + misalign, cs = cw + misalign;
                        std::vector<uint8_t> yp(size_t(ys) * h + misalign), up(size_t(cs) * ch + misalign),
                            vp(size_t(cs) * ch + misalign);
                        for (auto* p : {&yp, &up, &vp})
                            for (auto& b : *p) b = uint8_t(rng());
                        const int ds = w * bpp + misalign;
                        // Both destinations start with the same bytes. Because the whole buffers
                        // are compared, a vector row that writes into the padding is caught as
                        // well as a wrong pixel.
                        std::vector<uint8_t> a(size_t(ds) * h + misalign, 0x5A), b(a);
                        const uint8_t* planes[3];
                        int32_t steps[3];
                        uint8_t *pa, *pb;
                        int32_t nDs;
                        // A bottom-up picture starts at its last row in memory and goes back by
                        // negative steps. The chroma planes use their own height ch for this.
                        if (bBottomUp) {
                            planes[0] = yp.data() + misalign + size_t(h - 1) * ys;
                            planes[1] = up.data() + misalign + size_t(ch - 1) * cs;
                            planes[2] = vp.data() + misalign + size_t(ch - 1) * cs;
                            steps[0] = -ys;
                            steps[1] = -cs;
                            steps[2] = -cs;
                            pa = a.data() + misalign + size_t(h - 1) * ds;
                            pb = b.data() + misalign + size_t(h - 1) * ds;
                            nDs = -ds;
                        } else {
                            planes[0] = yp.data() + misalign;
                            planes[1] = up.data() + misalign;
                            planes[2] = vp.data() + misalign;
                            steps[0] = ys;
                            steps[1] = cs;
                            steps[2] = cs;
                            pa = a.data() + misalign;
                            pb = b.data() + misalign;
                            nDs = ds;
                        }
                        // The same driver runs with both row sets, so a difference can only come
                        // from the rows themselves.
                        ASSERT_EQ(PIC_OK,
                                  Yuv420ConvertWithRows(PlainYuv420Rows(), order, planes, steps, pa, nDs, w, h));
                        ASSERT_EQ(PIC_OK, Yuv420ConvertWithRows(vec, order, planes, steps, pb, nDs, w, h));
                        ASSERT_EQ(a, b) << "order " << int(order) << " " << w << "x" << h << " misalign " << misalign
                                        << " bottom-up " << bBottomUp;
                    }
                }
            }
        }
    }
}

TEST_P(Yuv420Rows, VectorRowsCoverEveryChromaAndLumaValue) {
    // Every (U, V) pair against luma values around the clamps, in blocks the vector rows take.
    const Yuv420RowSet& vec = VectorYuv420Rows(GetParam());
    if (vec.pfnRgbx == nullptr) {
        GTEST_SKIP() << "no vector rows of this level on this processor";
    }
    // A row of 512 pixels has 256 chroma samples, one for each V, and two rows make one full pair.
    // One conversion therefore covers a single U, and the outer loop supplies the 256 values of U.
    const int w = 512, h = 2;
    std::vector<uint8_t> yp(size_t(w) * h), up(w / 2), vp(w / 2);
    std::vector<uint8_t> a(size_t(w) * h * 4), b(a.size());
    const uint8_t kLuma[] = {0, 1, 16, 128, 200, 235, 254, 255};
    for (int u = 0; u < 256; ++u) {
        for (int j = 0; j < w / 2; ++j) {
            up[j] = uint8_t(u);
            vp[j] = uint8_t(j);
        }
        // The pattern repeats after 8 pixels and shifts by one with each U. With U 0 and V 1,
        // pixels 2 and 3 get the lumas 16 and 128, in both rows because 512 is a multiple of 8.
        for (size_t i = 0; i < yp.size(); ++i) yp[i] = kLuma[(i + u) % 8];
        const uint8_t* planes[3] = {yp.data(), up.data(), vp.data()};
        const int32_t steps[3] = {w, w / 2, w / 2};
        // Only the four-byte orders are run, which is what the buffers and the step of 4 * w are
        // sized for.
        for (PixelOrder order : {PixelOrder::Rgbx, PixelOrder::Bgrx}) {
            ASSERT_EQ(PIC_OK, Yuv420ConvertWithRows(PlainYuv420Rows(), order, planes, steps, a.data(), 4 * w, w, h));
            ASSERT_EQ(PIC_OK, Yuv420ConvertWithRows(vec, order, planes, steps, b.data(), 4 * w, w, h));
            ASSERT_EQ(a, b) << "U " << u;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, Yuv420Rows, testing::Values(VectorLevel::Sse41, VectorLevel::Avx2),
                         [](const testing::TestParamInfo<VectorLevel>& info) {
                             // Only two levels are told apart. A third one would also be named
                             // Avx2, and GoogleTest requires unique names, so it needs its own
                             // branch here.
                             return info.param == VectorLevel::Sse41 ? "Sse41" : "Avx2";
                         });

}  // namespace
