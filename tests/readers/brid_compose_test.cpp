// QDXDWReader1 and QDXHaskDWReader frame composition through a socket pair: libavcodec's MPEG-4
// frames in the device's byte-swapped packets come out byte for byte, in every split of the
// stream, with their times, sizes and types; the edge cases; and the faults of the devices'
// own readers (lost odd bytes, unchecked block lengths, packets piling up, the last frames
// lost at the close) pinned by their fixtures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"
#include "readers/download_compose.h"
#include "tests/readers/compose_rig.h"
#include "tests/readers/log_capture.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::ComposeKind;
using qdxtest::ComposeRig;

using qdxtest::DeviceStream;
using BridStream = DeviceStream;

BridStream MakeStream(int nFrames, int nGop, size_t nAudioBytes, bool bLongHead = false) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> enc = qdxtest::EncodeFrames("mpeg4", 176, 144, nFrames, nGop, &err);
    EXPECT_EQ(enc.size(), static_cast<size_t>(nFrames)) << err;
    BridStream s;
    const DWORD dwDate = qdxtest::BridDateWord(2024, 5, 1, 12, 0, 30);
    for (size_t i = 0; i < enc.size(); ++i) {
        const uint64_t qwPts = 900000 + i * 3600;
        Bytes frame = qdxtest::DeviceMpeg4Frame(enc[i].bytes);
        s.wire = Cat({s.wire, qdxtest::BridVideoPacket(frame, qwPts, bLongHead && (i % 2), dwDate)});
        s.video.push_back(frame);
        s.videoMs.push_back(static_cast<DWORD>(qwPts / 90));
        s.key.push_back(enc[i].bKey);
        if (nAudioBytes != 0) {
            Bytes sound(nAudioBytes);
            for (size_t k = 0; k < sound.size(); ++k) sound[k] = static_cast<BYTE>(i * 7 + k * 13);
            Bytes packet = qdxtest::BridAudioPacket(sound, qwPts + 1800, dwDate);
            s.wire = Cat({s.wire, packet});
            s.audio.push_back(packet);
            s.audioMs.push_back(s.videoMs.back() + 20);
        }
    }
    return s;
}

void ExpectStream(const ComposeRig& rig, const BridStream& s) {
    qdxtest::ExpectVideoFrames(rig, s);
    std::vector<qdxtest::ComposedFrame> v = rig.VideoFrames();
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].wWidth, 176);
        EXPECT_EQ(v[i].wHeight, 144);
        EXPECT_EQ(v[i].dwInterval, i == 0 ? 0u : 40u) << i;
        EXPECT_EQ(v[i].stTime.wYear, 2024);
        EXPECT_EQ(v[i].stTime.wSecond, 30);
        EXPECT_EQ(v[i].bDateTimeValid, 1u);
    }
    qdxtest::ExpectAudioFrames(rig, s);
}

using BridCompose = qdxtest::ComposeTest;

TEST_F(BridCompose, EncoderFramesComeOutInEverySplit) {
    const BridStream s = MakeStream(12, 5, 300, true);
    const Bytes swapped = qdxtest::SwapPairs(s.wire);
    for (size_t nChunk : {size_t{333}, size_t{2000}, size_t{4097}, size_t{1} << 20}) {
        ComposeRig rig(ComposeKind::kBrid);
        rig.Stream(swapped, nChunk);
        SCOPED_TRACE(nChunk);
        ExpectStream(rig, s);
    }
}

TEST_F(BridCompose, HaskBlocksOfEverySize) {
    const BridStream s = MakeStream(10, 4, 320);
    const Bytes swapped = qdxtest::SwapPairs(s.wire);
    // Blocks of 500 bytes hold runs of small packets; 64 KB blocks hold many packets each;
    // 143,360 is the largest block.
    for (size_t nBlock : {size_t{500}, size_t{2048}, size_t{65536}, size_t{143360}}) {
        Bytes blocks;
        for (size_t nAt = 0; nAt < swapped.size(); nAt += nBlock) {
            const size_t n = std::min(nBlock, swapped.size() - nAt);
            blocks = Cat({blocks, qdxtest::HaskBlock(Bytes(swapped.begin() + static_cast<long>(nAt),
                                                           swapped.begin() + static_cast<long>(nAt + n)))});
        }
        ComposeRig rig(ComposeKind::kHask);
        rig.Stream(blocks, 7000);
        SCOPED_TRACE(nBlock);
        ExpectStream(rig, s);
    }
}

