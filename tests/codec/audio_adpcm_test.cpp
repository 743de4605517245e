/*
 * Tests the IMA ADPCM decoder at three levels: single codes with a carried state, runs of code
 * bytes, and whole frames with their prefix. Expected samples come from hand-worked cases, from
 * PlainDecode, a second decoder kept in this file, and from FFmpeg's ISS decoder. MakeFrame builds
 * the input frames, and LogCapture collects log text so that a test can tell whether a frame was
 * cut. Random inputs use fixed seeds, so a failing frame number can be reproduced.
 */
#include "codec/audio_adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/log.h"
#include "tests/codec/audio_ffmpeg_ref.h"

namespace {

// Step sizes by step index, 0 to 88. The values are distinct, which lets a test find an index by
// searching for its step.
constexpr int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                            25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                            88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                            307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                            1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                            3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                            12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Change of the step index by the low three bits of a code. Bit 3 is the sign of the difference
// and has no influence here: small magnitudes shrink the step, large ones grow it.
constexpr int kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The devices' difference: one division of (2m + 1) x step by 8.
int DeviceDiff(int m, int step) {
    // Multiplying before dividing loses one remainder only: m = 7 at step 7 gives 105 / 8 = 13.
    return (2 * m + 1) * step / 8;
}
// The IMA reference decoder's difference: step / 8 plus step, step / 2, step / 4 for bits 2..0.
int ReferenceDiff(int m, int step) {
    // Each shift drops its own remainder: m = 7 at step 7 gives 0 + 7 + 3 + 1 = 11.
    int d = step >> 3;
    if (m & 4) d += step;
    if (m & 2) d += step >> 1;
    if (m & 1) d += step >> 2;
    return d;
}

// A plain decoder of the device's format, written from the frame description: a nibble stream,
// low nibble first, padded with zero codes to whole groups of 8 bytes.
std::vector<int16_t> PlainDecode(const std::vector<uint8_t>& codes, int index, int predictor,
                                 int (*diff)(int, int) = DeviceDiff) {
    std::vector<uint8_t> padded(codes);
    // Rounds up to a multiple of 8 bytes: 5 code bytes become 8 and decode to 16 samples, the last
    // 6 from zero codes.
    padded.resize((codes.size() + 7) / 8 * 8, 0);
    std::vector<int16_t> out;
    for (uint8_t b : padded) {
        for (int code : {b & 15, b >> 4}) {
            // The step is read before the index moves, so a code is scaled by the step its
            // predecessors left. Codes 7, 7, 0 from index 0 use steps 7, 16 and 34 and add 13, 30
            // and 4.
            const int step = kSteps[index];
            index = std::min(88, std::max(0, index + kIndexChange[code & 7]));
            const int d = diff(code & 7, step);
            predictor = std::min(32767, std::max(-32768, (code & 8) ? predictor - d : predictor + d));
            out.push_back(static_cast<int16_t>(predictor));
        }
    }
    return out;
}

// Builds a frame with the predictor in bytes 60 and 61, low byte first, the step index in byte 62
// and the codes after the prefix. The index is stored as given, so a test can pass one beyond 88.
std::vector<uint8_t> MakeFrame(int16_t predictor, uint8_t index, const std::vector<uint8_t>& codes) {
    std::vector<uint8_t> frame(kImaAdpcmPrefixLen + codes.size(), 0xA5);  // unused prefix bytes carry anything
    frame[60] = static_cast<uint8_t>(predictor & 0xFF);
    frame[61] = static_cast<uint8_t>((predictor >> 8) & 0xFF);
    frame[62] = index;
    std::copy(codes.begin(), codes.end(), frame.begin() + kImaAdpcmPrefixLen);
    return frame;
}

// Collects log text for as long as the object lives. The sink holds the address of the text
// member, so the object must stay where it was built. The destructor sets the sink to null and
// does not restore an earlier one, so captures must not be nested.
struct LogCapture {
    LogCapture() {
        qdxlog::SetSink([](const char* s, void* p) { static_cast<std::string*>(p)->append(s); }, &text);
    }
    ~LogCapture() { qdxlog::SetSink(nullptr, nullptr); }
    std::string text;
};

// One run of codes through a single state: samples[i] is the expected output after codes[i], and
// endIndex is the step index after the last code.
struct SampleCase {
    const char* name;
    int index, predictor;
    std::vector<int> codes;
    std::vector<int> samples;
    int endIndex;
};

TEST(ImaAdpcm, DecodesTheDevicesSingleDivision) {
    // The last case covers both clamps: from index 85, code 4 adds 9 x 24623 / 8 = 27700, the
    // second 4 saturates at 32767 while the index stops at 88, and code 12 subtracts 36862 to
    // reach -4095.
    const SampleCase cases[] = {
        {"7 7 0 from rest", 0, 0, {7, 7, 0}, {13, 43, 47}, 15},
        {"15 saturates low", 0, -32760, {15}, {-32768}, 8},
        {"7 saturates high", 88, 32000, {7}, {32767}, 88},
        {"8 adds nothing at step 7", 0, 100, {8}, {100}, 0},
        {"index stays at 0", 0, 0, {0, 8, 0, 1}, {0, 0, 0, 2}, 0},
        {"index stays at 88", 85, 0, {4, 4, 12}, {27700, 32767, -4095}, 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImaAdpcmState st{c.index, c.predictor};
        for (size_t i = 0; i < c.codes.size(); ++i) {
            EXPECT_EQ(ImaAdpcmDecodeSample(c.codes[i], &st), c.samples[i]) << "code " << i;
        }
        EXPECT_EQ(st.nStepIndex, c.endIndex);
    }
}

TEST(ImaAdpcm, RejectsCodesOutsideTheNibbleAndAMissingState) {
    ImaAdpcmState st{10, 1234};
    EXPECT_EQ(ImaAdpcmDecodeSample(16, &st), 0);
    EXPECT_EQ(ImaAdpcmDecodeSample(-1, &st), 0);
    // A refused code must leave the state as it was, or one bad value would disturb the samples
    // that follow.
    EXPECT_EQ(st.nStepIndex, 10);
    EXPECT_EQ(st.nPredictor, 1234);
    EXPECT_EQ(ImaAdpcmDecodeSample(3, nullptr), 0);
    ImaAdpcmState bad{255, 0};  // clamped to 88 before the table is read
    EXPECT_EQ(ImaAdpcmDecodeSample(0, &bad), 32767 / 8);
    EXPECT_EQ(bad.nStepIndex, 87);
}

// Where the devices' formula and the IMA reference part: equal whenever the step is a multiple of
// 8, otherwise never smaller and at most 3 larger. Code 7 at step 7 shows the formula is ours.
TEST(ImaAdpcm, DiffersFromTheImaReferenceOnlyByTruncation) {
    ImaAdpcmState st{0, 0};
    EXPECT_EQ(ImaAdpcmDecodeSample(7, &st), 13);
    EXPECT_EQ(ReferenceDiff(7, 7), 11);
    int nDiffering = 0;
    for (int step : kSteps) {
        for (int m = 0; m < 8; ++m) {
            // Starting at the lowest predictor makes the output minus -32768 equal to the bare
            // difference. The largest, 15 x 32767 / 8 = 61438, still ends below 32767, so
            // saturation cannot hide a mismatch.
            ImaAdpcmState s{static_cast<int>(std::find(std::begin(kSteps), std::end(kSteps), step) - kSteps), -32768};
            const int ours = ImaAdpcmDecodeSample(m, &s) + 32768;
            const int ref = ReferenceDiff(m, step);
            if (step % 8 == 0) {
                EXPECT_EQ(ours, ref) << "step " << step << " m " << m;
            }
            EXPECT_GE(ours, ref);
            EXPECT_LE(ours, ref + 3);
            nDiffering += ours != ref;
        }
    }
    // Without this the loop would also pass if both formulas were the same.
    EXPECT_GT(nDiffering, 0);
    // And a whole stream decoded with the reference formula drifts away.
    std::vector<uint8_t> codes(64);
    std::mt19937 rng(7);
    for (auto& b : codes) b = static_cast<uint8_t>(rng());
    EXPECT_NE(PlainDecode(codes, 0, 0, ReferenceDiff), PlainDecode(codes, 0, 0));
}

TEST(ImaAdpcm, WritesWholeGroupsOfSixteenWithinTheCapacity) {
    struct Case {
        int nBytes, capacity, result, written;
    } const cases[] = {
        {5, 16, 0, 16}, {8, 16, 0, 16}, {9, 32, 0, 32}, {9, 31, -1, 0}, {0, 16, 0, 0}, {-3, 16, 0, 0},
    };
    std::vector<uint8_t> codes(16, 0x37);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nBytes);
        std::vector<int16_t> out(40, 0x5555);
        EXPECT_EQ(ImaAdpcmDecode(c.nBytes, codes.data(), out.data(), c.capacity, 0, 0), c.result);
        int written = 0;
        // Counts samples that lost their 0x5555 fill, which works as long as no decoded sample
        // happens to have that value.
        for (int16_t v : out) written += v != 0x5555;
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(out[c.written], 0x5555);
    }
    std::vector<int16_t> out(16);
    EXPECT_EQ(ImaAdpcmDecode(4, nullptr, out.data(), 16, 0, 0), -1);
    EXPECT_EQ(ImaAdpcmDecode(4, codes.data(), nullptr, 16, 0, 0), -1);
}

