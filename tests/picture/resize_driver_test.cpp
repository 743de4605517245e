// The resize entries and the main driver: statuses, method fallback, extents, the tables handed
// to the kernels, and every method against a reference model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "picture/aligned_buffers.h"
#include "picture/resize_dispatch.h"
#include "picture/resize_driver.h"
#include "picture/resize_kernels.h"
#include "tests/picture/resize_models.h"
#include "tests/picture/resize_test_util.h"

namespace {

// Tests the resize entries and ResizeDriver in two ways. The DriverSpy tests put a hook in the
// kernels' place and read the offsets, weights and extents the driver worked out, without looking
// at pixels. The later tests run with no hook set and compare pixels with a reference model,
// hand-worked values or a second run that must agree. SetUp clears the shared g_spy and installs
// the hook, and TearDown must take it off again, since the pixel tests need real output. Resize8
// and ResizeTyped derive the factors from the wanted extent, so a test only names sizes.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Records the last kernel call the driver made, copying the tables it handed over.
struct Spy {
    int32_t entry = -1;
    ResizeKernelArgs args;
    std::vector<int32_t> rows, cols;
    std::vector<uint16_t> rowW16, colW16;
    std::vector<float> rowF, colF;
    int calls = 0;
};
Spy g_spy;
// The tables are work memory of the running call, so they are copied here. After the call, tests
// read the vectors and the plain numbers in g_spy.args, not its table pointers; pSrcRoi is an
// exception, as it points into the caller's own picture.
void SpyKernel(int32_t entry, const ResizeKernelArgs& a) {
    g_spy.entry = entry;
    g_spy.args = a;
    ++g_spy.calls;
    g_spy.rows.assign(a.rowOffsets, a.rowOffsets + a.dstHeight);
    g_spy.cols.assign(a.colIndices, a.colIndices + a.dstWidth);
    // An entry number is kernel row * 3 + element type, so division and remainder by 3 take it
    // apart. An 8-bit picture adds 0, which is why the fallback cases expect plain 3 * KROW
    // values.
    const int32_t row = entry / 3;
    if (row == KROW_LINEAR || row == KROW_LINEAR_C1) {
        if (entry % 3 == ELEM_32F) {
            g_spy.rowF.assign(static_cast<const float*>(a.rowTable),
                              static_cast<const float*>(a.rowTable) + a.dstHeight);
            g_spy.colF.assign(static_cast<const float*>(a.colTable),
                              static_cast<const float*>(a.colTable) + a.dstWidth);
        } else {
            g_spy.rowW16.assign(static_cast<const uint16_t*>(a.rowTable),
                                static_cast<const uint16_t*>(a.rowTable) + a.dstHeight);
            // The integer column table holds two weights per column, left and right, while the row
            // table holds one per row. In the float form both tables hold one value per position.
            g_spy.colW16.assign(static_cast<const uint16_t*>(a.colTable),
                                static_cast<const uint16_t*>(a.colTable) + 2 * a.dstWidth);
        }
    } else if (row >= KROW_CUBIC) {
        // Lanczos needs six weights per position. Cubic has a single number per position, the
        // distance from its base pixel. Copying with the wrong count would read past the table or
        // leave part of it unchecked.
        const int per = row >= KROW_LANCZOS ? 6 : 1;
        g_spy.rowF.assign(static_cast<const float*>(a.rowTable),
                          static_cast<const float*>(a.rowTable) + per * a.dstHeight);
        g_spy.colF.assign(static_cast<const float*>(a.colTable),
                          static_cast<const float*>(a.colTable) + per * a.dstWidth);
    }
}

class DriverSpy : public ::testing::Test {
protected:
    void SetUp() override {
        g_spy = Spy{};
        SetResizeKernelHookForTest(&SpyKernel);
    }
    void TearDown() override { SetResizeKernelHookForTest(nullptr); }

    // Runs ResizePicture24 over a w x h picture with the given region and factors.
    PicStatus Run24(int w, int h, PicRect rc, PicSize dst, double fx, double fy, int32_t method) {
        // Sizes of 0 or less count as 1. The refused cases then still pass a real pointer, and a
        // negative width does not wrap to a huge size_t in the multiplication.
        m_src.assign(static_cast<size_t>(w > 0 ? w : 1) * (h > 0 ? h : 1) * 3 + 64, 0);
        m_dst.assign(static_cast<size_t>(dst.width > 0 ? dst.width : 1) * (dst.height > 0 ? dst.height : 1) * 3 + 64,
                     0);
        return ResizePicture24(m_src.data(), {w, h}, w * 3, rc, m_dst.data(), dst.width * 3, dst, fx, fy, method);
    }
    std::vector<uint8_t> m_src, m_dst;
};

TEST_F(DriverSpy, ChecksInOrder) {
    uint8_t px[64] = {};
    struct Case {
        const char* what;
        bool nullSrc, nullDst;
        PicSize src;
        PicRect rc;
        PicSize dst;
        double fx, fy;
        int32_t method;
        PicStatus want;
    };
    const PicSize s{4, 4};
    const PicRect r{0, 0, 4, 4};
    // Rows with two faults pin the order of the checks: x = -1 together with y = 9 must report the
    // size and not the missing overlap, and factor 0 with method 77 must report the factor. NaN
    // has its own row because it compares false with everything, so a test written as factor <= 0
    // would let it pass. In the row for 0.4 a single column times 0.4 leaves no output column.
    const Case cases[] = {
        {"null source, zero width", true, false, {0, 4}, r, s, 1, 1, 1, PIC_ERR_NULL_PTR},
        {"null destination", false, true, s, r, s, 1, 1, 1, PIC_ERR_NULL_PTR},
        {"source width 0", false, false, {0, 4}, r, s, 1, 1, 1, PIC_ERR_SIZE},
        {"source height 0", false, false, {4, 0}, r, s, 1, 1, 1, PIC_ERR_SIZE},
        {"negative x before overlap", false, false, s, {-1, 9, 4, 4}, s, 1, 1, 1, PIC_ERR_SIZE},
        {"region height 0", false, false, s, {0, 0, 4, 0}, s, 1, 1, 1, PIC_ERR_SIZE},
        {"x at the width", false, false, s, {4, 0, 4, 4}, s, 1, 1, 1, PIC_WARN_NO_OVERLAP},
        {"y beyond, before dst size", false, false, s, {0, 7, 4, 4}, {0, 0}, 1, 1, 1, PIC_WARN_NO_OVERLAP},
        {"destination width 0", false, false, s, r, {0, 4}, 1, 1, 1, PIC_ERR_SIZE},
        {"factor 0 before method", false, false, s, r, s, 0, 1, 77, PIC_ERR_FACTOR},
        {"negative y factor", false, false, s, r, s, 1, -1, 1, PIC_ERR_FACTOR},
        {"NaN factor", false, false, s, r, s, kNaN, 1, 1, PIC_ERR_FACTOR},
        {"method 3", false, false, s, r, s, 1, 1, 3, PIC_ERR_INTERPOLATION},
        {"super above 1", false, false, s, r, s, 2.0, 1, RESIZE_SUPER, PIC_ERR_INTERPOLATION},
        {"empty result 0.4", false, false, {10, 4}, {0, 0, 1, 4}, s, 0.4, 1, 1, PIC_ERR_EMPTY_RESULT},
        {"infinite factor clips to destination", false, false, s, r, s, kInf, 1, 1, PIC_OK},
    };
    for (const Case& c : cases) {
        // g_spy is shared by all the cases of the loop, and a count left from an earlier one would
        // hide whether this call reached a kernel.
        g_spy.calls = 0;
        uint8_t dst[64];
        std::memset(dst, 0xCC, sizeof dst);
        const PicStatus st = ResizePicture24(c.nullSrc ? nullptr : px, c.src, 12, c.rc, c.nullDst ? nullptr : dst, 12,
                                             c.dst, c.fx, c.fy, c.method);
        EXPECT_EQ(st, c.want) << c.what;
        // PIC_WARN_NO_OVERLAP belongs here too: though named a warning, it must stop before any
        // kernel call and leave the destination alone.
        if (st != PIC_OK) {
            EXPECT_EQ(g_spy.calls, 0) << c.what;
            for (uint8_t b : dst) {
                ASSERT_EQ(b, 0xCC) << c.what;
            }
        }
    }
}

TEST_F(DriverSpy, FallbackByPictureSize) {
    struct Case {
        int w, h;
        PicRect rc;
        int32_t method;
        int32_t entry;
    };
    // The smaller side of the whole picture decides: 8 still runs Lanczos, 7 and 5 drop to cubic,
    // 3 to linear and 1 to nearest. The region does not count, as the 2 x 2 region inside a 100 x
    // 100 picture shows, because taps may read picture pixels outside the region.
    const Case cases[] = {
        {5, 5, {0, 0, 5, 5}, RESIZE_LANCZOS, 3 * KROW_CUBIC},
        {3, 20, {0, 0, 3, 20}, RESIZE_LANCZOS, 3 * KROW_LINEAR},
        {3, 20, {0, 0, 3, 20}, RESIZE_CUBIC, 3 * KROW_LINEAR},
        {20, 1, {0, 0, 20, 1}, RESIZE_LANCZOS, 3 * KROW_NEAREST_C3},
        {20, 1, {0, 0, 20, 1}, RESIZE_LINEAR, 3 * KROW_NEAREST_C3},
        {100, 100, {10, 10, 2, 2}, RESIZE_LANCZOS, 3 * KROW_LANCZOS},
        {8, 8, {0, 0, 8, 8}, RESIZE_LANCZOS, 3 * KROW_LANCZOS},
        {8, 7, {0, 0, 8, 7}, RESIZE_LANCZOS, 3 * KROW_CUBIC},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run24(c.w, c.h, c.rc, {64, 64}, 2.0, 2.0, c.method), PIC_OK);
        EXPECT_EQ(g_spy.entry, c.entry) << c.w << "x" << c.h << " method " << c.method;
    }
}

