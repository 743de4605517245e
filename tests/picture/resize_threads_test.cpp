// Resizes on several threads at once, each into its own destination: no shared state.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "picture/resize_dispatch.h"
#include "tests/picture/resize_test_util.h"

namespace {

// Computes one reference picture per method on the main thread, then has eight threads repeat the
// same calls into private buffers and compare each result with the reference.
TEST(ResizeThreads, ConcurrentCallsGiveTheSingleThreadedResult) {
    const auto src = rtest::MakePicture(48, 36, 3, 144, 8);
    const int32_t methods[] = {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS, RESIZE_SUPER};
    std::vector<std::vector<uint8_t>> want;
    for (int32_t m : methods) {
        want.emplace_back(20 * 3 * 15);
        const double f = m == RESIZE_SUPER ? 20.0 / 48 : 20.0 / 48;
        EXPECT_EQ(ResizePicture24(src.data(), {48, 36}, 144, {0, 0, 48, 36}, want.back().data(), 60, {20, 15}, f,
                                  15.0 / 36, m),
                  PIC_OK);
    }
    std::vector<std::thread> threads;
    // One int per thread: neighbouring elements are separate objects, so threads may write them
    // unlocked, which the packed bits of a vector<bool> would not allow.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> dst(20 * 3 * 15);
            int good = 1;
            for (int round = 0; round < 5; ++round) {
                // Thread t starts at method t % 5, so different methods overlap in time and five
                // rounds take each thread through all five.
                const int k = (t + round) % 5;
                ResizePicture24(src.data(), {48, 36}, 144, {0, 0, 48, 36}, dst.data(), 60, {20, 15}, 20.0 / 48,
                                15.0 / 36, methods[k]);
                good &= dst == want[k] ? 1 : 0;
            }
            ok[t] = good;
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int v : ok) {
        EXPECT_EQ(v, 1);
    }
}

}  // namespace
