// H264FrameProbe over libx264's frames (sizes against the encoder's, frame types against its key
// frames) and the devices' private units; the cut and short-buffer edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/h264_info.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;

// Encoded frames with known sizes and key flags are handed to H264FrameProbe, and its outputs are
// compared with what the encoder was asked for. A probe remembers the last picture size it read,
// so tests reuse one object where later frames carry no parameter sets and take a fresh one where
// no size may be known. GetH264Info gives size and type; GetH264InfoAndTime also reads the private
// units for time, frame-type word, audio length and data offset. A result of 0 means that the
// buffer was not accepted as a frame.
class H264Frames : public ::testing::TestWithParam<std::pair<int, int>> {};

// Each frame alone, in the encoder's own start codes and with every start code made long.
TEST_P(H264Frames, SizeAndTypeOfEncoderFrames) {
    auto [w, h] = GetParam();
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("h264", w, h, 6, 3, &err);
    ASSERT_EQ(frames.size(), 6u) << err;
    // One probe serves all six frames in order. The first frame supplies the size that later
    // frames without parameter sets depend on, so moving this into the loop would make those fail.
    H264FrameProbe probe;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const Bytes& b : {frames[i].bytes, qdxtest::LongStartCodes(frames[i].bytes)}) {
            // The outputs are cleared for each call, so a correct size must have been written by
            // this call and cannot be left from the previous frame.
            WORD wW = 0, wH = 0;
            BYTE bType = 0, bVideo = 0;
            int r = probe.GetH264Info(b.data(), static_cast<DWORD>(b.size()), &wW, &wH, &bType, &bVideo);
            ASSERT_GT(r, 0) << i;
            EXPECT_EQ(wW, w) << "a frame without parameter sets takes the size the handle read last";
            EXPECT_EQ(wH, h);
            // The probe reports 1 for a key frame and 2 for the others.
            EXPECT_EQ(bType, frames[i].bKey ? 1 : 2) << i;
            EXPECT_EQ(bVideo, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264Frames,
                         ::testing::Values(std::pair{176, 144}, std::pair{352, 288}, std::pair{1920, 1080}));

TEST(H264FrameProbe, KeyFrameFollowedByTheNextFrameStaysAKeyFrame) {
    std::string err;
    // A key-frame distance of 25 with three frames leaves frame 0 as the key frame and frame 1 as
    // a predicted one, which the two assertions below confirm.
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("h264", 176, 144, 3, 25, &err);
    ASSERT_EQ(frames.size(), 3u) << err;
    ASSERT_TRUE(frames[0].bKey);
    ASSERT_FALSE(frames[1].bKey);
    // A small key frame and the next frame's P slice (and the next key frame's parameter sets)
    // in one receive: only the first slice decides.
    Bytes held = qdxtest::LongStartCodes(Cat({frames[0].bytes, frames[1].bytes, frames[0].bytes}));
    H264FrameProbe probe;
    BYTE bType = 0;
    WORD wW = 0, wH = 0;
    // The last argument is null, so this also covers a caller that does not want the video flag.
    ASSERT_GT(probe.GetH264Info(held.data(), static_cast<DWORD>(held.size()), &wW, &wH, &bType, nullptr), 0);
    EXPECT_EQ(bType, 1);
}

TEST(H264FrameProbe, ShortBuffersAndMissingSlices) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("h264", 176, 144, 1, 25, &err);
    ASSERT_EQ(frames.size(), 1u) << err;
    Bytes key = qdxtest::LongStartCodes(frames[0].bytes);
    H264FrameProbe probe;
    WORD wW = 0, wH = 0;
    BYTE bType = 0, bVideo = 0;
    // The data are a good key frame and just the length is lowered, so the 0 comes from the
    // 64-byte minimum.
    EXPECT_EQ(probe.GetH264Info(key.data(), 63, &wW, &wH, &bType, &bVideo), 0) << "63 bytes, whatever they hold";
    // Exactly 64 bytes pass the length check, which leaves the absent slice as the reason for the
    // 0.
    Bytes sps(key.begin(), key.begin() + 64);
    EXPECT_EQ(probe.GetH264Info(sps.data(), 64, &wW, &wH, &bType, &bVideo), 0) << "no slice";
    Bytes three = key;
    // Dropping one zero leaves 00 00 01 at the front. The units behind it keep their long start
    // codes, so this shows that the probe does not search ahead for a later one.
    three.erase(three.begin());
    EXPECT_EQ(probe.GetH264Info(three.data(), static_cast<DWORD>(three.size()), &wW, &wH, &bType, &bVideo), 0)
        << "the buffer must begin 00 00 00 01";
    // A fresh probe: a lone slice without a parameter set has no size.
    H264FrameProbe fresh;
    // 0x41 is the header of a non-key slice. In 0x9A the first bit codes macroblock 0 and the next
    // five, 00110, code slice type 5, which is a P slice, hence type 2 below.
    Bytes slice = {0, 0, 0, 1, 0x41, 0x9A};
    // Padding to 80 bytes clears the 64-byte minimum, so the missing size is what decides the next
    // result.
    slice.resize(80, 0x55);
    EXPECT_EQ(fresh.GetH264Info(slice.data(), static_cast<DWORD>(slice.size()), &wW, &wH, &bType, &bVideo), 0);
    // Without size outputs the size does not matter.
    EXPECT_EQ(fresh.GetH264Info(slice.data(), static_cast<DWORD>(slice.size()), nullptr, nullptr, &bType, &bVideo), 6)
        << "behind the NAL header, plus 1 for the type read";
    EXPECT_EQ(bType, 2);
}