TEST_F(DriverSpy, ExtentRule) {
    struct Case {
        int32_t region;
        double f;
        int32_t dst;
        int32_t want;  // -1: empty result
    };
    // The first row multiplies out to just under 15, and plain truncation would lose the last
    // column. A product of 0.6 is raised to one column while 0.4 is refused. 10 * 0.5 = 5 is cut
    // to the 3 columns the destination has. 10 * 1e300 has to be limited while still a double,
    // since converting a value beyond the integer range is undefined in C++.
    const Case cases[] = {
        {11, 15.0 / 11.0, 100, 15},                                     // 14.999999999999998 + 1e-7
        {1, 0.4, 100, -1},          {1, 0.6, 100, 1}, {10, 0.5, 3, 3},  // at most the destination
        {10, 1e300, 7, 7},                                              // compared before conversion
    };
    for (const Case& c : cases) {
        const PicStatus st = Run24(20, 20, {0, 0, c.region, 20}, {c.dst, 20}, c.f, 1.0, RESIZE_NEAREST);
        if (c.want < 0) {
            EXPECT_EQ(st, PIC_ERR_EMPTY_RESULT);
        } else {
            ASSERT_EQ(st, PIC_OK);
            EXPECT_EQ(g_spy.args.dstWidth, c.want) << c.region << " x " << c.f;
        }
    }
    // Clipping: a region past the edge is cut to the picture, and the destination beyond the
    // extent is not the kernel's business.
    ASSERT_EQ(Run24(50, 20, {10, 0, 100, 20}, {200, 20}, 1.0, 1.0, RESIZE_NEAREST), PIC_OK);
    // 50 - 10 = 40 columns remain in the picture, although the region asks for 100 and the
    // destination offers 200.
    EXPECT_EQ(g_spy.args.dstWidth, 40);
}

TEST_F(DriverSpy, NearestTables) {
    // 4 * 0.5 gives two columns, whose centres map back to 0.5 / 0.5 = 1 and 1.5 / 0.5 = 3.
    // Offsets count from the region's left edge, so its x of 2 does not appear in them.
    ASSERT_EQ(Run24(8, 8, {2, 0, 4, 8}, {10, 10}, 0.5, 1.0, RESIZE_NEAREST), PIC_OK);
    EXPECT_EQ(g_spy.cols, (std::vector<int32_t>{3, 9})) << "columns 1 and 3, times the pixel stride";
    // Doubling two columns puts the centres at 0.25, 0.75, 1.25 and 1.75, so each source column is
    // used twice.
    ASSERT_EQ(Run24(8, 8, {0, 0, 2, 8}, {10, 10}, 2.0, 1.0, RESIZE_NEAREST), PIC_OK);
    EXPECT_EQ(g_spy.cols, (std::vector<int32_t>{0, 0, 3, 3}));
    EXPECT_EQ(g_spy.rows[1], 24) << "rows times the step in bytes for 8-bit pictures";
    // Raised extent: the one centre position 0.5 / 0.6 lies past the 1-pixel region at the
    // picture's edge; it stays on the last pixel.
    ASSERT_EQ(Run24(8, 8, {7, 0, 1, 8}, {10, 10}, 0.6, 1.0, RESIZE_NEAREST), PIC_OK);
    EXPECT_EQ(g_spy.cols, (std::vector<int32_t>{0}));
    // Against the exact centre model on odd sizes.
    for (auto [n, m] : {std::pair{13, 5}, std::pair{7, 19}, std::pair{720, 352}, std::pair{9, 9}}) {
        ASSERT_EQ(Run24(n, 4, {0, 0, n, 4}, {m, 4}, double(m) / n, 1.0, RESIZE_NEAREST), PIC_OK);
        ASSERT_EQ(g_spy.cols.size(), size_t(m));
        for (int i = 0; i < m; ++i) {
            // The model returns a pixel index, and the table holds element offsets, hence the
            // factor 3.
            ASSERT_EQ(g_spy.cols[i], 3 * rmodel::NearestIndex(i, n, m)) << n << "->" << m << " i " << i;
        }
    }
}

