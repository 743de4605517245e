// QDXFjelDWReader frame composition through a socket pair: libavcodec's MPEG-4 frames behind
// the device's user-data records come out whole (records included) with their times, sizes and
// types; audio records, the family-4 audio frames, and the edges of the open-ended video packet.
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

// MPEG-4 frames from libavcodec are wrapped in device packets and joined into one wire image,
// which a ComposeRig feeds to the reader while the expected packets, times and key flags are kept
// beside it for comparison. A video packet is finished by the start of the next packet or by the
// end of the stream, so a test that uses Send and Pump gets its last frame after CloseDevice and a
// second Pump. The damage tests put bad bytes in front of good frames and check both the log text
// and that those frames still come out whole.
constexpr DWORD kStartSeconds = 1241504825u;  // 2009-05-05 06:27:05 UTC

using FjelStream = qdxtest::DeviceStream;

// Builds the wire bytes and the expected output in one pass, so entry i of video, key and videoMs
// describes the same frame. With nAudio not 0, one audio record follows each video packet; with 0,
// the audio lists stay empty.
FjelStream MakeStream(int nFrames, int nGop, size_t nAudio, WORD wAudioTag = 0x0F06) {
    std::string err;
    auto enc = qdxtest::EncodeFrames("mpeg4", 176, 144, nFrames, nGop, &err);
    // This is EXPECT because gtest's ASSERT macros need a void function. After a failed encode the
    // loop simply runs over the frames that were returned.
    EXPECT_EQ(enc.size(), static_cast<size_t>(nFrames)) << err;
    FjelStream s;
    for (size_t i = 0; i < enc.size(); ++i) {
        // Frames are 40 ms apart and the microseconds wrap into the seconds: frame 24 has 960,000
        // us, frame 25 has 0 us and one second more.
        const DWORD dwUs = static_cast<DWORD>((i * 40000) % 1000000);
        const DWORD dwSec = kStartSeconds + static_cast<DWORD>(i * 40000 / 1000000);
        Bytes packet = qdxtest::FjelVideoPacket(qdxtest::DeviceMpeg4Frame(enc[i].bytes), dwSec, dwUs);
        s.wire = Cat({s.wire, packet});
        // The expected video is the whole packet, user-data records included, whereas the audio
        // list below holds the bare sound without its record header.
        s.video.push_back(packet);
        s.key.push_back(enc[i].bKey);
        SYSTEMTIME st{};
        s.videoMs.push_back(DeviceTimeToSystemTime(dwSec, dwUs, &st));
        if (nAudio != 0) {
            Bytes sound(nAudio);
            // The start value moves by one per frame, so neighbouring records differ and a swapped
            // or repeated record shows up in the comparison.
            for (size_t k = 0; k < nAudio; ++k) sound[k] = static_cast<BYTE>(0x80 + i + k);
            // The largest video value is 960,000 us, so adding 20,000 stays below one second and
            // needs no carry. It is the same 20 ms that audioMs adds.
            s.wire = Cat({s.wire, qdxtest::FjelAudioPacket(sound, dwSec, dwUs + 20000, wAudioTag)});
            s.audio.push_back(sound);
            s.audioMs.push_back(s.videoMs.back() + 20);
        }
    }
    return s;
}

// Adds the checks that are fixed for this file to the shared comparison. The size and the year
// repeat what MakeStream encodes and what kStartSeconds stands for, so they have to change
// together.
void ExpectVideo(const ComposeRig& rig, const FjelStream& s) {
    qdxtest::ExpectVideoFrames(rig, s);
    for (const auto& f : rig.VideoFrames()) {
        EXPECT_EQ(f.wWidth, 176);
        EXPECT_EQ(f.wHeight, 144);
        EXPECT_EQ(f.stTime.wYear, 2009);
        EXPECT_EQ(f.bDateTimeValid, 1u);
    }
}

void ExpectStream(const ComposeRig& rig, const FjelStream& s) {
    ExpectVideo(rig, s);
    qdxtest::ExpectAudioFrames(rig, s);
}

using FjelCompose = qdxtest::ComposeTest;

TEST_F(FjelCompose, EncoderFramesComeOutInEverySplit) {
    const FjelStream s = MakeStream(12, 5, 320);
    // The small chunks cut headers, start codes and pictures at shifting places, while the
    // 1,048,576-byte chunk lets many packets arrive together. The frames must not depend on the
    // split.
    for (size_t nChunk : {size_t{333}, size_t{1999}, size_t{1} << 20}) {
        ComposeRig rig(ComposeKind::kFjel);
        rig.Stream(s.wire, nChunk);
        SCOPED_TRACE(nChunk);
        ExpectStream(rig, s);
    }
    // The other audio record tag.
    const FjelStream g = MakeStream(3, 3, 160, 0x0F09);
    ComposeRig rig(ComposeKind::kFjel);
    rig.Stream(g.wire, 4096);
    ExpectStream(rig, g);
}