// A device that sends only the range and closes: the packets still held are composed.
TEST_F(BridCompose, PacketsHeldAtTheCloseAreDelivered) {
    const BridStream s = MakeStream(3, 3, 0);
    ComposeRig rig(ComposeKind::kBrid);
    rig.Send(qdxtest::SwapPairs(s.wire));
    rig.CloseDevice();
    std::vector<int> results = rig.Pump();
    ASSERT_EQ(rig.VideoFrames().size(), 3u);
    EXPECT_TRUE(rig.VideoFrames()[2].bytes == s.video[2]);
    EXPECT_EQ(results.back(), -1);
    EXPECT_EQ(rig.Rec().bStreamStop, 1);
    EXPECT_NE(rig.Rec().hVideoSocket, 0u) << "a close is not a fatal error";
    EXPECT_EQ(rig.Call(), -1) << "every later call";
}

// Runs of 300-byte packets in 500-byte blocks: a held whole packet is composed before the next
// block is taken, so the left-over stays small.
TEST_F(BridCompose, RunsOfSmallPacketsDoNotPileUp) {
    Bytes wire;
    std::vector<Bytes> packets;
    for (int i = 0; i < 200; ++i) {
        Bytes p = qdxtest::BridAudioPacket(Bytes(268, static_cast<BYTE>(i)), 9000 + i * 90);
        packets.push_back(p);
        wire = Cat({wire, p});
    }
    const Bytes swapped = qdxtest::SwapPairs(wire);
    Bytes blocks;
    for (size_t nAt = 0; nAt < swapped.size(); nAt += 500)
        blocks =
            Cat({blocks,
                 qdxtest::HaskBlock(Bytes(swapped.begin() + static_cast<long>(nAt),
                                          swapped.begin() + static_cast<long>(std::min(nAt + 500, swapped.size()))))});
    ComposeRig rig(ComposeKind::kHask);
    int nMaxLeft = 0;
    for (size_t nAt = 0; nAt < blocks.size(); nAt += 508) {
        rig.Send(Bytes(blocks.begin() + static_cast<long>(nAt),
                       blocks.begin() + static_cast<long>(std::min(nAt + 508, blocks.size()))));
        while (rig.Readable()) {
            ASSERT_NE(rig.Call(), 0) << "the download goes on";
            nMaxLeft = std::max(nMaxLeft, rig.Video().dwRecvResideLen);
        }
    }
    rig.CloseDevice();
    rig.Pump();
    ASSERT_EQ(rig.AudioFrames().size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_TRUE(rig.AudioFrames()[i].bytes == packets[i]) << i;
    EXPECT_LT(nMaxLeft, 2000);
}

// An odd receive whose partner byte comes only after the 5 s wait: the byte waits in the record
// and every later word keeps its phase.
TEST_F(BridCompose, OddByteWaitsForItsPartner) {
    const BridStream s = MakeStream(3, 3, 100);
    const Bytes swapped = qdxtest::SwapPairs(s.wire);
    ComposeRig rig(ComposeKind::kBrid);
    rig.Send(Bytes(swapped.begin(), swapped.begin() + 1999));
    EXPECT_EQ(rig.Call(), 1);
    EXPECT_EQ(rig.Video().dwRecvPacketLen, 1998);
    EXPECT_EQ(rig.Video().bOddBytePending, 1);
    rig.Send(Bytes(swapped.begin() + 1999, swapped.end()));
    rig.CloseDevice();
    rig.Pump();
    ExpectStream(rig, s);
}

// A receive of 1,999 bytes is completed by one more byte before the pair exchange: the byte
// that comes within the 5 s wait joins the receive.
TEST_F(BridCompose, OddReceiveIsCompletedByOneMoreByte) {
    platform::ScopedWaitScale realTime(1, 1);
    const BridStream s = MakeStream(2, 2, 0);
    const Bytes swapped = qdxtest::SwapPairs(s.wire);
    ComposeRig rig(ComposeKind::kBrid);
    rig.Send(Bytes(swapped.begin(), swapped.begin() + 1999));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rig.Send(Bytes(swapped.begin() + 1999, swapped.end()));
    });
    EXPECT_EQ(rig.Call(), 1);
    late.join();
    EXPECT_EQ(rig.Video().dwRecvPacketLen, 2000);
    EXPECT_EQ(rig.Video().bOddBytePending, 0);
    rig.CloseDevice();
    rig.Pump();
    ExpectStream(rig, s);
}

