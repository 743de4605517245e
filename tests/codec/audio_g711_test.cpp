/*
 * Tests the conversion of mu-law and 8-bit PCM frames to unsigned 8-bit samples. The mu-law table
 * is checked against FFmpeg and spandsp and at hand-picked codes, and the frame converters are
 * then run over a range of lengths, with the table serving as the expected mu-law result.
 */
#include "codec/audio_g711.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <spandsp.h>

#include <string>
#include <vector>

#include "support/log.h"
#include "tests/codec/audio_ffmpeg_ref.h"

namespace {

// All 256 codes through FFmpeg's mu-law decoder, then 128 + v / 256 with C's truncation.
TEST(MuLaw, TableMatchesFfmpegAndSpandspExpansion) {
    // Code c sits at position c, so linear[c] is its expansion.
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
    const auto linear = audio_ref::FfmpegDecode(audio_ref::FfCodec::MuLaw, codes);
    ASSERT_EQ(linear.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(linear[c], ulaw_to_linear(static_cast<uint8_t>(c))) << "code " << c;
        EXPECT_EQ(MuLawToPcm8[c], 128 + linear[c] / 256) << "code " << c;
    }
}

TEST(MuLaw, Endpoints) {
    // Division truncates towards zero, so the small negative value of code 0x7E gives 128, where a
    // right shift would give 127. Code 0 expands to -32124, and -32124 / 256 = -125 gives 3.
    const struct {
        int code, pcm;
    } cases[] = {{0, 3}, {128, 253}, {127, 128}, {255, 128}, {0x0F, 63}, {0x7E, 128}, {0xFE, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(MuLawToPcm8[c.code], c.pcm) << "code " << c.code;
    }
}

// The sink writes into the text member, so the object must not move while it is alive. Its end
// sets the sink to null.
struct LogCapture {
    LogCapture() {
        qdxlog::SetSink([](const char* s, void* p) { static_cast<std::string*>(p)->append(s); }, &text);
    }
    ~LogCapture() { qdxlog::SetSink(nullptr, nullptr); }
    std::string text;
};

using Convert = DWORD (*)(const BYTE*, DWORD, BYTE*, DWORD);

// Both 8-bit codecs: one byte out per byte in, cut to the sample buffer with a log line.
TEST(Pcm8Frames, ConvertByteForByteWithinTheBuffer) {
    // The expect function gives the output byte wanted for one input byte, so both converters
    // share the same loop.
    struct Case {
        const char* name;
        Convert fn;
        BYTE (*expect)(BYTE);
    } const codecs[] = {
        {"mu-law", ConvertMuLawFrame, [](BYTE b) { return MuLawToPcm8[b]; }},
        {"pcm", ConvertPcm8Frame, [](BYTE b) { return b; }},
    };
    const struct {
        DWORD frameLen, cbOut, outLen;
        bool logged;
    } sizes[] = {{0, 8192, 0, false},       {1, 8192, 1, false},      {800, 8192, 800, false},
                 {8192, 8192, 8192, false}, {8193, 8192, 8192, true}, {20000, 8192, 8192, true}};
    for (const auto& codec : codecs) {
        for (const auto& sz : sizes) {
            SCOPED_TRACE(std::string(codec.name) + " " + std::to_string(sz.frameLen));
            std::vector<uint8_t> frame(sz.frameLen);
            // 37 is odd, so the pattern passes through all 256 byte values before it repeats;
            // frames of 800 bytes or more exercise the whole table.
            for (DWORD i = 0; i < sz.frameLen; ++i) frame[i] = static_cast<uint8_t>(i * 37 + 5);
            std::vector<uint8_t> out(sz.cbOut, 0xEE);  // exact size: ASan sees any overrun
            LogCapture log;
            ASSERT_EQ(codec.fn(frame.data(), sz.frameLen, out.data(), sz.cbOut), sz.outLen);
            for (DWORD i = 0; i < sz.outLen; ++i) {
                ASSERT_EQ(out[i], codec.expect(frame[i])) << "byte " << i;
            }
            for (DWORD i = sz.outLen; i < sz.cbOut; ++i) {
                ASSERT_EQ(out[i], 0xEE) << "byte " << i;
            }
            EXPECT_EQ(log.text.find("cut") != std::string::npos, sz.logged) << log.text;
        }
        // Null pointers with a non-zero length must give 0 without being read.
        EXPECT_EQ(codec.fn(nullptr, 10, nullptr, 10), 0u);
    }
}

}  // namespace