TEST_F(DriverSpy, LinearTables) {
    // A 2-pixel region at the picture's right edge, doubled: steps of 1/3.
    ASSERT_EQ(Run24(5, 5, {3, 0, 2, 5}, {10, 10}, 2.0, 1.0, RESIZE_LINEAR), PIC_OK);
    // All four positions share the pair of columns 0 and 1 of the region. The last position is
    // exactly column 1, which has no right neighbour in the picture, so its pair moves left and
    // the whole weight goes to the right pixel.
    EXPECT_EQ(g_spy.cols, (std::vector<int32_t>{0, 0, 0, 0}));
    // In units of 1/16384, the right weight is cut and the left takes the rest, so each pair sums
    // to 16384: for 1/3, 16384 / 3 = 5461.33 gives 5461 and 10923; for 2/3, 10922 and 5462.
    EXPECT_EQ(g_spy.colW16, (std::vector<uint16_t>{16384, 0, 10923, 5461, 5462, 10922, 0, 16384}));
    // The last row of the picture: the pair moves up with the full weight on the lower row.
    EXPECT_EQ(g_spy.rows.back(), 3 * 5 * 3);
    // The one weight stored per row belongs to the lower row of the pair. Here that is row 4,
    // reached from row 3 at byte offset 3 * 15 = 45.
    EXPECT_EQ(g_spy.rowW16.back(), 16384);
}

TEST_F(DriverSpy, CubicTablesAtTheEdges) {
    ASSERT_EQ(Run24(4, 4, {0, 0, 4, 4}, {8, 8}, 2.0, 2.0, RESIZE_CUBIC), PIC_OK);
    // Four columns hold just one group of four taps, so each output column has the same base,
    // column 1 at offset 3, with one tap to its left and two to its right.
    EXPECT_EQ(g_spy.cols, std::vector<int32_t>(8, 3));
    ASSERT_EQ(g_spy.colF.size(), 8u);
    EXPECT_EQ(g_spy.colF.front(), -1.0f);
    EXPECT_EQ(g_spy.colF.back(), 2.0f);
    for (int i = 0; i < 8; ++i) {
        // The stored value is the position minus the base column. Eight outputs across four
        // columns are 3/7 apart, so it runs from 0 - 1 = -1 to 3 - 1 = 2 instead of staying
        // between 0 and 1 as it would around a freely moving base.
        EXPECT_NEAR(g_spy.colF[i], i * 3.0 / 7.0 - 1.0, 1e-6) << i;
    }
}

TEST_F(DriverSpy, LanczosArgumentsAndFirstRow) {
    ASSERT_EQ(Run24(30, 20, {4, 3, 20, 10}, {64, 64}, 1.5, 0.5, RESIZE_LANCZOS), PIC_OK);
    // The kernel is told how far the picture reaches from the region's origin, not how large the
    // region is: 30 - 4 = 26 columns and 20 - 3 = 17 rows. The extents are 20 * 1.5 = 30 and 10 *
    // 0.5 = 5.
    const ResizeKernelArgs& a = g_spy.args;
    EXPECT_EQ(a.roiX, 4);
    EXPECT_EQ(a.roiY, 3);
    EXPECT_EQ(a.colsRight, 26);
    EXPECT_EQ(a.rowsBelow, 17);
    EXPECT_EQ(a.verticalEnlarge, 0);
    EXPECT_EQ(a.dstWidth, 30);
    EXPECT_EQ(a.dstHeight, 5);
    EXPECT_EQ(g_spy.rows[0], 0);
    // Six weights for each of the 5 output rows.
    EXPECT_EQ(g_spy.rowF.size(), 30u);
    // Three rows of 30 * 3 = 90 bytes, then four pixels of 3 bytes.
    EXPECT_EQ(a.pSrcRoi, m_src.data() + 3 * 90 + 4 * 3);
    ASSERT_EQ(Run24(30, 20, {0, 0, 30, 20}, {64, 64}, 1.0, 1.0, RESIZE_LANCZOS), PIC_OK);
    // A factor of exactly 1 counts as enlarging; the flag was 0 for 0.5 above.
    EXPECT_EQ(g_spy.args.verticalEnlarge, 1);
}

// Allocation failure at every position: -9, the destination untouched, nothing leaked (LSan).
int g_failAt = -1;
int g_allocCount = 0;
// g_failAt counts requests from 0, and -1 matches none. Requests after the failing one succeed
// again, so the driver has to notice the single null and give back the blocks it already holds.
void* FailNth(size_t n) {
    return g_allocCount++ == g_failAt ? nullptr : std::malloc(n);
}

TEST(ResizeDriver, AllocationFailureAtEveryBlock) {
    const auto src = rtest::MakePicture(16, 16, 4, 64, 3);
    for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS, RESIZE_SUPER}) {
        g_failAt = -1;
        g_allocCount = 0;
        const AlignedHeapHooks hooks{&FailNth, &std::free};
        SetAlignedHeapHooks(&hooks);
        std::vector<uint8_t> dst(40 * 40 * 4, 0xCC);
        // Area averaging refuses factors above 1, so it gets a shrinking factor while the others
        // enlarge 16 to 24.
        const double f = method == RESIZE_SUPER ? 0.5 : 1.5;
        ASSERT_EQ(ResizePicture32(src.data(), {16, 16}, 64, {0, 0, 16, 16}, dst.data(), 160, {40, 40}, f, f, method),
                  PIC_OK);
        // The first run, with no failure, tells how many blocks this method asks for. The loop
        // below then fails each one in turn, so a block added to the driver later is covered
        // without changing the test.
        const int blocks = g_allocCount;
        EXPECT_GE(blocks, 1);
        for (int k = 0; k < blocks; ++k) {
            g_failAt = k;
            // The count must restart for each run, or request k would already lie behind it and
            // nothing would fail.
            g_allocCount = 0;
            std::vector<uint8_t> d(40 * 40 * 4, 0xCC);
            EXPECT_EQ(ResizePicture32(src.data(), {16, 16}, 64, {0, 0, 16, 16}, d.data(), 160, {40, 40}, f, f, method),
                      PIC_ERR_NO_MEMORY)
                << "method " << method << " block " << k;
            // The whole buffer must still hold the marker, so the driver has to obtain all its
            // blocks before it writes the first pixel.
            for (uint8_t b : d) {
                ASSERT_EQ(b, 0xCC);
            }
        }
        SetAlignedHeapHooks(nullptr);
    }
}

// ---- Pixels against the reference models ----

struct Geometry {
    int w, h;    // source picture
    PicRect rc;  // region
    int mw, mh;  // extent (factor = m / region size)
};

// Runs one 8-bit resize (bpp 3 or 4, pixel stride = bpp) through the public entries.
std::vector<uint8_t> Resize8(const std::vector<uint8_t>& src, const Geometry& g, int bpp, int32_t method,
                             bool bottomUp = false) {
    // Rows are padded to a multiple of 4: 19 pixels of 3 bytes are 57 bytes and take 60. Callers
    // must build the source with this same step.
    const int srcStep = (g.w * bpp + 3) & ~3;
    // Eight spare bytes per row keep the 0xCC marker, so a write beyond the extent is seen.
    const int dstStep = g.mw * bpp + 8;
    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * g.mh, 0xCC);
    const double fx = double(g.mw) / g.rc.width;
    const double fy = double(g.mh) / g.rc.height;
    const uint8_t* s = src.data();
    int32_t step = srcStep;
    // The caller must pass rows already reversed by FlipRows. The pointer then names the last
    // stored row, which is the picture's top row, and the negative step walks back through the
    // buffer.
    if (bottomUp) {
        s += static_cast<size_t>(srcStep) * (g.h - 1);  // the same picture stored upside down
        step = -srcStep;
    }
    const PicStatus st =
        bpp == 3 ? ResizePicture24(s, {g.w, g.h}, step, g.rc, dst.data(), dstStep, {g.mw, g.mh}, fx, fy, method)
                 : ResizePicture32(s, {g.w, g.h}, step, g.rc, dst.data(), dstStep, {g.mw, g.mh}, fx, fy, method);
    EXPECT_EQ(st, PIC_OK);
    return dst;
}