TEST_F(BridCompose, BytesOfTheReplyHeadComeFirst) {
    const BridStream s = MakeStream(4, 4, 0);
    const Bytes swapped = qdxtest::SwapPairs(s.wire);
    ComposeRig rig(ComposeKind::kBrid);
    // An odd number arrived with the reply: the pair phase goes on behind them.
    ASSERT_EQ(SeedDownloadStream(rig.Holder(), DownloadStream::kBrid, swapped.data(), 777), 1);
    rig.Stream(Bytes(swapped.begin() + 777, swapped.end()), 1000);
    ExpectStream(rig, s);
    ComposeRig tooMany(ComposeKind::kBrid);
    Bytes huge(143361, 0);
    EXPECT_EQ(SeedDownloadStream(tooMany.Holder(), DownloadStream::kBrid, huge.data(), 143361), 0);
}

TEST_F(BridCompose, PacketHeadFields) {
    // A 104-byte head (byte 20 = 0xD3, bit 7 set), a time of 900,000 (10,000 ms) and the
    // packed date 2009-05-05 06:27:05, with bit 4 of byte 27 adding 128 years.
    std::string err;
    auto enc = qdxtest::EncodeFrames("mpeg4", 176, 144, 1, 1, &err);
    ASSERT_EQ(enc.size(), 1u) << err;
    const Bytes frame = qdxtest::DeviceMpeg4Frame(enc[0].bytes);
    Bytes p = qdxtest::BridVideoPacket(frame, 900000, true, 0x254A66C5u);
    p[20] = 0xD3;
    Bytes q = qdxtest::BridVideoPacket(frame, 903600, false, 0x254A66C5u);
    q[27] |= 0x10;
    ComposeRig rig(ComposeKind::kBrid);
    rig.Stream(qdxtest::SwapPairs(Cat({p, q})), 5000);
    auto v = rig.VideoFrames();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].bytes == frame) << "the payload behind a 104-byte head";
    EXPECT_EQ(v[0].dwTime, 10000u);
    EXPECT_EQ(v[0].stTime.wYear, 2009);
    EXPECT_EQ(v[0].stTime.wMonth, 5);
    EXPECT_EQ(v[0].stTime.wDay, 5);
    EXPECT_EQ(v[0].stTime.wHour, 6);
    EXPECT_EQ(v[0].stTime.wMinute, 27);
    EXPECT_EQ(v[0].stTime.wSecond, 5);
    EXPECT_EQ(v[1].stTime.wYear, 2009 + 128);
    EXPECT_EQ(v[1].bDateTimeValid, 1u);
}

TEST_F(BridCompose, JunkBeforeAndBetweenPackets) {
    const BridStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    {
        // 37 bytes in front of the first packet are dropped.
        ComposeRig rig(ComposeKind::kBrid);
        rig.Stream(qdxtest::SwapPairs(Cat({Bytes(37, 0x55), s.wire})), 4096);
        ExpectStream(rig, s);
    }
    {
        // 1,024 bytes without any start: -1, the bytes dropped, the download goes on.
        ComposeRig rig(ComposeKind::kBrid);
        rig.Send(qdxtest::SwapPairs(Bytes(1024, 0x55)));
        EXPECT_EQ(rig.Call(), -1);
        EXPECT_TRUE(log.Has(" QDX CH3: QDXDWReader1.ComposeImageFrame(), error. \n"));
        EXPECT_EQ(rig.Rec().bStreamStop, 0);
        rig.Stream(qdxtest::SwapPairs(s.wire), 4096);
        ExpectStream(rig, s);
    }
    {
        // 1,010 junk bytes and a packet start in one receive: the head waits for its bytes
        // instead of being read from the zeroed tail.
        ComposeRig rig(ComposeKind::kBrid);
        rig.Stream(qdxtest::SwapPairs(Cat({Bytes(1010, 0x55), s.wire})), 2000);
        ExpectStream(rig, s);
    }
}

