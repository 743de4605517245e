// QDXGormDWReader frame composition through a socket pair: libx264's frames behind the device's
// private units come out whole with their times, sizes, frame types and frame-type words, audio
// behind its unit, and the edges of the open-ended video packet.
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

// H.264 frames from libx264 are put behind private units that carry a time and a frame-type word,
// streamed through a ComposeRig, and compared with the packets recorded while the stream was
// built. The start code of the following packet closes a video packet, and so does the end of the
// stream. The tests vary where the bytes are split, what the frame-type word holds and what stands
// between good packets. The expected times come from the same DeviceTimeToSystemTime conversion,
// so they check that the header fields are carried through rather than the conversion itself.
constexpr DWORD kStartSeconds = 1714521600u;  // 2024-05-01 00:00:00 UTC

using GormStream = qdxtest::DeviceStream;

// Builds wire bytes and expectations together. With bPrivateUnits false the packet is the bare
// frame, wWord is unused and the expected time is 0. Audio times are derived from the video time,
// so bare frames are requested without audio.
GormStream MakeStream(int nFrames, int nGop, size_t nAudio, WORD wWord = 0x0001, bool bPrivateUnits = true) {
    std::string err;
    auto enc = qdxtest::EncodeFrames("h264", 352, 288, nFrames, nGop, &err);
    EXPECT_EQ(enc.size(), static_cast<size_t>(nFrames)) << err;
    GormStream s;
    for (size_t i = 0; i < enc.size(); ++i) {
        // Frames run at 25 per second: frame 26 lies one second after the start plus 40,000 us.
        const DWORD dwSec = kStartSeconds + static_cast<DWORD>(i / 25);
        const DWORD dwUs = static_cast<DWORD>((i % 25) * 40000);
        const Bytes frame = qdxtest::DeviceH264Frame(enc[i].bytes);
        Bytes packet = bPrivateUnits ? qdxtest::GormVideoPacket(frame, wWord, dwSec, dwUs) : frame;
        s.wire = Cat({s.wire, packet});
        s.video.push_back(packet);
        s.key.push_back(enc[i].bKey);
        SYSTEMTIME st{};
        s.videoMs.push_back(bPrivateUnits ? DeviceTimeToSystemTime(dwSec, dwUs, &st) : 0);
        if (nAudio != 0) {
            Bytes sound(nAudio);
            for (size_t k = 0; k < nAudio; ++k) sound[k] = static_cast<BYTE>(0x55 ^ (i + k));
            s.wire = Cat({s.wire, qdxtest::GormAudioPacket(sound, dwSec, dwUs + 20000)});
            s.audio.push_back(sound);
            s.audioMs.push_back(s.videoMs.back() + 20);
        }
    }
    return s;
}

// Every frame type is checked, also of receives that hold the next packet behind a key frame.
void ExpectVideo(const ComposeRig& rig, const GormStream& s) {
    qdxtest::ExpectVideoFrames(rig, s);
    for (const auto& f : rig.VideoFrames()) {
        EXPECT_EQ(f.wWidth, 352);
        EXPECT_EQ(f.wHeight, 288);
    }
}

void ExpectStream(const ComposeRig& rig, const GormStream& s) {
    ExpectVideo(rig, s);
    qdxtest::ExpectAudioFrames(rig, s);
}

using GormCompose = qdxtest::ComposeTest;

TEST_F(GormCompose, EncoderFramesComeOutInEverySplit) {
    const GormStream s = MakeStream(12, 5, 160);
    // Every chunk size gets a fresh rig, so no left-over bytes or remembered picture size pass
    // from one split to the next.
    for (size_t nChunk : {size_t{333}, size_t{1999}, size_t{1} << 20}) {
        ComposeRig rig(ComposeKind::kGorm, 2);
        rig.Stream(s.wire, nChunk);
        SCOPED_TRACE(nChunk);
        ExpectStream(rig, s);
        // The default word 0x0001 gives option 1 from its low byte and kind 3 from its high byte
        // 0.
        EXPECT_EQ(rig.VideoFrames()[0].dwFrameOption, 1u);
        EXPECT_EQ(rig.VideoFrames()[0].bFrameKind, 3);
    }
}

