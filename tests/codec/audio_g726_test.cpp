#include "codec/audio_g726.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <spandsp.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/log.h"
#include "tests/codec/audio_ffmpeg_ref.h"

namespace {

// The frame layout read plainly: a little-endian bit stream, 3 bits a code, as many whole codes
// as the frame's bits hold (the leftover 1 or 2 bits dropped).
std::vector<uint8_t> UnpackLsbFirst(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> codes;
    const size_t nBits = bytes.size() * 8;
    for (size_t bit = 0; bit + 3 <= nBits; bit += 3) {
        int code = 0;
        for (int k = 0; k < 3; ++k) code |= ((bytes[(bit + k) / 8] >> ((bit + k) % 8)) & 1) << k;
        codes.push_back(static_cast<uint8_t>(code));
    }
    return codes;
}

// The inverse: codes into a little-endian bit stream of nBytes bytes.
std::vector<uint8_t> PackLsbFirst(const uint8_t* pCodes, size_t nCodes, size_t nBytes) {
    std::vector<uint8_t> bytes(nBytes, 0);
    for (size_t i = 0; i < nCodes; ++i) {
        for (int k = 0; k < 3; ++k) {
            const size_t bit = i * 3 + k;
            bytes[bit / 8] |= static_cast<uint8_t>(((pCodes[i] >> k) & 1) << (bit % 8));
        }
    }
    return bytes;
}

struct SpanG726 {
    explicit SpanG726(int packing) : p(g726_init(nullptr, 24000, G726_ENCODING_LINEAR, packing)) {}
    ~SpanG726() { g726_free(p); }
    g726_state_t* p;
};

// Speech-like sound at a moderate level: a voiced tone with a gliding pitch and a few harmonics,
// a syllable envelope and a little noise, inside the coder's 14-bit input range.
std::vector<int16_t> SpeechLike(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> out(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double pitch = 140.0 + 40.0 * std::sin(2 * M_PI * 1.3 * t);
        phase += 2 * M_PI * pitch / 8000.0;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        const double v = env * (3000 * std::sin(phase) + 1500 * std::sin(2 * phase + 0.5) +
                                800 * std::sin(3 * phase + 1.0) + 400 * std::sin(7 * phase)) +
                         noise(rng);
        out[i] = static_cast<int16_t>(std::lround(std::max(-8000.0, std::min(8000.0, v))));
    }
    return out;
}

std::vector<uint8_t> SpandspEncodeCodes(const std::vector<int16_t>& pcm) {
    SpanG726 enc(G726_PACKING_NONE);
    std::vector<uint8_t> codes(pcm.size());
    EXPECT_EQ(g726_encode(enc.p, codes.data(), pcm.data(), static_cast<int>(pcm.size())), static_cast<int>(pcm.size()));
    return codes;
}

std::vector<int16_t> SpandspDecodeCodes(const std::vector<uint8_t>& codes) {
    SpanG726 dec(G726_PACKING_NONE);
    std::vector<int16_t> pcm(codes.size());
    EXPECT_EQ(g726_decode(dec.p, pcm.data(), codes.data(), static_cast<int>(codes.size())),
              static_cast<int>(codes.size()));
    return pcm;
}

// Splits a code stream into frames of random byte lengths (any remainder mod 3), packs each frame
// as the devices do and decodes the frames one after the other with one decoder.
std::vector<int16_t> DecodeInRandomFrames(const std::vector<uint8_t>& codes, unsigned seed, size_t* pUsed) {
    std::mt19937 rng(seed);
    CG726Decoder dec;
    std::vector<int16_t> out;
    size_t pos = 0;
    while (true) {
        const size_t nBytes = 1 + rng() % 600;
        const size_t nCodes = nBytes * 8 / 3;
        if (pos + nCodes > codes.size()) break;
        const auto frame = PackLsbFirst(codes.data() + pos, nCodes, nBytes);
        std::vector<int16_t> pcm(nCodes);
        EXPECT_EQ(dec.DecodeG726(frame.data(), static_cast<INT>(nBytes), pcm.data(), static_cast<INT>(nCodes)),
                  static_cast<INT>(nCodes));
        out.insert(out.end(), pcm.begin(), pcm.end());
        pos += nCodes;
    }
    *pUsed = pos;
    return out;
}

TEST(G726, BitExactWithSpandspOnEncodedSpeechAcrossRandomFrames) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const auto codes = SpandspEncodeCodes(SpeechLike(80000, seed));
        size_t nUsed = 0;
        const auto ours = DecodeInRandomFrames(codes, seed * 17, &nUsed);
        ASSERT_GT(nUsed, 60000u);
        auto ref = SpandspDecodeCodes(codes);
        ref.resize(nUsed);
        ASSERT_EQ(ours, ref);
    }
}

