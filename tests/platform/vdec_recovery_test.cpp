// Damaged frames give an error number, never a crash, and the next key frame decodes exactly.
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/vdec_test_util.h"

namespace vdectest {
namespace {

// Ways to spoil one encoded frame; Damaged() holds the exact byte changes for each value.
enum class Damage { TruncateHalf, TruncateTo16, Garbage, ZeroTail };

// One row of the test table: which codec to run, which frame to spoil and how. The name also
// becomes the suffix of the test's name.
struct RecoveryCase {
    const char* name;
    Codec codec;
    size_t damaged;  // index of the damaged frame (keys at 0, 10, 20)
    Damage damage;
};

// GoogleTest finds this overload by argument lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on a copy, so the caller's stream stays intact. TruncateHalf and TruncateTo16 change the
// length, the other two keep it. ZeroTail leaves the first third alone: of 300 bytes, 100 stay and
// 200 become zero.
Bytes Damaged(const Bytes& f, Damage d) {
    Bytes out = f;
    switch (d) {
        case Damage::TruncateHalf: out.resize(f.size() / 2); break;
        case Damage::TruncateTo16: out.resize(16); break;
        case Damage::Garbage: {
            // A fixed seed makes the garbage the same on every run. The byte comes from bits 16 to
            // 23, because the low bits of such a generator repeat quickly; the first byte is 0xDC.
            uint32_t x = 12345;
            for (uint8_t& b : out) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(x >> 16);
            }
            break;
        }
        case Damage::ZeroTail: std::fill(out.begin() + out.size() / 3, out.end(), 0); break;
    }
    return out;
}

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, ErrorUntilTheNextKeyFrameThenExactPictures) {
    const RecoveryCase& tc = GetParam();
    const EncodedStream s = SmallStream(tc.codec, 24);
    const std::vector<Bytes> ref = ReferenceDecode(s, "yuv420p", false);
    ASSERT_EQ(ref.size(), s.frames.size());
    // The ranges of expected errors below are built on keys at 0, 10 and 20, so a stream with
    // other key positions must stop the test here.
    ASSERT_TRUE(s.keys[0] && s.keys[10] && s.keys[20]);
    // Damage at 3 gives 10, so frames 4 to 9 must fail; damage at 10 gives 20, so frames 11 to 19
    // must fail. This holds for damage before frame 20.
    const size_t nextKey = tc.damaged < 10 ? 10 : 20;

    AnyDecoder dec(tc.codec);
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    for (size_t i = 0; i < s.frames.size(); ++i) {
        WORD w = 0, h = 0;
        // One decoder takes the whole stream in order, so what the bad frame leaves behind in it
        // can reach the later calls.
        const Bytes frame = i == tc.damaged ? Damaged(s.frames[i], tc.damage) : s.frames[i];
        const int r = dec.Decode(QDX_CS_I420, frame, out.data(), &w, &h);
        if (i == tc.damaged) {
            EXPECT_NE(r, QDX_DEC_OK) << "damaged frame " << i;
        } else if (i > tc.damaged && i < nextKey) {
            // Predicted from a damaged picture: withheld.
            EXPECT_NE(r, QDX_DEC_OK) << "frame " << i;
        } else {
            // Reached before the damage and from the next key on. The buffer is larger than a
            // picture, so just the reference's length is compared.
            ASSERT_EQ(r, QDX_DEC_OK) << "frame " << i;
            ASSERT_TRUE(Bytes(out.begin(), out.begin() + ref[i].size()) == ref[i]) << "frame " << i;
        }
    }
}

// The names must be unique and use letters, digits and underscores, as GoogleTest builds test
// names from them. Damaging key 10 rather than key 0 means that good pictures came before it, and
// the decoder must still not predict frames 11 to 19 from those.
INSTANTIATE_TEST_SUITE_P(Vdec, Recovery,
                         ::testing::Values(RecoveryCase{"mpeg4_p_half", Codec::Mpeg4, 3, Damage::TruncateHalf},
                                           RecoveryCase{"mpeg4_p_16_bytes", Codec::Mpeg4, 3, Damage::TruncateTo16},
                                           RecoveryCase{"mpeg4_p_garbage", Codec::Mpeg4, 3, Damage::Garbage},
                                           RecoveryCase{"mpeg4_p_zero_tail", Codec::Mpeg4, 3, Damage::ZeroTail},
                                           RecoveryCase{"mpeg4_key_half", Codec::Mpeg4, 10, Damage::TruncateHalf},
                                           RecoveryCase{"mpeg4_key_garbage", Codec::Mpeg4, 10, Damage::Garbage},
                                           RecoveryCase{"h264_p_half", Codec::H264, 3, Damage::TruncateHalf},
                                           RecoveryCase{"h264_p_16_bytes", Codec::H264, 3, Damage::TruncateTo16},
                                           RecoveryCase{"h264_p_garbage", Codec::H264, 3, Damage::Garbage},
                                           RecoveryCase{"h264_p_zero_tail", Codec::H264, 3, Damage::ZeroTail},
                                           RecoveryCase{"h264_key_half", Codec::H264, 10, Damage::TruncateHalf},
                                           RecoveryCase{"h264_key_garbage", Codec::H264, 10, Damage::Garbage}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) {
                             return std::string(info.param.name);
                         });

// Starts at frame 4, as a viewer joining a running stream would. Frames 4 to 9 have no key before
// them and must fail; frame 10 is the first key seen, and from there to 13 the pictures must match
// a decode of the full stream.
TEST(VdecRecovery, StreamJoinedBetweenKeyFramesWaitsForTheFirstKey) {
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = SmallStream(c, 24);
        const std::vector<Bytes> ref = ReferenceDecode(s, "yuv420p", false);
        AnyDecoder dec(c);
        std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
        for (size_t i = 4; i < 14; ++i) {
            WORD w = 0, h = 0;
            const int r = dec.Decode(QDX_CS_I420, s.frames[i], out.data(), &w, &h);
            if (i < 10) {
                EXPECT_NE(r, QDX_DEC_OK) << CodecName(c) << " frame " << i;
                // A refused frame must leave the width at the 0 it was set to.
                EXPECT_EQ(w, 0);
            } else {
                ASSERT_EQ(r, QDX_DEC_OK) << CodecName(c) << " frame " << i;
                EXPECT_TRUE(Bytes(out.begin(), out.begin() + ref[i].size()) == ref[i])
                    << CodecName(c) << " frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace vdectest