TEST_F(BridCompose, NothingIsParsedBelow1024Bytes) {
    Bytes audio = qdxtest::BridAudioPacket(Bytes(268, 9), 9000);
    ComposeRig rig(ComposeKind::kBrid);
    rig.Send(qdxtest::SwapPairs(Cat({audio, audio, audio})));
    EXPECT_EQ(rig.Call(), 1);
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(rig.Video().dwRecvPacketLen, 900);
    rig.Send(qdxtest::SwapPairs(Cat({audio, audio})));
    EXPECT_EQ(rig.Call(), 1);
    EXPECT_EQ(rig.AudioFrames().size(), 1u);
}

TEST_F(BridCompose, LeftOverLimitsWhatTheNextCallReceives) {
    const BridStream s = MakeStream(2, 2, 0);
    ASSERT_GT(s.video[0].size(), 1600u);
    // A packet of 500 bytes, then 1,500 bytes of the next packet, all in one receive.
    Bytes small = qdxtest::BridAudioPacket(Bytes(468, 1), 9000);
    Bytes wire = Cat({small, s.wire});
    ComposeRig rig(ComposeKind::kBrid);
    rig.Send(qdxtest::SwapPairs(Bytes(wire.begin(), wire.begin() + 2000)));
    EXPECT_EQ(rig.Call(), 1);
    EXPECT_EQ(rig.Video().dwRecvResideLen, 1500);
    rig.Send(qdxtest::SwapPairs(Bytes(wire.begin() + 2000, wire.end())));
    EXPECT_EQ(rig.Call(), 1);
    EXPECT_EQ(rig.Video().dwRecvPacketLen, 2000) << "at most 500 bytes behind the left-over";
}

TEST_F(BridCompose, TimeStampIntervals) {
    std::string err;
    auto enc = qdxtest::EncodeFrames("mpeg4", 176, 144, 3, 1, &err);
    ASSERT_EQ(enc.size(), 3u) << err;
    // 5,000 then 1,000 ms: a backward step of more than 2 s counts 1,000 and keeps 5,000 in
    // dwTimeStampWrap; 5,000 then 4,000 counts the step itself.
    Bytes wire = Cat({qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[0].bytes), 450000),
                      qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[1].bytes), 90000),
                      qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[2].bytes), 0)});
    ComposeRig rig(ComposeKind::kBrid);
    rig.Stream(qdxtest::SwapPairs(wire), 100000);
    auto v = rig.VideoFrames();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].dwInterval, 1000u);
    EXPECT_EQ(rig.Rec().dwTimeStampWrap, 5000u);
    ComposeRig small(ComposeKind::kBrid);
    small.Stream(qdxtest::SwapPairs(Cat({qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[0].bytes), 450000),
                                         qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[1].bytes), 360000)})),
                 100000);
    ASSERT_EQ(small.VideoFrames().size(), 2u);
    EXPECT_EQ(small.VideoFrames()[1].dwInterval, 1000u);
    EXPECT_EQ(small.Rec().dwTimeStampWrap, 0u);
}

TEST_F(BridCompose, OnlyAFrameBeginningWithAVideoObjectStartsRecording) {
    std::string err;
    auto enc = qdxtest::EncodeFrames("mpeg4", 176, 144, 3, 25, &err);
    ASSERT_EQ(enc.size(), 3u) << err;
    // The stream joined after its key frame: P frames are handed over but do not record.
    Bytes wire = Cat({qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[1].bytes), 9000),
                      qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[2].bytes), 12600),
                      qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[0].bytes), 16200)});
    ComposeRig rig(ComposeKind::kBrid);
    rig.Stream(qdxtest::SwapPairs(wire), 100000);
    auto v = rig.VideoFrames();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].bRecording, 0);
    EXPECT_EQ(v[1].bRecording, 0);
    EXPECT_EQ(v[2].bFrameType, 1);
    EXPECT_EQ(v[2].bRecording, 1);
}