// Random codes drive the reconstructed signal past 16 bits after the x 4: spandsp wraps it, ours
// saturates. Everywhere else the two agree sample for sample: the coder states stay equal, with
// the standard's 16-bit sums in the signal estimate.
TEST(G726, RandomCodesMatchSpandspExceptWhereItWraps) {
    struct Case {
        const char* name;
        bool extremes;  // only codes 3 and 4, the largest differences
        bool expectSaturation;
    } const cases[] = {{"uniform codes", false, true}, {"extreme codes", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(99);
        std::vector<uint8_t> codes(200000);
        for (auto& code : codes) code = static_cast<uint8_t>(c.extremes ? 3 + rng() % 2 : rng() % 8);
        size_t nUsed = 0;
        const auto ours = DecodeInRandomFrames(codes, 5, &nUsed);
        const auto ref = SpandspDecodeCodes(codes);
        size_t nSaturated = 0;
        for (size_t i = 0; i < nUsed; ++i) {
            if (ours[i] != ref[i]) {
                ASSERT_TRUE(ours[i] == 32767 || ours[i] == -32768)
                    << "sample " << i << ": " << ours[i] << " vs " << ref[i];
                ++nSaturated;
            }
        }
        EXPECT_EQ(nSaturated > 0, c.expectSaturation) << nSaturated;
    }
}

TEST(G726, UnpacksEightCodesPerThreeBytesFirstCodeLow) {
    const uint8_t codes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t packed[3] = {};
    ASSERT_EQ(PackG726Codes(codes, 8, packed, 3), 3);
    EXPECT_EQ(packed[0], 0x88);
    EXPECT_EQ(packed[1], 0xC6);
    EXPECT_EQ(packed[2], 0xFA);
    EXPECT_EQ(UnpackLsbFirst({0x88, 0xC6, 0xFA}), std::vector<uint8_t>(codes, codes + 8));

    // Each frame length, including the partial groups, against the codes read plainly and fed
    // one by one to a fresh coder.
    std::mt19937 rng(4);
    for (size_t nBytes = 1; nBytes <= 11; ++nBytes) {
        SCOPED_TRACE(nBytes);
        std::vector<uint8_t> frame(nBytes);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        const auto expectedCodes = UnpackLsbFirst(frame);
        G726State st;
        std::vector<int16_t> expected;
        for (uint8_t code : expectedCodes)
            expected.push_back(static_cast<int16_t>(G726DecodeCode(code, kG726Linear16, &st)));
        CG726Decoder dec;
        std::vector<int16_t> out(expected.size() + 4, 0x5555);
        ASSERT_EQ(dec.DecodeG726(frame.data(), static_cast<INT>(nBytes), out.data(), static_cast<INT>(out.size())),
                  static_cast<INT>(expected.size()));
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + expected.size()), expected);
        EXPECT_EQ(out[expected.size()], 0x5555);
    }
}