// Flips rows: the bottom-up storage of a top-down picture.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& p, int h, int step) {
    std::vector<uint8_t> f(p.size());
    for (int y = 0; y < h; ++y) {
        std::memcpy(&f[static_cast<size_t>(y) * step], &p[static_cast<size_t>(h - 1 - y) * step], step);
    }
    return f;
}

// Both sides of each picture are at least 9 pixels, so a request for Lanczos or cubic is not
// lowered to a simpler method. A picture with a side below 8 would compare cubic output with the
// Lanczos model. No region reaches past its picture, so the full extent mw x mh is always written.
const Geometry kGeometries[] = {
    {16, 12, {0, 0, 16, 12}, 33, 25},   // enlarge, odd extents
    {40, 30, {0, 0, 40, 30}, 13, 11},   // shrink by about 3
    {19, 9, {0, 0, 19, 9}, 7, 23},      // shrink one way, enlarge the other
    {31, 27, {3, 5, 20, 15}, 39, 8},    // interior region: taps reach outside it
    {24, 20, {14, 12, 10, 8}, 21, 17},  // region at the bottom-right edge
    {9, 9, {0, 0, 9, 9}, 9, 9},         // factor 1
    {64, 48, {0, 0, 64, 48}, 7, 5},     // shrink by more than 6
    {20, 12, {0, 11, 20, 1}, 31, 3},    // one row, the picture's last: every row below replicates it
    {20, 12, {1, 10, 18, 2}, 25, 5},    // two rows left below, one column left of the region
    {20, 12, {2, 1, 15, 9}, 11, 13},    // one row above the region
    {24, 20, {19, 3, 5, 14}, 9, 4},     // five columns left to the right edge
};

void ExpectNearModel(rmodel::Method m, int32_t method, int tol) {
    for (const Geometry& g : kGeometries) {
        for (int bpp : {3, 4}) {
            const int srcStep = (g.w * bpp + 3) & ~3;
            const auto src = rtest::MakePicture(g.w, g.h, bpp, srcStep, 11);
            const auto dst = Resize8(src, g, bpp, method);
            const int dstStep = g.mw * bpp + 8;
            auto get = [&](int64_t x, int64_t y, int c) { return double(src[y * srcStep + x * bpp + c]); };
            // The largest difference is kept and checked once per picture, so a bad kernel gives
            // one message per geometry rather than one per pixel.
            int worst = 0;
            for (int y = 0; y < g.mh; ++y) {
                for (int x = 0; x < g.mw; ++x) {
                    for (int c = 0; c < bpp; ++c) {
                        double v = rmodel::Model(m, get, c, g.rc.x, g.rc.y, g.rc.width, g.rc.height, g.w, g.h, g.mw,
                                                 g.mh, x, y);
                        // Cubic and Lanczos have negative weights, and the model returns their
                        // overshoot as it is, so it is limited to the 8-bit range before the
                        // comparison.
                        v = v < 0 ? 0 : v > 255 ? 255 : v;
                        const int d = std::abs(int(dst[y * dstStep + x * bpp + c]) - int(std::lround(v)));
                        worst = std::max(worst, d);
                    }
                }
                for (int k = g.mw * bpp; k < dstStep; ++k) {
                    ASSERT_EQ(dst[y * dstStep + k], 0xCC) << "beyond the extent";
                }
            }
            EXPECT_LE(worst, tol) << g.w << "x" << g.h << " -> " << g.mw << "x" << g.mh << " bpp " << bpp;
            // A bottom-up picture gives the same pixels.
            if (g.rc.y == 0 && g.rc.height == g.h) {
                const auto flipped = FlipRows(src, g.h, srcStep);
                // The marker bytes are compared as well; both runs start from 0xCC, so whole
                // buffers can be tested for equality.
                EXPECT_EQ(Resize8(flipped, g, bpp, method, true), dst) << "bottom-up";
            }
        }
    }
}

// Linear: weight truncation < 1/64, horizontal rounding 1/128, final rounding: within 1.
TEST(ResizeModel, LinearWithinOneOfTheModel) {
    ExpectNearModel(rmodel::kLinear, RESIZE_LINEAR, 1);
}
// Cubic: float rows and the single-precision vertical coefficient: within 1.
TEST(ResizeModel, CubicWithinOneOfTheModel) {
    ExpectNearModel(rmodel::kCubic, RESIZE_CUBIC, 1);
}
// Lanczos: the table's interpolation error is at most about 0.2 levels: within 1.
TEST(ResizeModel, LanczosWithinOneOfTheModel) {
    ExpectNearModel(rmodel::kLanczos, RESIZE_LANCZOS, 1);
}

TEST(ResizeModel, HandComputedFixtures) {
    // Linear, 2 x 2 -> 3 x 3 (3-byte pixels, all channels alike): Q14 pairs (16384, 0), (8192,
    // 8192) and, on the last column and row, (0, 16384) on the pair moved up by one.
    const uint8_t lin[2 * 6] = {0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF};
    // The middle row and column are averages. The centre is (0 + 64 + 128 + 255) / 4 = 111.75,
    // stored as 0x70 = 112. The right middle is (64 + 255) / 2 = 159.5, rounded up to 0xA0 = 160.
    // Rounding after each pass instead of carrying fractions could change such values.
    const uint8_t linWant[9] = {0x00, 0x20, 0x40, 0x40, 0x70, 0xA0, 0x80, 0xC0, 0xFF};
    uint8_t out[27];
    ASSERT_EQ(ResizePicture24(lin, {2, 2}, 6, {0, 0, 2, 2}, out, 9, {3, 3}, 1.5, 1.5, RESIZE_LINEAR), PIC_OK);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[3 * i], linWant[i]) << i;
        EXPECT_EQ(out[3 * i + 2], linWant[i]) << i;
    }
    // Nearest, 3 x 3 -> 2 x 2 samples pixel centres 0.75 and 2.25: columns and rows 0 and 2.
    uint8_t nn[36];
    for (int i = 0; i < 36; ++i) {
        // The high digit is the pixel number and the low digit the channel, so 0x62 is channel 2
        // of pixel 6. A wrong pixel and a swapped channel can be told apart in the output.
        nn[i] = static_cast<uint8_t>(0x10 * (i / 4) + i % 4);
    }
    uint8_t nOut[16];
    ASSERT_EQ(ResizePicture32(nn, {3, 3}, 12, {0, 0, 3, 3}, nOut, 8, {2, 2}, 2.0 / 3, 2.0 / 3, RESIZE_NEAREST), PIC_OK);
    const uint8_t nWant[16] = {0x00, 0x01, 0x02, 0x03, 0x20, 0x21, 0x22, 0x23,
                               0x60, 0x61, 0x62, 0x63, 0x80, 0x81, 0x82, 0x83};
    EXPECT_EQ(std::memcmp(nOut, nWant, 16), 0);
}