TEST(ImaAdpcm, MatchesAPlainDecoderOfTheFrameWithTheZeroTail) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> codes(1 + rng() % 300);
        for (auto& b : codes) b = static_cast<uint8_t>(rng());
        const int index = static_cast<int>(rng() % 89);
        const int16_t predictor = static_cast<int16_t>(rng());
        const auto frame = MakeFrame(predictor, static_cast<uint8_t>(index), codes);
        std::vector<int16_t> out(4096 + 8, 0);
        const DWORD dwLen = ConvertImaAdpcmFrame(frame.data(), static_cast<DWORD>(frame.size()),
                                                 reinterpret_cast<BYTE*>(out.data()), 8192);
        // The length covers the real codes, 4 bytes of sound per code byte, while the comparison
        // below also includes the samples from the zero padding.
        ASSERT_EQ(dwLen, codes.size() * 4);
        const auto expected = PlainDecode(codes, index, predictor);
        ASSERT_EQ(std::vector<int16_t>(out.begin(), out.begin() + expected.size()), expected) << "frame " << i;
    }
}

// FFmpeg's ISS decoder uses the same single division: a packet of the predictor (i16 LE), the
// step index, a zero byte and the codes decodes bit-exact to our first 2 x n samples.
TEST(ImaAdpcm, BitExactWithFfmpegIss) {
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> codes(1 + rng() % 400);
        for (auto& b : codes) b = static_cast<uint8_t>(rng());
        const uint8_t index = static_cast<uint8_t>(rng() % 89);
        const int16_t predictor = static_cast<int16_t>(rng());
        const auto frame = MakeFrame(predictor, index, codes);
        // Bytes 60 to 62 already hold predictor and step index in the order the ISS packet wants,
        // so they are copied unchanged.
        std::vector<uint8_t> packet(frame.begin() + 60, frame.begin() + 63);
        packet.push_back(0);
        packet.insert(packet.end(), codes.begin(), codes.end());
        const auto ref = audio_ref::FfmpegDecode(audio_ref::FfCodec::ImaIss, packet);
        ASSERT_EQ(ref.size(), codes.size() * 2);
        std::vector<int16_t> out(4096, 0);
        ASSERT_EQ(ConvertImaAdpcmFrame(frame.data(), static_cast<DWORD>(frame.size()),
                                       reinterpret_cast<BYTE*>(out.data()), 8192),
                  ref.size() * 2);
        ASSERT_EQ(std::vector<int16_t>(out.begin(), out.begin() + ref.size()), ref) << "frame " << i;
    }
}