TEST(G726, SampleCountsAndCapacity) {
    const struct {
        INT nBytes;
        bool nullOut;
        INT capacity, result;
    } cases[] = {
        {3, false, 8, 8}, {4, false, 10, 10}, {5, false, 13, 13},   {0, false, 0, 0},
        {6, true, 0, 16}, {6, false, 15, -1}, {-1, false, 100, -1}, {1, false, 2, 2},
    };
    std::vector<uint8_t> data(8, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nBytes);
        CG726Decoder dec;
        std::vector<int16_t> out(20, 0x5555);
        EXPECT_EQ(dec.DecodeG726(data.data(), c.nBytes, c.nullOut ? nullptr : out.data(), c.capacity), c.result);
        if (c.result <= 0 || c.nullOut) {
            // Nothing decoded: no sample written and the coder state untouched.
            EXPECT_EQ(out, std::vector<int16_t>(20, 0x5555));
            EXPECT_EQ(dec.DecodeState(), G726State{});
        }
    }
    CG726Decoder dec;
    EXPECT_EQ(dec.DecodeG726(nullptr, 3, nullptr, 0), -1);
}

TEST(G726, StateCarriesAcrossFrames) {
    const auto codes = SpandspEncodeCodes(SpeechLike(16, 8));
    const auto frame1 = PackLsbFirst(codes.data(), 8, 3);
    const auto frame2 = PackLsbFirst(codes.data() + 8, 8, 3);
    CG726Decoder inTurn, alone;
    std::vector<int16_t> a(8), b(8);
    inTurn.DecodeG726(frame1.data(), 3, a.data(), 8);
    inTurn.DecodeG726(frame2.data(), 3, a.data(), 8);
    alone.DecodeG726(frame2.data(), 3, b.data(), 8);
    EXPECT_NE(a, b);
    auto ref = SpandspDecodeCodes(codes);
    EXPECT_EQ(a, std::vector<int16_t>(ref.begin() + 8, ref.end()));
}

TEST(G726, OtherOutputCodingsGiveMinusOne) {
    G726State st;
    EXPECT_EQ(G726DecodeCode(5, 1, &st), -1);
    EXPECT_EQ(G726DecodeCode(5, 3, nullptr), -1);
}

// spandsp's own packers: its "right" packing is the devices' for whole groups of three bytes, but
// it keeps leftover bits for the next call, where the devices' frames drop them.
TEST(G726, SpandspPackingAgreesOnlyForWholeGroups) {
    const auto pcm = SpeechLike(2400, 9);
    const auto codes = SpandspEncodeCodes(pcm);
    std::vector<uint8_t> ours(codes.size() * 3 / 8);
    ASSERT_EQ(PackG726Codes(codes.data(), static_cast<INT>(codes.size()), ours.data(), static_cast<INT>(ours.size())),
              static_cast<INT>(ours.size()));
    std::string matching;
    for (int packing : {G726_PACKING_LEFT, G726_PACKING_RIGHT}) {
        SpanG726 enc(packing);
        std::vector<uint8_t> theirs(ours.size() + 2);
        const int n = g726_encode(enc.p, theirs.data(), pcm.data(), static_cast<int>(pcm.size()));
        theirs.resize(n);
        if (theirs == ours) matching += packing == G726_PACKING_LEFT ? "left" : "right";
    }
    ASSERT_EQ(matching, "right");

    // Two 4-byte frames: the devices' frame gives 10 codes and drops 2 bits each; spandsp's
    // decoder carries the 2 bits into the next call and gets out of step from then on.
    const auto f1 = PackLsbFirst(codes.data(), 10, 4);
    const auto f2 = PackLsbFirst(codes.data() + 10, 10, 4);
    CG726Decoder dec;
    std::vector<int16_t> a(20);
    dec.DecodeG726(f1.data(), 4, a.data(), 10);
    dec.DecodeG726(f2.data(), 4, a.data() + 10, 10);
    auto ref = SpandspDecodeCodes(std::vector<uint8_t>(codes.begin(), codes.begin() + 20));
    EXPECT_EQ(a, ref);
    SpanG726 span(G726_PACKING_RIGHT);
    std::vector<int16_t> b(40);
    const int n1 = g726_decode(span.p, b.data(), f1.data(), 4);
    const int n2 = g726_decode(span.p, b.data() + n1, f2.data(), 4);
    EXPECT_EQ(n1, 10);
    EXPECT_EQ(n2, 11);  // the 2 kept bits and the new 32 make 11 codes
    b.resize(n1 + n2);
    EXPECT_NE(std::vector<int16_t>(b.begin() + 10, b.begin() + 20), std::vector<int16_t>(a.begin() + 10, a.end()));
}

