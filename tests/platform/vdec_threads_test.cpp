// Every video pin decodes on its own streaming thread, each with its own decoder objects.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/platform/vdec_test_util.h"

namespace vdectest {
namespace {

// Streams and references are finished before a thread starts and are only read afterwards, so they
// need no lock. Pins 0 and 2 decode MPEG-4, pins 1 and 3 H.264, so two objects of the same class
// also run side by side.
TEST(VdecThreads, PinsDecodeAtOnceEachOnItsOwnObject) {
    const EncodedStream streams[2] = {SmallStream(Codec::Mpeg4, 12), SmallStream(Codec::H264, 12)};
    const std::vector<Bytes> refs[2] = {ReferenceDecode(streams[0], "bgr24", true),
                                        ReferenceDecode(streams[1], "bgr24", true)};
    constexpr int kPins = 4;
    // Each thread writes its own element, and the main thread reads them after the joins.
    int mismatches[kPins] = {};
    std::vector<std::thread> pins;
    for (int p = 0; p < kPins; ++p) {
        // The pin number is captured by value because the loop changes it while threads run.
        pins.emplace_back([&, p] {
            const int k = p % 2;
            AnyDecoder dec(k == 0 ? Codec::Mpeg4 : Codec::H264);
            std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
            for (size_t i = 0; i < streams[k].frames.size(); ++i) {
                WORD w = 0, h = 0;
                if (dec.Decode(QDX_CS_BGR24, streams[k].frames[i], out.data(), &w, &h) != QDX_DEC_OK ||
                    Bytes(out.begin(), out.begin() + refs[k][i].size()) != refs[k][i]) {
                    ++mismatches[p];
                }
            }
        });
    }
    for (auto& t : pins) t.join();
    for (int p = 0; p < kPins; ++p) EXPECT_EQ(mismatches[p], 0) << "pin " << p;
}

}  // namespace
}  // namespace vdectest