TEST_F(FjelCompose, TheLastVideoPacketEndsWithTheStream) {
    const FjelStream s = MakeStream(3, 3, 0);
    ComposeRig rig(ComposeKind::kFjel);
    rig.Send(s.wire);
    rig.Pump();
    EXPECT_EQ(rig.VideoFrames().size(), 2u) << "a video packet is whole only when the next one begins";
    // Closing the device side supplies the end that the third packet lacks. The second Pump then
    // delivers it and leaves bStreamStop at 1.
    rig.CloseDevice();
    rig.Pump();
    ExpectStream(rig, s);
    EXPECT_EQ(rig.Rec().bStreamStop, 1);
}

// The user-data start of the next packet split 3 + 1 between two receives.
TEST_F(FjelCompose, StartCodeSplitBetweenReceives) {
    const FjelStream s = MakeStream(2, 2, 0);
    // The first send holds packet 0 and the bytes 00 00 01, which do not yet prove a new packet,
    // so nothing may be delivered. The fourth byte completes the start code, and the three held
    // bytes must not be counted into packet 0.
    const size_t nSplit = s.video[0].size() + 3;
    ComposeRig rig(ComposeKind::kFjel);
    rig.Send(Bytes(s.wire.begin(), s.wire.begin() + static_cast<long>(nSplit)));
    rig.Pump();
    EXPECT_TRUE(rig.VideoFrames().empty());
    rig.Send(Bytes(s.wire.begin() + static_cast<long>(nSplit), s.wire.end()));
    rig.Pump();
    // The second packet stays open because the device is not closed here, hence one frame and not
    // two.
    ASSERT_EQ(rig.VideoFrames().size(), 1u);
    EXPECT_TRUE(rig.VideoFrames()[0].bytes == s.video[0]);
}

TEST_F(FjelCompose, Family4AudioFramesGatherRecords) {
    struct Case {
        size_t nRecord;
        // With 320-byte records, 640 bytes are still held and 960 are delivered, so six records
        // give 6 / 3 = 2 frames. Records of 1,024 and 1,100 bytes go out singly, giving six
        // frames.
        size_t nPerFrame;  // records a frame takes
    } cases[] = {{320, 3}, {1024, 1}, {1100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRecord);
        Bytes wire;
        Bytes all;
        for (int i = 0; i < 6; ++i) {
            // The fill byte is the record's index, so the comparison with the matching slice of
            // all also proves the order in which records were gathered.
            Bytes sound(c.nRecord, static_cast<BYTE>(i));
            all = Cat({all, sound});
            wire = Cat({wire, qdxtest::FjelAudioPacket(sound, kStartSeconds, static_cast<DWORD>(i * 40000))});
        }
        ComposeRig rig(ComposeKind::kFjel, 0, 39);  // product code 39: family 4
        rig.Stream(wire, 4096);
        auto a = rig.AudioFrames();
        ASSERT_EQ(a.size(), 6 / c.nPerFrame);
        for (size_t k = 0; k < a.size(); ++k) {
            const size_t nFrame = c.nRecord * c.nPerFrame;
            EXPECT_TRUE(a[k].bytes == Bytes(all.begin() + static_cast<long>(k * nFrame),
                                            all.begin() + static_cast<long>((k + 1) * nFrame)))
                << k;
        }
        EXPECT_EQ(rig.Rec().hVideoSocket != 0, true) << "no record length ends the download";
    }
}

// A picture packet under 32 bytes is dropped; the next frame is whole.
TEST_F(FjelCompose, ShortVideoPacketIsDropped) {
    const FjelStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    Bytes shortPacket = qdxtest::FjelVideoPacket({0, 0, 1, 0xB6, 0x10, 0x20}, kStartSeconds, 0);
    // Guards the premise of the test: if the fixture's headers grew to make this packet 32 bytes
    // or longer, the drop would no longer be exercised.
    ASSERT_LT(shortPacket.size(), 32u);
    ComposeRig rig(ComposeKind::kFjel);
    rig.Stream(Cat({shortPacket, s.wire}), 4096);
    ExpectStream(rig, s);
    EXPECT_TRUE(log.Has(" QDX CH3: nCurrFrameLen is too small, 0x"));
}