// Lengths the device sends that do not fit: the packet is dropped with a log line and the
// stream goes on at the next packet.
TEST_F(BridCompose, OversizedPacketsAreDroppedAndTheStreamGoesOn) {
    const BridStream s = MakeStream(2, 2, 0);
    qdxtest::LogCapture log;
    Bytes hugeVideo = qdxtest::BridVideoPacket(Bytes(64, 0x11), 900);
    hugeVideo[24] = 0xFF;  // 4 MiB
    hugeVideo[25] = 0xFF;
    Bytes hugeAudio = qdxtest::BridAudioPacket(Bytes(64, 0x22), 900);
    hugeAudio[24] = 0x80;  // 8,196
    hugeAudio[25] = 0x48;
    hugeAudio[26] = 0x04;
    Bytes tiny = qdxtest::BridAudioPacket({}, 900);
    tiny[26] = 10;  // shorter than its own head
    ComposeRig rig(ComposeKind::kBrid);
    rig.Stream(qdxtest::SwapPairs(Cat({hugeVideo, hugeAudio, tiny, s.wire})), 3000);
    ExpectStream(rig, s);
    EXPECT_TRUE(log.Has(" QDX CH3: frame len is overflow, dwFrameLen = "));
    EXPECT_TRUE(log.Has("packet len is too small")) << log.Text();
}

TEST_F(BridCompose, HaskBlockHeadsAndLengths) {
    const BridStream s = MakeStream(2, 2, 0);
    const Bytes block = qdxtest::HaskBlock(qdxtest::SwapPairs(s.wire));
    {
        // The block length arrives in two receives, the block bytes later still.
        ComposeRig rig(ComposeKind::kHask);
        rig.Send(Bytes(block.begin(), block.begin() + 3));
        EXPECT_EQ(rig.Call(), 1);
        rig.Send(Bytes(block.begin() + 3, block.begin() + 8));
        EXPECT_EQ(rig.Call(), 1);
        EXPECT_EQ(rig.Holder().m_pDownloadRequest->bBlockPending, 1u);
        EXPECT_EQ(rig.Rec().bStreamStop, 0);
        rig.Stream(Bytes(block.begin() + 8, block.end()), 5000);
        ExpectStream(rig, s);
    }
    qdxtest::LogCapture log;
    for (const Bytes& bad : {Cat({qdxtest::Bytes{'H', 'T', 'T', 'P', '/', '1', '.', '1'}, Bytes(300, ' ')}),
                             qdxtest::HaskBlock(Bytes(200000, 0))}) {
        // An HTTP status line read as a block head, and a block beyond the receive area: the
        // stream ends, and nothing is written past the area (the address checker watches).
        ComposeRig rig(ComposeKind::kHask);
        rig.Send(Bytes(bad.begin(), bad.begin() + std::min<size_t>(bad.size(), 100000)));
        EXPECT_EQ(rig.Call(), 0);
        EXPECT_EQ(rig.Rec().bStreamStop, 1);
        EXPECT_EQ(rig.Rec().hVideoSocket, 0u);
    }
    EXPECT_TRUE(log.Has("frame len is overflow"));
}

TEST_F(BridCompose, MissingRecordsAndSocketErrorsAreFatal) {
    qdxtest::LogCapture log;
    SessionDataHolder bare;
    ASSERT_EQ(bare.Alloc(), 1);
    bare.m_pMediaDataRec->dwChannel = 4;
    EXPECT_EQ(ComposeBridFrame(bare), 0);
    EXPECT_EQ(bare.m_pMediaDataRec->bStreamStop, 1);
    EXPECT_TRUE(log.Has("???#"));
    EXPECT_TRUE(log.Has(" QDX CH4: pVideoDataRec == NULL. \n"));
    ComposeRig rig(ComposeKind::kBrid);
    rig.Rec().hVideoSocket = 0x7FFFFFF0u;  // not a socket
    EXPECT_EQ(rig.Call(), 0);
    EXPECT_TRUE(log.Has("?#"));
    EXPECT_TRUE(log.Has(" QDX: WSAGetLastError is "));
}

}  // namespace
