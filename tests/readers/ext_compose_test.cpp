// _DWReader frame composition through a socket pair: H.264, MPEG-4 and JPEG payloads behind
// runs of extension records, each packet-start form, the codec told from the records or from
// the payload, sound behind its codec record, and lengths that do not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "readers/device_time.h"
#include "readers/download_compose.h"
#include "tests/readers/compose_rig.h"
#include "tests/readers/log_capture.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::ComposeKind;
using qdxtest::ComposeRig;

constexpr DWORD kStartSeconds = 1714521600u;  // 2024-05-01 00:00:00 UTC

// The record that names H.264 and carries the frame-type word and the time.
Bytes H264TimeRecord(WORD wWord, DWORD dwSec, DWORD dwUs) {
    Bytes body = {0};
    qdxtest::PutLittle16(body, wWord);
    qdxtest::PutLittle16(body, 0);
    qdxtest::PutBig32(body, dwSec);
    qdxtest::PutBig32(body, dwUs);
    return qdxtest::ExtRecord(0x0F07, body);
}

const Bytes kPrefixes[] = {{0, 0, 0, 1, 0x1F}, {0, 0, 1, 0xB2}, {}};

struct Expected {
    Bytes bytes;
    bool bVideo;
    DWORD dwMs;
    BYTE bType;
    WORD w, h;
    BYTE bFormat;
};

void ExpectFrames(const ComposeRig& rig, const std::vector<Expected>& want) {
    ASSERT_EQ(rig.frames.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& f = rig.frames[i];
        EXPECT_EQ(f.bVideo, want[i].bVideo) << i;
        EXPECT_TRUE(f.bytes == want[i].bytes) << "frame " << i;
        EXPECT_EQ(f.dwTime, want[i].dwMs) << i;
        if (want[i].bVideo) {
            EXPECT_EQ(f.bFrameType, want[i].bType) << i;
            EXPECT_EQ(f.wWidth, want[i].w) << i;
            EXPECT_EQ(f.wHeight, want[i].h) << i;
            EXPECT_EQ(f.bStreamFormat, want[i].bFormat) << i;
        }
    }
}

using ExtCompose = qdxtest::ComposeTest;

TEST_F(ExtCompose, EncoderFramesOfEachCodecComeOut) {
    std::string err;
    auto h264 = qdxtest::EncodeFrames("h264", 352, 288, 6, 3, &err);
    auto mpeg4 = qdxtest::EncodeFrames("mpeg4", 176, 144, 4, 2, &err);
    ASSERT_EQ(h264.size(), 6u) << err;
    ASSERT_EQ(mpeg4.size(), 4u) << err;
    const Bytes jpeg = qdxtest::EncodeJpeg(320, 240, 60);
    Bytes wire;
    std::vector<Expected> want;
    SYSTEMTIME st{};
    DWORD k = 0;
    auto time = [&](DWORD n) { return DeviceTimeToSystemTime(kStartSeconds, n * 40000, &st); };
    for (size_t i = 0; i < h264.size(); ++i, ++k) {
        wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[k % 3], h264[i].bytes, kStartSeconds, k * 40000,
                                             H264TimeRecord(0x0001, kStartSeconds, k * 40000))});
        want.push_back({h264[i].bytes, true, time(k), static_cast<BYTE>(h264[i].bKey ? 1 : 2), 352, 288, 2});
    }
    for (size_t i = 0; i < mpeg4.size(); ++i, ++k) {
        const Bytes frame = qdxtest::DeviceMpeg4Frame(mpeg4[i].bytes);
        wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[k % 3], frame, kStartSeconds, k * 40000)});
        want.push_back({frame, true, time(k), static_cast<BYTE>(mpeg4[i].bKey ? 1 : 2), 176, 144, 0});
    }
    wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[k % 3], jpeg, kStartSeconds, k * 40000)});
    want.push_back({jpeg, true, time(k), 2, 320, 240, 1});
    for (size_t nChunk : {size_t{333}, size_t{1999}, size_t{1} << 20}) {
        ComposeRig rig(ComposeKind::kExtension);
        rig.Stream(wire, nChunk);
        SCOPED_TRACE(nChunk);
        ExpectFrames(rig, want);
        EXPECT_EQ(rig.frames[0].bRecording, 1);
        EXPECT_EQ(rig.frames[0].stTime.wYear, 2024);
        EXPECT_EQ(rig.frames[0].bDateTimeValid, 1u);
    }
}