TEST(ResizeModel, TapsOutsideTheirBandNeverReachTheOutput) {
    // Two pictures that agree on the band the region's taps may reach (two pixels left and above,
    // three right and below) and differ everywhere else give the same output.
    const int w = 40, h = 30;
    const PicRect rc{10, 8, 12, 10};
    auto a = rtest::MakePicture(w, h, 4, w * 4, 1);
    auto b = a;
    const auto noise = rtest::Noise(b.size(), 99);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The band follows the widest kernel, Lanczos with six taps: the pixel itself, two
            // before it and three after. For the region's last column, 21, the taps end at column
            // 24, and the condition x < 10 + 12 + 3 = 25 admits just that.
            const bool band = x >= rc.x - 2 && x < rc.x + rc.width + 3 && y >= rc.y - 2 && y < rc.y + rc.height + 3;
            if (!band) {
                std::memcpy(&b[(y * w + x) * 4], &noise[(y * w + x) * 4], 4);
            }
        }
    }
    for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
        // The three extents enlarge the 12 x 10 region, shrink it and keep its size. Shrinking
        // must not widen the reach of these four methods, unlike area averaging, which is left out
        // of the list.
        for (auto [mw, mh] : {std::pair{29, 23}, std::pair{5, 3}, std::pair{12, 10}}) {
            const Geometry g{w, h, rc, mw, mh};
            EXPECT_EQ(Resize8(a, g, 4, method), Resize8(b, g, 4, method)) << method << " to " << mw << "x" << mh;
        }
    }
}

TEST(ResizeModel, NoReadOutsideThePicture) {
    // The picture ends at a page that faults (or, bottom-up, begins after one).
    for (const Geometry& g : kGeometries) {
        for (int bpp : {3, 4}) {
            // No padding here: the picture's last byte is the buffer's last byte, so reading even
            // one byte too far hits the guard page. With padded rows a short overrun could stay
            // inside the padding.
            const int step = g.w * bpp;
            const auto ref = rtest::MakePicture(g.w, g.h, bpp, step, 3);
            for (bool bottomUp : {false, true}) {
                // The flag moves the guard page to the front, because a bottom-up walk ends at the
                // lowest address and would overrun there.
                rtest::GuardedBuffer buf(ref.size(), bottomUp);
                for (int y = 0; y < g.h; ++y) {
                    const int at = bottomUp ? g.h - 1 - y : y;
                    std::memcpy(buf.data() + static_cast<size_t>(at) * step, &ref[static_cast<size_t>(y) * step], step);
                }
                const uint8_t* s = bottomUp ? buf.data() + static_cast<size_t>(step) * (g.h - 1) : buf.data();
                for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS, RESIZE_SUPER}) {
                    const double fx = double(g.mw) / g.rc.width;
                    const double fy = double(g.mh) / g.rc.height;
                    // Area averaging answers a factor above 1 with PIC_ERR_INTERPOLATION, so those
                    // geometries cannot expect PIC_OK.
                    if (method == RESIZE_SUPER && (fx > 1.0 || fy > 1.0)) {
                        continue;
                    }
                    std::vector<uint8_t> dst(static_cast<size_t>(g.mw) * bpp * g.mh);
                    const int32_t st = bottomUp ? -step : step;
                    const PicStatus r = bpp == 3 ? ResizePicture24(s, {g.w, g.h}, st, g.rc, dst.data(), g.mw * bpp,
                                                                   {g.mw, g.mh}, fx, fy, method)
                                                 : ResizePicture32(s, {g.w, g.h}, st, g.rc, dst.data(), g.mw * bpp,
                                                                   {g.mw, g.mh}, fx, fy, method);
                    EXPECT_EQ(r, PIC_OK);
                }
            }
        }
    }
}

TEST(ResizeModel, NearestIsBitExactWithTheCentreModel) {
    for (const Geometry& g : kGeometries) {
        for (int bpp : {3, 4}) {
            const int srcStep = (g.w * bpp + 3) & ~3;
            const auto src = rtest::MakePicture(g.w, g.h, bpp, srcStep, 5);
            const auto dst = Resize8(src, g, bpp, RESIZE_NEAREST);
            const int dstStep = g.mw * bpp + 8;
            for (int y = 0; y < g.mh; ++y) {
                // The model works inside the region, so the region's origin is added to get
                // picture coordinates.
                const int64_t sy = g.rc.y + rmodel::NearestIndex(y, g.rc.height, g.mh);
                for (int x = 0; x < g.mw; ++x) {
                    const int64_t sx = g.rc.x + rmodel::NearestIndex(x, g.rc.width, g.mw);
                    // Nearest only copies, so whole pixels must match with no tolerance.
                    ASSERT_EQ(std::memcmp(&dst[y * dstStep + x * bpp], &src[sy * srcStep + sx * bpp], bpp), 0)
                        << g.w << "x" << g.h << " (" << x << "," << y << ")";
                }
            }
            if (g.rc.y == 0 && g.rc.height == g.h) {
                EXPECT_EQ(Resize8(FlipRows(src, g.h, srcStep), g, bpp, RESIZE_NEAREST, true), dst);
            }
        }
    }
}

TEST(ResizeModel, PropertiesOfEveryMethod) {
    for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
        // Constant pictures stay constant.
        for (uint8_t v : {0, 1, 128, 254, 255}) {
            // The weights of each position must sum to one, also where taps are replicated at an
            // edge. A slight shortfall would turn 255 into 254, and a slight excess would lift
            // smaller values. The region lies inside the picture and is enlarged across and shrunk
            // down, so both directions are tried.
            const Geometry g{23, 17, {2, 3, 19, 13}, 41, 6};
            std::vector<uint8_t> src(24 * 4 * 17, v);
            const auto dst = Resize8(src, g, 4, method);
            for (int y = 0; y < g.mh; ++y) {
                for (int x = 0; x < g.mw * 4; ++x) {
                    ASSERT_EQ(dst[y * (g.mw * 4 + 8) + x], v) << "method " << method;
                }
            }
        }
        // Factor 1 is the identity.
        const Geometry g{21, 15, {0, 0, 21, 15}, 21, 15};
        const int step = (21 * 3 + 3) & ~3;
        const auto src = rtest::MakePicture(21, 15, 3, step, 9);
        const auto dst = Resize8(src, g, 3, method);
        // Source rows are 64 bytes apart and destination rows 21 * 3 + 8 = 71, so the 63 pixel
        // bytes are compared row by row.
        for (int y = 0; y < 15; ++y) {
            ASSERT_EQ(std::memcmp(&dst[y * (21 * 3 + 8)], &src[y * step], 21 * 3), 0) << "method " << method;
        }
    }
}

TEST(ResizeModel, CubicReproducesQuadraticRamps) {
    // v(x, y) = qx(x) + qy(y), integer-valued at the samples: the Lagrange cubic reproduces it
    // exactly up to rounding, at the edges too (a Keys-type kernel would not).
    const int w = 12, h = 10, mw = 29, mh = 17;
    auto qx = [](double x) { return x * x + 2.0 * x + 3.0; };
    auto qy = [](double y) { return y * y; };
    const int step = w * 4;
    std::vector<uint8_t> src(step * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The largest sample is 146 + 81 = 227, at x = 11 and y = 9, so nothing is clamped
                // and the values stay a true quadratic.
                src[y * step + x * 4 + c] = static_cast<uint8_t>(qx(x) + qy(y));
            }
        }
    }
    const Geometry g{w, h, {0, 0, w, h}, mw, mh};
    const auto dst = Resize8(src, g, 4, RESIZE_CUBIC);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            // Output corners lie on source corners, so column 28 maps to 28 * 11 / 28 = 11. The
            // allowed 0.5 is the final rounding alone; hardly anything is left for an error in the
            // weights.
            const double want = qx(x * double(w - 1) / (mw - 1)) + qy(y * double(h - 1) / (mh - 1));
            for (int c = 0; c < 4; ++c) {
                ASSERT_LE(std::abs(dst[y * (mw * 4 + 8) + x * 4 + c] - want), 0.5 + 1e-6) << x << "," << y;
            }
        }
    }
}

