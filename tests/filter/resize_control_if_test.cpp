// IQDXPBControl::Resize of the module, against the picture primitives called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/com_host.h"
#include "include/qdxpb.h"
#include "picture/resize_dispatch.h"

namespace {

// SetUp goes through the module's class factory, so a test drives Resize as a client of the module
// does, while the expected pixels come from calls that bypass the control.
class ControlResize : public ::testing::Test {
protected:
    void SetUp() override {
        IClassFactory* pFactory = nullptr;
        ASSERT_EQ(host::GetClassObjectFromModule(QDXPB_TEST_MODULE, CLSID_QDXPB_SF, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&pFactory)),
                  S_OK);
        ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IQDXPBControl, reinterpret_cast<void**>(&m_pControl)), S_OK);
        // The control carries its own reference, so the factory can go at once.
        pFactory->Release();
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when no control may have been
        // created.
        if (m_pControl != nullptr) {
            m_pControl->Release();
        }
    }
    IQDXPBControl* m_pControl = nullptr;
};

// The pattern is deterministic, and the shifted term keeps it from being a plain ramp: byte 8 is
// 296 ^ 1 = 297, stored as 41, not 40.
std::vector<uint8_t> Picture(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    }
    return p;
}

TEST_F(ControlResize, QualityCodesReachTheirMethods) {
    // 30 x 20 four-byte pixels to 17 x 9, default steps (120 and 68 bytes).
    auto src = Picture(120 * 20);
    struct Case {
        BYTE code;
        int32_t method;
    };
    for (const Case& c :
         {Case{1, RESIZE_NEAREST}, Case{2, RESIZE_CUBIC}, Case{3, RESIZE_LANCZOS}, Case{8, RESIZE_SUPER}}) {
        std::vector<uint8_t> viaModule(68 * 9, 0), direct(68 * 9, 0);
        ASSERT_EQ(m_pControl->Resize(0, c.code, src.data(), 30, 20, viaModule.data(), 17, 9, 0, 0), 1) << int(c.code);
        ASSERT_EQ(ResizePicture32(src.data(), {30, 20}, 120, {0, 0, 30, 20}, direct.data(), 68, {17, 9}, 17.0 / 30,
                                  9.0 / 20, c.method),
                  PIC_OK);
        EXPECT_EQ(viaModule, direct) << int(c.code);
    }
    // Three-byte pixels: 30 x 3 = 90 bytes, raised to 92.
    std::vector<uint8_t> d24(52 * 9, 0), r24(52 * 9, 0);
    // The width of 17 gives 51 bytes a row, raised to 52. The source rows take 92 x 20 = 1840
    // bytes, within the 2400 made above.
    ASSERT_EQ(m_pControl->Resize(1, 3, src.data(), 30, 20, d24.data(), 17, 9, 0, 0), 1);
    ASSERT_EQ(ResizePicture24(src.data(), {30, 20}, 92, {0, 0, 30, 20}, r24.data(), 52, {17, 9}, 17.0 / 30, 9.0 / 20,
                              RESIZE_LANCZOS),
              PIC_OK);
    EXPECT_EQ(d24, r24);
}

TEST_F(ControlResize, EqualSizesAndFailures) {
    auto src = Picture(5 * 3 * 4);
    // Rows of 15 bytes raised to 16 would need 64 bytes for four rows. The 0xCC byte at offset 60
    // shows that an equal-size copy leaves out such padding.
    std::vector<uint8_t> dst(5 * 3 * 4 + 8, 0xCC);
    ASSERT_EQ(m_pControl->Resize(1, 1, src.data(), 5, 4, dst.data(), 5, 4, 0, 0), 1);
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), 60), 0) << "exactly width x height x 3 bytes";
    EXPECT_EQ(dst[60], 0xCC);
    // Area averaging cannot enlarge; an unknown method and a null picture fail.
    std::vector<uint8_t> big(40 * 40 * 4);
    // The target needs 10 x 6 x 4 = 240 bytes and has 6400, so lack of room is not why these calls
    // return 0.
    EXPECT_EQ(m_pControl->Resize(0, 8, src.data(), 5, 3, big.data(), 10, 6, 0, 0), 0);
    EXPECT_EQ(m_pControl->Resize(0, 7, src.data(), 5, 3, big.data(), 10, 6, 0, 0), 0);
    EXPECT_EQ(m_pControl->Resize(0, 1, nullptr, 5, 3, big.data(), 10, 6, 0, 0), 0);
}

}  // namespace