// Bytes that are no packet start behind an audio packet: logged, and the stream finds the next
// packet behind them.
TEST_F(FjelCompose, GarbageBehindAPacketIsSkipped) {
    const FjelStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    Bytes audio = qdxtest::FjelAudioPacket(Bytes(300, 0x11), kStartSeconds, 0);
    ComposeRig rig(ComposeKind::kFjel);
    rig.Stream(Cat({audio, Bytes(700, 0xAB), s.wire}), 4096);
    ExpectVideo(rig, s);
    // The leading audio record is not part of s, so it is counted here and the stream is checked
    // with ExpectVideo instead of ExpectStream.
    EXPECT_EQ(rig.AudioFrames().size(), 1u);
    EXPECT_TRUE(log.Has(" QDX CH3: RTSP TCP pMediaDataRec->baRecvResideBuffer[0] != 0x00. \n"));
}

// 2,000 or more bytes left over: the next call takes no bytes from the socket.
TEST_F(FjelCompose, LargeLeftOverIsParsedBeforeReceiving) {
    const FjelStream s = MakeStream(2, 2, 0);
    // The first 2,500 bytes must lie inside packet 0. Otherwise the seed would already hold the
    // next start and a frame could come out before anything was received.
    ASSERT_GT(s.video[0].size(), 2500u);
    Bytes audio = qdxtest::FjelAudioPacket(Bytes(300, 0x11), kStartSeconds, 0);
    Bytes seed = Cat({audio, Bytes(s.wire.begin(), s.wire.begin() + 2500)});
    ComposeRig rig(ComposeKind::kFjel);
    // Places the audio record and the 2,500 video bytes straight into the reader's left-over
    // buffer, without passing through the socket.
    ASSERT_EQ(SeedDownloadStream(rig.Holder(), DownloadStream::kFjel, seed.data(), static_cast<DWORD>(seed.size())), 1);
    rig.Send(Bytes(s.wire.begin() + 2500, s.wire.end()));
    u_long nBefore = 0, nAfter = 0;
    // FIONREAD gives the number of bytes waiting in the socket. It is read after Send and before
    // the first Call, so an equal count later shows that neither call received.
    ioctlsocket(rig.Rec().hVideoSocket, FIONREAD, &nBefore);
    EXPECT_EQ(rig.Call(), 1);
    EXPECT_EQ(rig.AudioFrames().size(), 1u);
    // The first call has taken the audio record, which leaves exactly the 2,500 video bytes. That
    // is still at or above the 2,000 limit.
    EXPECT_EQ(rig.Call(), 1);
    ioctlsocket(rig.Rec().hVideoSocket, FIONREAD, &nAfter);
    EXPECT_EQ(nAfter, nBefore) << "no receive while 2,500 left-over bytes are parsed";
    rig.CloseDevice();
    rig.Pump();
    ExpectVideo(rig, s);
}

TEST_F(FjelCompose, OversizedAudioRecordIsDropped) {
    const FjelStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    Bytes big = qdxtest::FjelAudioPacket(Bytes(300, 0x22), kStartSeconds, 0);
    // The length is stored low byte first. The packet really carries 300 sound bytes, so the video
    // behind it survives only if the reader does not skip the announced 8,232.
    big[6] = 0x28;  // an announced length of 0x2028 (8,232) bytes
    big[7] = 0x20;
    ComposeRig rig(ComposeKind::kFjel);
    rig.Stream(Cat({big, s.wire}), 4096);
    ExpectVideo(rig, s);
    EXPECT_TRUE(rig.AudioFrames().empty());
    EXPECT_TRUE(log.Has(" QDX CH3: frame len is overflow, dwFrameLen = 8232. \n"));
}

// A packet start without a picture or audio record: kept while more bytes may make it, dropped
// once the buffer is full.
TEST_F(FjelCompose, PacketWithoutARecordIsDroppedWhenTheBufferFills) {
    const FjelStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    Bytes noRecord = {0, 0, 1, 0xB2, 0x0F, 0x55};
    // The fill holds no zero byte, so no further start code can appear before the real video. At
    // 65,536 bytes a chunk, the third one carries the last 18,928 filler bytes together with the
    // first video bytes.
    noRecord.resize(150000, 0x33);
    ComposeRig rig(ComposeKind::kFjel);
    rig.Stream(Cat({noRecord, s.wire}), 65536);
    ExpectVideo(rig, s);
    EXPECT_TRUE(log.Has(" QDX CH3: QDXFjelDWReader.ComposeImageFrame(), error. \n"));
}

}  // namespace