TEST(ResizeModel, LanczosClampsSharpEdges) {
    // Black to white: the negative lobes overshoot and are stored as 0 and 255.
    const int w = 16, h = 8;
    std::vector<uint8_t> src(w * 3 * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::memset(&src[y * w * 3 + x * 3], x < 8 ? 0 : 255, 3);
        }
    }
    // The height stays at 8, so the rows pass through unchanged and the effect is purely
    // horizontal. One row is then enough to check.
    const Geometry g{w, h, {0, 0, w, h}, 37, 8};
    const auto dst = Resize8(src, g, 3, RESIZE_LANCZOS);
    auto get = [&](int64_t x, int64_t y, int c) { return double(src[y * w * 3 + x * 3 + c]); };
    bool over = false, under = false;
    for (int x = 0; x < 37; ++x) {
        const double v = rmodel::Model(rmodel::kLanczos, get, 0, 0, 0, w, h, w, h, 37, 8, x, 3);
        const uint8_t got = dst[3 * (37 * 3 + 8) + x * 3];
        // Half a level beyond the range even a rounded result would lie outside 0 to 255, so the
        // stored value can only come from clamping. Without it, 256 would wrap to 0 in a byte.
        if (v > 255.5) {
            over = true;
            EXPECT_EQ(got, 255);
        }
        if (v < -0.5) {
            under = true;
            EXPECT_EQ(got, 0);
        }
    }
    // Without this the loop could pass having tested nothing, if the model never left the range.
    EXPECT_TRUE(over && under);
}

TEST(ResizeModel, StrideFourWithThreeChannelsKeepsTheFourthElement) {
    // The three-of-four form only a direct call of the driver reaches: pixel stride 4, channels 3.
    const int w = 12, h = 10;
    const auto src = rtest::MakePicture(w, h, 4, w * 4, 21);
    for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
        std::vector<uint8_t> dst(23 * 4 * 19, 0xCC);
        ASSERT_EQ(ResizeDriver(src.data(), {w, h}, w * 4, {0, 0, w, h}, dst.data(), 23 * 4, {23, 19}, 23.0 / w,
                               19.0 / h, 0, 0, 4, 3, ELEM_8U, 0, method, 1),
                  PIC_OK);
        // The reference run writes four channels at the same stride, so its first three elements
        // are what the three-channel run must produce. The fourth must keep the marker that dst
        // was filled with.
        std::vector<uint8_t> ref(23 * 4 * 19, 0);
        ASSERT_EQ(ResizeDriver(src.data(), {w, h}, w * 4, {0, 0, w, h}, ref.data(), 23 * 4, {23, 19}, 23.0 / w,
                               19.0 / h, 0, 0, 4, 4, ELEM_8U, 0, method, 1),
                  PIC_OK);
        for (size_t i = 0; i < dst.size(); ++i) {
            ASSERT_EQ(dst[i], i % 4 == 3 ? 0xCC : ref[i]) << "method " << method << " at " << i;
        }
    }
}

// ---- 16-bit, float and planar pictures through the driver ----

template <typename T>
std::vector<T> ResizeTyped(const std::vector<T>& src, int w, int h, int ch, int mw, int mh, int32_t method,
                           int32_t elem) {
    // Rows are packed, and the steps passed below are in bytes, so they carry sizeof(T). The pixel
    // stride counts elements instead, and a single channel passes 0 for it. The whole picture is
    // the region.
    std::vector<T> dst(static_cast<size_t>(mw) * ch * mh);
    const PicStatus st = ResizeDriver(src.data(), {w, h}, int32_t(w * ch * sizeof(T)), {0, 0, w, h}, dst.data(),
                                      int32_t(mw * ch * sizeof(T)), {mw, mh}, double(mw) / w, double(mh) / h, 0, 0,
                                      ch == 1 ? 0 : ch, ch, elem, 0, method, 1);
    EXPECT_EQ(st, PIC_OK);
    return dst;
}

TEST(ResizeTyped, SixteenBitMatchesEightBitBelow255) {
    const int w = 20, h = 14, mw = 31, mh = 9;
    for (int ch : {1, 3, 4}) {
        const auto src8 = rtest::MakePicture(w, h, ch, w * ch, 4);
        std::vector<uint16_t> src16(src8.begin(), src8.end());
        for (int32_t method : {RESIZE_CUBIC, RESIZE_LANCZOS}) {
            const auto d8 = ResizeTyped<uint8_t>(src8, w, h, ch, mw, mh, method, ELEM_8U);
            const auto d16 = ResizeTyped<uint16_t>(src16, w, h, ch, mw, mh, method, ELEM_16U);
            for (size_t i = 0; i < d8.size(); ++i) {
                // Overshoot is cut to 255 in the 8-bit run but kept in the 16-bit run, so where
                // the first shows 255 the second may be larger. Undershoot becomes 0 in both and
                // needs no exception.
                if (d8[i] < 255) {
                    ASSERT_EQ(d16[i], d8[i]) << "channels " << ch << " method " << method << " at " << i;
                } else {
                    ASSERT_GE(d16[i], 255);
                }
            }
        }
        // Nearest copies the same pixels whatever the element type.
        const auto n8 = ResizeTyped<uint8_t>(src8, w, h, ch, mw, mh, RESIZE_NEAREST, ELEM_8U);
        const auto n16 = ResizeTyped<uint16_t>(src16, w, h, ch, mw, mh, RESIZE_NEAREST, ELEM_16U);
        EXPECT_TRUE(std::equal(n8.begin(), n8.end(), n16.begin()));
    }
}