TEST(ImaAdpcm, FrameConversionLengthsAndBounds) {
    // outLen is the returned length and bytesWritten is how far the buffer may be touched. They
    // differ for partial groups: 5 code bytes return 20 but write 32. A 100-byte buffer holds
    // three whole groups of 32 bytes, hence 96.
    struct Case {
        const char* name;
        DWORD frameLen, cbOut, outLen, bytesWritten;
        bool logged;
    } const cases[] = {
        {"64 + 256", 64 + 256, 8192, 1024, 1024, false},
        {"64 + 5 writes a whole group", 64 + 5, 8192, 20, 32, false},
        {"prefix only", 64, 8192, 0, 0, false},
        {"shorter than the prefix", 10, 8192, 0, 0, false},
        {"largest that fits", 64 + 2048, 8192, 8192, 8192, false},
        {"last group rounds up to fit", 64 + 2045, 8192, 8180, 8192, false},
        {"oversize is cut to whole groups", 64 + 2049, 8192, 8192, 8192, true},
        {"far oversize", 64 + 7000, 8192, 8192, 8192, true},
        {"small buffer", 64 + 100, 100, 96, 96, true},
        {"buffer below one group", 64 + 100, 30, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> codes(c.frameLen > 64 ? c.frameLen - 64 : 0, 0x19);
        auto frame = MakeFrame(0, 20, codes);
        // MakeFrame cannot build less than the prefix, so the 10-byte case is shortened here.
        frame.resize(c.frameLen);
        // The buffer is exactly cbOut bytes on the heap, so ASan sees any write past it.
        std::vector<uint8_t> out(c.cbOut, 0xEE);
        LogCapture log;
        EXPECT_EQ(ConvertImaAdpcmFrame(frame.data(), c.frameLen, out.data(), c.cbOut), c.outLen);
        for (DWORD i = c.bytesWritten; i < c.cbOut; ++i) {
            ASSERT_EQ(out[i], 0xEE) << "byte " << i << " written";
        }
        // The test looks for the word "cut", so rewording that log line breaks it.
        EXPECT_EQ(log.text.find("cut") != std::string::npos, c.logged) << log.text;
    }
}

TEST(ImaAdpcm, StepIndexFromTheFrameIsClampedBeforeUse) {
    const std::vector<uint8_t> codes = {0x70, 0x12, 0xFE, 0x88, 0x07};
    // Five code bytes write a full group, so both buffers need 16 samples although the returned
    // length is 20 bytes.
    std::vector<int16_t> a(16), b(16);
    const auto frame255 = MakeFrame(-5, 255, codes);
    const auto frame88 = MakeFrame(-5, 88, codes);
    EXPECT_EQ(ConvertImaAdpcmFrame(frame255.data(), static_cast<DWORD>(frame255.size()),
                                   reinterpret_cast<BYTE*>(a.data()), 32),
              20u);
    ConvertImaAdpcmFrame(frame88.data(), static_cast<DWORD>(frame88.size()), reinterpret_cast<BYTE*>(b.data()), 32);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, PlainDecode(codes, 88, -5));
}

TEST(ImaAdpcm, PredictorIsSignedLittleEndianFromThePrefix) {
    // -1000 is 0xFC18, stored as 18 FC; swapped bytes or an unsigned reading would change both
    // samples.
    const auto frame = MakeFrame(-1000, 0, {0x08});  // code 8 then 0: -0, +0 (step 7 / 8 = 0)
    std::vector<int16_t> out(16);
    ConvertImaAdpcmFrame(frame.data(), static_cast<DWORD>(frame.size()), reinterpret_cast<BYTE*>(out.data()), 32);
    EXPECT_EQ(out[0], -1000);
    EXPECT_EQ(out[1], -1000);
}

}  // namespace