// Sound named by its codec record is audio even after video frames, and is taken without the
// frame-start test that raw sound never passes.
TEST_F(ExtCompose, SoundBehindItsCodecRecord) {
    std::string err;
    auto mpeg4 = qdxtest::EncodeFrames("mpeg4", 176, 144, 2, 2, &err);
    ASSERT_EQ(mpeg4.size(), 2u) << err;
    Bytes wire;
    std::vector<Expected> want;
    SYSTEMTIME st{};
    for (DWORD i = 0; i < 2; ++i) {
        const Bytes frame = qdxtest::DeviceMpeg4Frame(mpeg4[i].bytes);
        wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[0], frame, kStartSeconds, i * 40000)});
        want.push_back({frame, true, DeviceTimeToSystemTime(kStartSeconds, i * 40000, &st),
                        static_cast<BYTE>(i == 0 ? 1 : 2), 176, 144, 0});
        for (WORD wTag : {WORD{0x0F0C}, WORD{0x0F06}, WORD{0x0F09}}) {
            const Bytes sound(320, static_cast<BYTE>(0x7F ^ wTag));
            wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[2], sound, kStartSeconds, i * 40000 + 20000,
                                                 qdxtest::ExtRecord(wTag, {}))});
            want.push_back({sound, false, DeviceTimeToSystemTime(kStartSeconds, i * 40000 + 20000, &st), 0, 0, 0, 0});
        }
    }
    ComposeRig rig(ComposeKind::kExtension);
    rig.Stream(wire, 4096);
    ExpectFrames(rig, want);
}

TEST_F(ExtCompose, FrameTypeWordGivesOptionAndKind) {
    std::string err;
    auto h264 = qdxtest::EncodeFrames("h264", 176, 144, 1, 1, &err);
    ASSERT_EQ(h264.size(), 1u) << err;
    Bytes wire =
        qdxtest::ExtPacket(kPrefixes[2], h264[0].bytes, kStartSeconds, 0, H264TimeRecord(0x0103, kStartSeconds, 0));
    ComposeRig rig(ComposeKind::kExtension);
    rig.Stream(wire, 4096);
    ASSERT_EQ(rig.VideoFrames().size(), 1u);
    EXPECT_EQ(rig.VideoFrames()[0].dwFrameOption, 3u);
    EXPECT_EQ(rig.VideoFrames()[0].bFrameKind, 2);
    EXPECT_EQ(rig.VideoFrames()[0].bRecording, 1) << "an IDR frame starts recording";
}

// Without a codec record the payload tells its codec: a private H.264 unit in front (00 00 00 01
// 1F) is H.264; a packet it does not know keeps the kind of the packet before it.
TEST_F(ExtCompose, CodecToldByThePayload) {
    std::string err;
    auto h264 = qdxtest::EncodeFrames("h264", 176, 144, 2, 2, &err);
    ASSERT_EQ(h264.size(), 2u) << err;
    std::vector<Expected> want;
    Bytes wire;
    SYSTEMTIME st{};
    for (DWORD i = 0; i < 2; ++i) {
        const Bytes payload = qdxtest::GormVideoPacket(h264[i].bytes, 2, kStartSeconds, i * 40000);
        wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[2], payload, kStartSeconds, i * 40000)});
        want.push_back({payload, true, DeviceTimeToSystemTime(kStartSeconds, i * 40000, &st),
                        static_cast<BYTE>(i == 0 ? 1 : 2), 176, 144, 2});
    }
    // Bytes of no known codec: handled as the packet before (video), size and type kept.
    const Bytes other = {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7};
    wire = Cat({wire, qdxtest::ExtPacket(kPrefixes[2], other, kStartSeconds, 80000)});
    want.push_back({other, true, DeviceTimeToSystemTime(kStartSeconds, 80000, &st), 2, 176, 144, 2});
    ComposeRig rig(ComposeKind::kExtension);
    rig.Stream(wire, 4096);
    ExpectFrames(rig, want);
}