TEST(ResizeTyped, SixteenBitAndFloatAgainstTheModel) {
    const int w = 18, h = 11, mw = 25, mh = 7;
    const std::pair<int32_t, rmodel::Method> methods[] = {
        {RESIZE_LINEAR, rmodel::kLinear}, {RESIZE_CUBIC, rmodel::kCubic}, {RESIZE_LANCZOS, rmodel::kLanczos}};
    for (int ch : {1, 3, 4}) {
        std::vector<uint16_t> s16(w * h * ch);
        std::vector<float> s32(w * h * ch);
        for (size_t i = 0; i < s16.size(); ++i) {
            s16[i] = static_cast<uint16_t>((i * 7919) % 65536);
            // Values run from -50.25 to 49.75, so the float kernels meet negative input and
            // fractions that an integer path would lose.
            s32[i] = static_cast<float>((i * 37) % 101) - 50.25f;
        }
        auto get16 = [&](int64_t x, int64_t y, int c) { return double(s16[(y * w + x) * ch + c]); };
        auto get32 = [&](int64_t x, int64_t y, int c) { return double(s32[(y * w + x) * ch + c]); };
        for (auto [method, m] : methods) {
            const auto d16 = ResizeTyped<uint16_t>(s16, w, h, ch, mw, mh, method, ELEM_16U);
            const auto d32 = ResizeTyped<float>(s32, w, h, ch, mw, mh, method, ELEM_32F);
            for (int y = 0; y < mh; ++y) {
                for (int x = 0; x < mw; ++x) {
                    for (int c = 0; c < ch; ++c) {
                        double v = rmodel::Model(m, get16, c, 0, 0, w, h, w, h, mw, mh, x, y);
                        // Only the 16-bit result is limited. The float result below is compared
                        // with the model as it comes, since float kernels keep overshoot.
                        v = v < 0 ? 0 : v > 65535 ? 65535 : v;
                        // 16-bit tolerances on full-range noise: linear, each Q14 weight is cut by
                        // up to 1/16384, 4 units per pass, plus the roundings; cubic, float rows;
                        // Lanczos, the table's interpolation error (about 5e-5 per weight) on six
                        // taps of up to 65535 per pass, about 20 units a pass.
                        const double tol = method == RESIZE_LINEAR ? 9.0 : method == RESIZE_CUBIC ? 4.0 : 48.0;
                        ASSERT_NEAR(d16[(y * mw + x) * ch + c], v, tol) << method << " channels " << ch;
                        const double f = rmodel::Model(m, get32, c, 0, 0, w, h, w, h, mw, mh, x, y);
                        // With about 5e-5 of table error per weight, six taps of up to 50 add up
                        // to about 0.015 a pass and 0.03 for two passes, which the extra 0.05 for
                        // Lanczos covers.
                        ASSERT_NEAR(d32[(y * mw + x) * ch + c], f, 2e-3 + (method == RESIZE_LANCZOS ? 0.05 : 0.0))
                            << method << " channels " << ch;
                    }
                }
            }
        }
    }
}

TEST(ResizeTyped, SixteenBitAndFloatThreeOfFourKeepTheFourthElement) {
    const int w = 12, h = 10, mw = 17, mh = 6;
    std::vector<uint16_t> s16(w * h * 4);
    std::vector<float> s32(w * h * 4);
    for (size_t i = 0; i < s16.size(); ++i) {
        s16[i] = static_cast<uint16_t>(i * 977);
        s32[i] = static_cast<float>(i % 50) * 0.5f - 7.0f;
    }
    for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
        std::vector<uint16_t> d16(mw * 4 * mh, 0xBEEF);
        // The source values lie between -7 and 17.5, so no blend of them comes near this marker,
        // and an overwritten fourth element is certain to show.
        std::vector<float> d32(mw * 4 * mh, 1234.5f);
        // The steps are bytes: four elements per pixel make 8 bytes in 16 bits and 16 bytes in
        // float.
        ASSERT_EQ(ResizeDriver(s16.data(), {w, h}, w * 8, {0, 0, w, h}, d16.data(), mw * 8, {mw, mh}, double(mw) / w,
                               double(mh) / h, 0, 0, 4, 3, ELEM_16U, 0, method, 1),
                  PIC_OK);
        ASSERT_EQ(ResizeDriver(s32.data(), {w, h}, w * 16, {0, 0, w, h}, d32.data(), mw * 16, {mw, mh}, double(mw) / w,
                               double(mh) / h, 0, 0, 4, 3, ELEM_32F, 0, method, 1),
                  PIC_OK);
        const auto r16 = ResizeTyped<uint16_t>(s16, w, h, 4, mw, mh, method, ELEM_16U);
        const auto r32 = ResizeTyped<float>(s32, w, h, 4, mw, mh, method, ELEM_32F);
        for (size_t i = 0; i < d16.size(); ++i) {
            ASSERT_EQ(d16[i], i % 4 == 3 ? 0xBEEF : r16[i]) << method << " at " << i;
            ASSERT_EQ(d32[i], i % 4 == 3 ? 1234.5f : r32[i]) << method << " at " << i;
        }
    }
}

TEST(ResizeTyped, FloatIdentityInfinityAndNaNFootprint) {
    const int w = 12, h = 12;
    std::vector<float> src(w * h);
    for (int i = 0; i < w * h; ++i) {
        src[i] = -3.5f + 0.25f * i;
    }
    // At factor 1 each position falls on a pixel, so its weight must be exactly 1 and the others
    // exactly 0. A table that is only nearly right there would fail this exact comparison.
    EXPECT_EQ(ResizeTyped<float>(src, w, h, 1, w, h, RESIZE_LANCZOS, ELEM_32F), src);
    src[6 * w + 6] = std::numeric_limits<float>::infinity();
    const auto d = ResizeTyped<float>(src, w, h, 1, w, h, RESIZE_LANCZOS, ELEM_32F);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // An output at x reads columns x - 2 to x + 3, so column 6 is read for x from 3 to 8,
            // and rows behave alike. Multiplying infinity by a zero weight gives NaN, which marks
            // each pixel whose taps touch it, even with no weight. Only the pixel itself has
            // weight 1 and stays infinite.
            const float v = d[y * w + x];
            if (x == 6 && y == 6) {
                EXPECT_TRUE(std::isinf(v));
            } else if (x >= 3 && x <= 8 && y >= 3 && y <= 8) {
                EXPECT_TRUE(std::isnan(v)) << x << "," << y;  // 0 x infinity, three before, two after
            } else {
                EXPECT_EQ(v, src[y * w + x]) << x << "," << y;
            }
        }
    }
}

TEST(ResizeTyped, SixteenBitExtremesAndSteps) {
    const int w = 16, h = 9;
    std::vector<uint16_t> flat(w * h, 65535);
    for (int32_t method : {RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
        // The two ends of the range show lost or excess weight at once: 65535 has to come back
        // whole, without wrapping to a small number or falling one short.
        for (uint16_t v : {uint16_t{0}, uint16_t{65535}}) {
            std::fill(flat.begin(), flat.end(), v);
            for (uint16_t got : ResizeTyped<uint16_t>(flat, w, h, 4 / 4, 37, 5, method, ELEM_16U)) {
                ASSERT_EQ(got, v);
            }
        }
    }
    // A step 0 -> 65535 enlarged: clamped in 16 bits, over- and undershoot kept in float.
    std::vector<uint16_t> s16(w * h);
    std::vector<float> s32(w * h);
    for (int i = 0; i < w * h; ++i) {
        s16[i] = (i % w) < 8 ? 0 : 65535;
        s32[i] = s16[i];
    }
    const auto d16 = ResizeTyped<uint16_t>(s16, w, h, 1, 41, h, RESIZE_LANCZOS, ELEM_16U);
    // The float run serves as the unclamped reference: it has the same sizes and samples, so it
    // shows where the 16-bit run had to clamp.
    const auto d32 = ResizeTyped<float>(s32, w, h, 1, 41, h, RESIZE_LANCZOS, ELEM_32F);
    const float hi = *std::max_element(d32.begin(), d32.end());
    const float lo = *std::min_element(d32.begin(), d32.end());
    // Both overshoot and undershoot must occur, or the loop below would check nothing.
    EXPECT_GT(hi, 65535.0f);
    EXPECT_LT(lo, 0.0f);
    for (size_t i = 0; i < d16.size(); ++i) {
        if (d32[i] > 65535.0f) {
            // Clamped, not wrapped: 65600 stored in 16 bits without a limit would come out as 64.
            EXPECT_EQ(d16[i], 65535);
        }
        if (d32[i] < 0.0f) {
            EXPECT_EQ(d16[i], 0);
        }
    }
}

TEST(ResizeTyped, PlanarEqualsEachPlaneAsOneChannel) {
    const int w = 14, h = 10, mw = 9, mh = 23;
    for (int planes : {3, 4}) {
        std::vector<std::vector<uint8_t>> src, dst, ref;
        // In planar form the driver takes arrays of plane pointers in place of pixel pointers, the
        // channel argument is the number of planes, and the pixel stride is 0.
        const void* sp[4] = {};
        void* dp[4] = {};
        for (int i = 0; i < planes; ++i) {
            // Each plane gets its own seed, so output written to the wrong plane does not match.
            src.push_back(rtest::MakePicture(w, h, 1, w, 30 + i));
            dst.emplace_back(mw * mh, 0);
        }
        for (int i = 0; i < planes; ++i) {
            sp[i] = src[i].data();
            dp[i] = dst[i].data();
        }
        for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
            ASSERT_EQ(ResizeDriver(sp, {w, h}, w, {0, 0, w, h}, dp, mw, {mw, mh}, double(mw) / w, double(mh) / h, 0, 0,
                                   0, planes, ELEM_8U, 1, method, 1),
                      PIC_OK);
            for (int i = 0; i < planes; ++i) {
                EXPECT_EQ(dst[i], ResizeTyped<uint8_t>(src[i], w, h, 1, mw, mh, method, ELEM_8U)) << "plane " << i;
            }
        }
        // Only the last pointer is cleared, so a check that looks at the array itself or at the
        // first plane alone would miss it. This is done after the comparisons, which need all the
        // planes.
        dp[planes - 1] = nullptr;
        EXPECT_EQ(ResizeDriver(sp, {w, h}, w, {0, 0, w, h}, dp, mw, {mw, mh}, 0.5, 0.5, 0, 0, 0, planes, ELEM_8U, 1,
                               RESIZE_LINEAR, 1),
                  PIC_ERR_NULL_PTR);
    }
}