// FFmpeg's G.726 (little-endian packing, its bit reader restarting with every packet) reads
// the devices' frames the same way: the same sample count per frame of any length, and sound
// within its one known difference, the rounding of the scale-factor mix.
TEST(G726, FfmpegReadsTheSameFramesWithinItsRounding) {
    const auto pcm = SpeechLike(40000, 21);
    const auto codes = SpandspEncodeCodes(pcm);
    std::mt19937 rng(22);
    CG726Decoder dec;
    audio_ref::FfmpegStream ff(audio_ref::FfCodec::G726Le, 3);
    double signal = 0, error = 0;
    size_t pos = 0;
    while (true) {
        const size_t nBytes = 1 + rng() % 400;
        const size_t nCodes = nBytes * 8 / 3;
        if (pos + nCodes > codes.size()) break;
        const auto frame = PackLsbFirst(codes.data() + pos, nCodes, nBytes);
        std::vector<int16_t> ours(nCodes);
        ASSERT_EQ(dec.DecodeG726(frame.data(), static_cast<INT>(nBytes), ours.data(), static_cast<INT>(nCodes)),
                  static_cast<INT>(nCodes));
        const auto theirs = ff.Decode(frame);
        ASSERT_EQ(theirs.size(), nCodes) << "frame of " << nBytes << " bytes";
        for (size_t i = 0; i < nCodes; ++i) {
            signal += static_cast<double>(ours[i]) * ours[i];
            error += static_cast<double>(ours[i] - theirs[i]) * (ours[i] - theirs[i]);
        }
        pos += nCodes;
    }
    const double snr = 10 * std::log10(signal / std::max(error, 1.0));
    EXPECT_GE(snr, 25.0);
}

struct LogCapture {
    LogCapture() {
        qdxlog::SetSink([](const char* s, void* p) { static_cast<std::string*>(p)->append(s); }, &text);
    }
    ~LogCapture() { qdxlog::SetSink(nullptr, nullptr); }
    std::string text;
};

TEST(G726, FrameConversionLengthsAndBounds) {
    struct Case {
        const char* name;
        DWORD frameLen, cbOut, outLen;
        bool logged;
    } const cases[] = {
        {"60 bytes", 60, 8192, 320, false},
        {"61 bytes: the last byte gives two codes", 61, 8192, 324, false},
        {"one byte", 1, 8192, 4, false},
        {"two bytes", 2, 8192, 10, false},
        {"empty", 0, 8192, 0, false},
        {"largest that fits", 1536, 8192, 8192, false},
        {"one byte over is cut", 1537, 8192, 8192, true},
        {"far oversize", 5000, 8192, 8192, true},
        {"small buffer", 100, 101, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame(c.frameLen, 0x6B);
        std::vector<uint8_t> out(c.cbOut, 0xEE);  // exact size: ASan sees any overrun
        CG726Decoder dec;
        LogCapture log;
        EXPECT_EQ(dec.ConvertFrame(frame.data(), c.frameLen, out.data(), c.cbOut), c.outLen);
        for (DWORD i = c.outLen; i < c.cbOut; ++i) {
            ASSERT_EQ(out[i], 0xEE) << "byte " << i << " written";
        }
        EXPECT_EQ(log.text.find("cut") != std::string::npos, c.logged) << log.text;
    }
}

}  // namespace