// Lengths that do not fit are dropped and the stream goes on; nothing reads past the buffer.
TEST_F(ExtCompose, LengthsThatDoNotFit) {
    std::string err;
    auto mpeg4 = qdxtest::EncodeFrames("mpeg4", 176, 144, 1, 1, &err);
    ASSERT_EQ(mpeg4.size(), 1u) << err;
    const Bytes frame = qdxtest::DeviceMpeg4Frame(mpeg4[0].bytes);
    const Bytes good = qdxtest::ExtPacket(kPrefixes[0], frame, kStartSeconds, 0);
    auto lengths = [](WORD wRun, DWORD dwPayload) {
        Bytes b;
        qdxtest::PutBig16(b, wRun);
        qdxtest::PutBig32(b, dwPayload);
        return qdxtest::ExtRecord(0x0F0B, b);
    };
    qdxtest::LogCapture log;
    {
        // A run length of 60,000 with a few hundred bytes held: the packet waits for bytes that
        // never come (the good packet lies inside its span) and nothing is read past them.
        ComposeRig rig(ComposeKind::kExtension);
        rig.Stream(Cat({lengths(60000, 100), Bytes(300, 0x44), good}), 4096);
        EXPECT_TRUE(rig.frames.empty());
        EXPECT_NE(rig.Rec().hVideoSocket, 0u);
    }
    const Bytes bad[] = {
        // Payloads of 0xFFFFFFF0 bytes and of the whole frame area.
        Cat({lengths(12, 0xFFFFFFF0u), Bytes(300, 0x44)}),
        Cat({lengths(12, 143360), Bytes(300, 0x44)}),
        // A picture record of 721 x 576.
        Cat({qdxtest::ExtRecord(0x0F00, {0, 0x02, 0xD1, 0x02, 0x40, 10}), lengths(22, 8), Bytes(300, 0x44)}),
    };
    for (const Bytes& b : bad) {
        ComposeRig rig(ComposeKind::kExtension);
        rig.Stream(Cat({b, good}), 4096);
        ASSERT_EQ(rig.VideoFrames().size(), 1u);
        EXPECT_TRUE(rig.VideoFrames()[0].bytes == frame);
    }
    EXPECT_TRUE(log.Has(" QDX CH3: frame len is overflow, dwFrameLen = "));
    EXPECT_TRUE(log.Has(" QDX CH3: _DWReader.ComposeImageFrame(), error. \n"));
}

// Records without the lengths record: kept while the packet may grow (the next call walks them
// again), dropped once the buffer is full.
TEST_F(ExtCompose, RunWithoutPayloadLengthIsKeptThenDropped) {
    std::string err;
    auto mpeg4 = qdxtest::EncodeFrames("mpeg4", 176, 144, 1, 1, &err);
    ASSERT_EQ(mpeg4.size(), 1u) << err;
    const Bytes frame = qdxtest::DeviceMpeg4Frame(mpeg4[0].bytes);
    Bytes noLengths = Cat({qdxtest::ExtRecord(0x0F06, {}), Bytes(400, 0x44)});
    ComposeRig rig(ComposeKind::kExtension);
    rig.Send(noLengths);
    EXPECT_EQ(rig.Call(), -1);
    EXPECT_EQ(rig.Video().dwRecvPacketLen, static_cast<int32_t>(noLengths.size())) << "kept";
    Bytes filler(150000, 0x44);
    rig.Stream(Cat({filler, qdxtest::ExtPacket(kPrefixes[1], frame, kStartSeconds, 0)}), 65536);
    ASSERT_EQ(rig.VideoFrames().size(), 1u);
    EXPECT_TRUE(rig.VideoFrames()[0].bytes == frame);
}

}  // namespace