TEST(ResizeTyped, UnknownElementTypeAndLayoutAreRefused) {
    uint8_t px[64] = {};
    uint8_t dst[64] = {};
    // Kernel entries leave room for three element types, 0 to 2, so type 3 would run on into the
    // next kernel row if it were accepted.
    EXPECT_EQ(ResizeDriver(px, {4, 4}, 4, {0, 0, 4, 4}, dst, 4, {4, 4}, 1.0, 1.0, 0, 0, 1, 1, 3, 0, RESIZE_LINEAR, 1),
              PIC_ERR_SIZE);
    // A pixel stride narrower than the channels would write past every destination pixel.
    for (auto [stride, channels] : {std::pair{2, 3}, std::pair{3, 4}, std::pair{5, 3}, std::pair{4, 2}}) {
        // The first two pairs are narrower than their channels. 5/3 and 4/2 are wide enough and
        // are refused all the same, so a stride that merely fits is not sufficient; 4/3, used in
        // the tests above, is accepted.
        EXPECT_EQ(ResizeDriver(px, {4, 4}, 16, {0, 0, 4, 4}, dst, 16, {4, 4}, 1.0, 1.0, 0, 0, stride, channels, ELEM_8U,
                               0, RESIZE_NEAREST, 1),
                  PIC_ERR_SIZE)
            << stride << "/" << channels;
    }
}

TEST(ResizeTyped, StepFormOfTheFactors) {
    // Factors as source distances: 0.5 doubles, and the extent is (region - 1) / 0.5 + 1.
    const int w = 10, h = 6;
    const auto src = rtest::MakePicture(w, h, 3, w * 3, 2);
    // The buffers hold exactly the expected extent, (10 - 1) / 0.5 + 1 = 19 columns and (6 - 1) /
    // 0.5 + 1 = 11 rows. The 50 x 50 destination passed below is only an upper limit.
    std::vector<uint8_t> a(19 * 3 * 11), b(19 * 3 * 11);
    ASSERT_EQ(ResizeDriver(src.data(), {w, h}, w * 3, {0, 0, w, h}, a.data(), 19 * 3, {50, 50}, 0.5, 0.5, 0, 0, 3, 3,
                           ELEM_8U, 0, RESIZE_CUBIC, 0),
              PIC_OK);
    // The same positions as the scale factor 19/10 in the corner-aligned walk.
    ASSERT_EQ(ResizeDriver(src.data(), {w, h}, w * 3, {0, 0, w, h}, b.data(), 19 * 3, {19, 11}, 1.9, 11.0 / 6.0, 0, 0,
                           3, 3, ELEM_8U, 0, RESIZE_CUBIC, 1),
              PIC_OK);
    EXPECT_EQ(a, b);
}

TEST(ResizeDispatch, TheSystemRunsTheGenericBuild) {
    EXPECT_EQ(g_primitiveDispatch.pfnResizePicture24[CPU_LEVEL_GENERIC], &ResizePicture24Generic);
    EXPECT_EQ(g_primitiveDispatch.pfnResizePicture32[CPU_LEVEL_GENERIC], &ResizePicture32Generic);
    // The table slots alone do not tell which level is in use, so the level is pinned as well.
    EXPECT_EQ(g_nCpuLevel, CPU_LEVEL_GENERIC);
}

TEST(ResizeEntries, SuperSamplingRouting) {
    // 4x2 C3 picture averaged 2x2 -> 2x1.
    const uint8_t src[24] = {1, 1, 1, 2, 2, 2, 9, 9, 9, 10, 10, 10, 3, 3, 3, 4, 4, 4, 11, 11, 11, 12, 12, 12};
    uint8_t dst[6] = {};
    ASSERT_EQ(ResizePicture24(src, {4, 2}, 12, {0, 0, 4, 2}, dst, 6, {2, 1}, 0.5, 0.5, RESIZE_SUPER), PIC_OK);
    EXPECT_EQ(dst[0], 3);   // 10 / 4 + 0.5
    EXPECT_EQ(dst[3], 11);  // 42 / 4 + 0.5
    uint8_t d2[12] = {};
    // With a vertical factor of 1 each output row averages its own source row only, in pairs of
    // columns. d2[6] is the first pixel of the second row.
    ASSERT_EQ(ResizePicture24(src, {4, 2}, 12, {0, 0, 4, 2}, d2, 6, {2, 2}, 0.5, 1.0, RESIZE_SUPER), PIC_OK);
    EXPECT_EQ(d2[0], 2);  // (1 + 2) / 2 + 0.5
    EXPECT_EQ(d2[6], 4);  // (3 + 4) / 2 + 0.5
    // Never lowered for small pictures: a 1x1 source at 1.0 is averaged.
    const uint8_t one[4] = {7, 8, 9, 10};
    uint8_t o[4] = {};
    // With the other methods a side of one pixel leads to nearest; here the averaging path itself
    // must return the pixel unchanged.
    EXPECT_EQ(ResizePicture32(one, {1, 1}, 4, {0, 0, 1, 1}, o, 4, {1, 1}, 1.0, 1.0, RESIZE_SUPER), PIC_OK);
    EXPECT_EQ(std::memcmp(one, o, 4), 0);
    // One factor above 1 is enough for the refusal, even though the other is exactly 1.
    EXPECT_EQ(ResizePicture32(one, {1, 1}, 4, {0, 0, 1, 1}, o, 4, {2, 2}, 2.0, 1.0, RESIZE_SUPER),
              PIC_ERR_INTERPOLATION);
}

}  // namespace