TEST_F(GormCompose, FrameTypeWordGivesOptionAndKind) {
    struct Case {
        WORD wWord;
        DWORD dwOption;
        BYTE bKind;
    } cases[] = {{0x0001, 1, 3}, {0x0103, 3, 2}, {0x0205, 5, 4}, {0x0302, 2, 0xAA}};
    for (const Case& c : cases) {
        const GormStream s = MakeStream(2, 2, 0, c.wWord);
        ComposeRig rig(ComposeKind::kGorm, 2);
        // The marker 0xAA is none of the kinds the word can select, so finding it in the last case
        // proves that the field was left untouched.
        rig.Rec().bFrameKind = 0xAA;
        rig.Stream(s.wire, 4096);
        ASSERT_EQ(rig.VideoFrames().size(), 2u);
        EXPECT_EQ(rig.VideoFrames()[1].dwFrameOption, c.dwOption) << std::hex << c.wWord;
        EXPECT_EQ(rig.VideoFrames()[1].bFrameKind, c.bKind) << std::hex << c.wWord;
    }
    // Without any 0x0F07 unit the word is 2: option 2, kind 3.
    const GormStream plain = MakeStream(3, 3, 0, 0, false);
    ComposeRig rig(ComposeKind::kGorm, 2);
    rig.Stream(plain.wire, 4096);
    ASSERT_EQ(rig.VideoFrames().size(), 3u);
    for (const auto& f : rig.VideoFrames()) {
        // The default word 2 follows the same rule: low byte 2 is the option, and high byte 0
        // gives kind 3.
        EXPECT_EQ(f.dwFrameOption, 2u);
        EXPECT_EQ(f.bFrameKind, 3);
    }
}

TEST_F(GormCompose, TheLastVideoPacketEndsWithTheStream) {
    const GormStream s = MakeStream(3, 3, 0);
    ComposeRig rig(ComposeKind::kGorm, 2);
    rig.Send(s.wire);
    rig.Pump();
    EXPECT_EQ(rig.VideoFrames().size(), 2u);
    // The third packet has no successor, so it is held until the stream ends.
    rig.CloseDevice();
    rig.Pump();
    ExpectVideo(rig, s);
}

TEST_F(GormCompose, StartCodeSplitBetweenReceives) {
    const GormStream s = MakeStream(2, 2, 0);
    // The start code here is 00 00 00 01, so it can be cut after one, two or three zero bytes.
    // Those zeros could equally be the tail of packet 0, and it must stay open until the 01
    // arrives.
    for (size_t nInto : {size_t{1}, size_t{2}, size_t{3}}) {
        const size_t nSplit = s.video[0].size() + nInto;
        ComposeRig rig(ComposeKind::kGorm, 2);
        rig.Send(Bytes(s.wire.begin(), s.wire.begin() + static_cast<long>(nSplit)));
        rig.Pump();
        EXPECT_TRUE(rig.VideoFrames().empty());
        rig.Send(Bytes(s.wire.begin() + static_cast<long>(nSplit), s.wire.end()));
        rig.Pump();
        ASSERT_EQ(rig.VideoFrames().size(), 1u) << nInto;
        // Equality with the original packet shows that the held zeros went to the next packet and
        // were not appended to this one.
        EXPECT_TRUE(rig.VideoFrames()[0].bytes == s.video[0]);
    }
}

TEST_F(GormCompose, GarbageAndOversizedAudio) {
    const GormStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    Bytes audio = qdxtest::GormAudioPacket(Bytes(300, 0x11), kStartSeconds, 0);
    Bytes big = qdxtest::GormAudioPacket(Bytes(100, 0x22), kStartSeconds, 0);
    // The length is stored low byte first: 04 20 reads as 0x2004. The packet holds 100 sound
    // bytes, so trusting the announced length would swallow video that follows.
    big[8] = 0x04;  // an announced length of 8,196
    big[9] = 0x20;
    ComposeRig rig(ComposeKind::kGorm, 2);
    // The garbage stands behind a valid audio packet, and the bad record lies between it and the
    // video, so the reader has to find its place twice in one stream.
    rig.Stream(Cat({audio, Bytes(500, 0xAB), big, s.wire}), 4096);
    ExpectVideo(rig, s);
    // The one frame is the leading 300-byte record; the oversized one must leave no audio frame
    // behind.
    EXPECT_EQ(rig.AudioFrames().size(), 1u);
    EXPECT_TRUE(log.Has("??#"));
    EXPECT_TRUE(log.Has(" QDX CH3: GetLongFromBytePtr(pVideoDataRec->baRecvResideBuffer) != 0x00000001. \n"));
    EXPECT_TRUE(log.Has(" QDX CH3: frame len is overflow, dwFrameLen = 8196. \n"));
    EXPECT_FALSE(log.Has("QDXGormDWReader.ComposeImageFrame(), error"))
        << "the garbage is passed over at the next start";
}

}  // namespace