TEST(H264FrameProbe, PrivateUnitsGiveTimeWordAndAudio) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("h264", 352, 288, 2, 25, &err);
    ASSERT_EQ(frames.size(), 2u) << err;
    H264FrameProbe probe;

    // 1,198,368,000 seconds are exactly 13,870 days, a UTC midnight. One second and 250,000 us
    // later, the expected millisecond count is 1000 + 250 = 1250.
    Bytes video = qdxtest::GormVideoPacket(qdxtest::LongStartCodes(frames[0].bytes), 0x0103, 1198368001u, 250000u);
    WORD wW = 0, wH = 0;
    BYTE bType = 0, bVideo = 0;
    DWORD dwAudio = 0, dwMs = 0, dwWord = 0, dwData = 0;
    SYSTEMTIME st{};
    int r = probe.GetH264InfoAndTime(video.data(), static_cast<DWORD>(video.size()), &wW, &wH, &bType, &dwAudio,
                                     &bVideo, &st, &dwMs, &dwWord, &dwData);
    ASSERT_GT(r, 0);
    EXPECT_EQ(wW, 352);
    EXPECT_EQ(wH, 288);
    EXPECT_EQ(bType, 1);
    EXPECT_EQ(bVideo, 1);
    // All bits set marks a video buffer without an audio length. The variable began at 0, so the
    // probe must have written it.
    EXPECT_EQ(dwAudio, 0xFFFFFFFFu);
    EXPECT_EQ(dwWord, 0x0103u);
    EXPECT_EQ(dwMs, 1250u);
    EXPECT_EQ(st.wYear, 2007);
    EXPECT_EQ(st.wMilliseconds, 250);
    EXPECT_EQ(dwData, 20u) << "the sequence parameter set's start code, behind the 20-byte private unit";

    // Without a 0x0F07 unit the word is 2.
    Bytes plain = qdxtest::LongStartCodes(frames[1].bytes);
    // Cleared so that the 2 checked below cannot be confused with the 0x0103 of the first call.
    dwWord = 0;
    ASSERT_GT(probe.GetH264InfoAndTime(plain.data(), static_cast<DWORD>(plain.size()), &wW, &wH, &bType, &dwAudio,
                                       &bVideo, &st, &dwMs, &dwWord, &dwData),
              0);
    EXPECT_EQ(dwWord, 2u);
    EXPECT_EQ(bType, 2);

    // Audio: the tag stands at offset 5 and the sound begins at 20.
    Bytes audio = qdxtest::GormAudioPacket(Bytes(160, 0xD5), 1198368002u, 0);
    // 9 is neither of the flag values checked here, so the 0 expected below proves that the probe
    // stores the flag for audio as well.
    bVideo = 9;
    dwData = 0;
    EXPECT_EQ(probe.GetH264InfoAndTime(audio.data(), static_cast<DWORD>(audio.size()), &wW, &wH, &bType, &dwAudio,
                                       &bVideo, &st, &dwMs, &dwWord, &dwData),
              20);
    EXPECT_EQ(dwData, 20u);
    EXPECT_EQ(bVideo, 0);
    EXPECT_EQ(dwAudio, 160u);
    EXPECT_EQ(dwMs, 2000u);
}

// Runs both calls on each prefix from 0 to 200 bytes. There are no checks on the results, since
// the point is that parsing ends without reading past the given length.
TEST(H264FrameProbe, StaysWithinEveryCut) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("h264", 176, 144, 1, 25, &err);
    ASSERT_EQ(frames.size(), 1u) << err;
    Bytes whole = qdxtest::GormVideoPacket(qdxtest::LongStartCodes(frames[0].bytes), 2, 1198368001u, 0);
    whole.resize(200);
    H264FrameProbe probe;
    for (size_t n = 0; n <= whole.size(); ++n) {
        // Each prefix is copied into its own vector instead of passing a shorter length over the
        // long buffer. A read past n then leaves the vector's data, where a memory checker can
        // notice it. At n = 0 the data pointer may be null.
        Bytes cut(whole.begin(), whole.begin() + n);
        WORD w = 0, h = 0;
        BYTE t = 0, v = 0;
        DWORD a = 0, ms = 0, word = 0, off = 0;
        SYSTEMTIME st{};
        probe.GetH264Info(cut.data(), static_cast<DWORD>(n), &w, &h, &t, &v);
        probe.GetH264InfoAndTime(cut.data(), static_cast<DWORD>(n), &w, &h, &t, &a, &v, &st, &ms, &word, &off);
    }
}

}  // namespace
