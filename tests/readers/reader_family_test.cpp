// The reader class family: what each class's Init makes, the base operations, the exit
// handshake, and the download readers' slots through a base pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/hask_login.h"
#include "device/media_config.h"
#include "platform/kernel.h"
#include "platform/test_hooks.h"
#include "readers/http_readers.h"
#include "readers/tarn_readers.h"
#include "tests/device/fake_device.h"
#include "tests/record/fake_files.h"

namespace {

using qdxtest::FakeDevice;
using qdxtest::Hold;
using qdxtest::ReadRequest;
using qdxtest::Send;

// Drives the readers through their public members, with scripted loopback devices, in-memory files
// and a replaceable counter in place of real hardware. Init gives a reader its holder, and the
// holder's MediaDataRec is the state they share: a test writes fields into that record, passes the
// holder to a reader method or parser, and reads the outcome back from the same record. Init
// therefore comes before any use of m_pHolder, while the exit handshake tests need only a
// constructed reader. The network tests point szHost and dwPort at the fake device, then compare
// the request it received.
template <class Holder, class Config>
void ExpectInit(LiveReader& reader) {
    ASSERT_EQ(reader.Init(), 1);
    // A failed ASSERT returns from this helper, so the null pointer is not dereferenced by the
    // checks below.
    ASSERT_TRUE(reader.m_pHolder);
    // The cast also accepts classes derived from Holder, so this sets the least type the holder
    // must have, not its exact class.
    EXPECT_NE(dynamic_cast<Holder*>(reader.m_pHolder.get()), nullptr);
    EXPECT_TRUE(reader.m_pHolder->m_pMediaDataRec);
    EXPECT_EQ(reader.m_pHolder->m_pOwner, &reader);
    // Config = void stands for a reader without a configuration object, whose m_pConfig must still
    // be empty after Init.
    if constexpr (std::is_same_v<Config, void>) {
        EXPECT_FALSE(reader.m_pConfig);
    } else {
        ASSERT_TRUE(reader.m_pConfig);
        EXPECT_NE(dynamic_cast<Config*>(reader.m_pConfig.get()), nullptr);
        EXPECT_EQ(reader.m_pConfig->m_pOwner, &reader);
    }
}

TEST(ReaderFamily, EachClassMakesItsHolderAndConfiguration) {
    LiveReader live;
    ExpectInit<MediaDataHolder, MediaConfig>(live);
    HttpSessionReader session;
    ExpectInit<SessionDataHolder, HttpSessionMediaConfig>(session);
    HttpCgiReader cgi;
    ExpectInit<CgiDataHolder, HttpCgiMediaConfig>(cgi);
    // The static_cast relies on ExpectInit, which has just checked the holder's type with a
    // dynamic_cast.
    EXPECT_TRUE(static_cast<CgiDataHolder*>(cgi.m_pHolder.get())->m_pCgiLogin);
    QDXHaskDWReader hask;
    ExpectInit<SessionDataHolder, void>(hask);
    EXPECT_TRUE(static_cast<SessionDataHolder*>(hask.m_pHolder.get())->m_pDownloadRequest);
    QDXTarnLiveReader tarn;
    ExpectInit<RtspDataHolder, QDXTarnMediaConfig>(tarn);
    // Through the factory the static type is only LiveReader, so this also shows that Init
    // dispatches to the derived class.
    for (DownloadReaderKind kind : kAllDownloadReaderKinds) {
        std::unique_ptr<LiveReader> p = CreateDownloadReader(kind);
        ASSERT_TRUE(p);
        ExpectInit<SessionDataHolder, void>(*p);
    }
}

TEST(ReaderFamily, TheFactoryBuildsTheChosenClass) {
    // The reader is a temporary that dies with the statement, so the cast pointer may only be
    // compared with null, not kept.
    EXPECT_NE(dynamic_cast<QDXDWReader1*>(CreateDownloadReader(DownloadReaderKind::DWReader1).get()), nullptr);
    EXPECT_NE(dynamic_cast<QDXHaskDWReader*>(CreateDownloadReader(DownloadReaderKind::HaskDWReader).get()), nullptr);
    EXPECT_NE(dynamic_cast<QDXFjelDWReader*>(CreateDownloadReader(DownloadReaderKind::FjelDWReader).get()), nullptr);
    EXPECT_NE(dynamic_cast<QDXGormDWReader*>(CreateDownloadReader(DownloadReaderKind::GormDWReader).get()), nullptr);
    EXPECT_NE(dynamic_cast<_DWReader*>(CreateDownloadReader(DownloadReaderKind::ExtensionDWReader).get()), nullptr);
}

TEST(ReaderFamily, DownloadReadersComposeFromTheirDataSocket) {
    // No data connection yet: every kind's composition fails its receive and reports no frame.
    for (DownloadReaderKind kind : kAllDownloadReaderKinds) {
        std::unique_ptr<LiveReader> p = CreateDownloadReader(kind);
        ASSERT_EQ(p->Init(), 1);
        // Both records are allocated first, which leaves the missing data connection as the
        // failure under test.
        ASSERT_EQ(p->m_pHolder->AllocVideoDataRec(), 1);
        ASSERT_EQ(p->m_pHolder->AllocAudioDataRec(), 1);
        MediaDataRec& r = *p->m_pHolder->m_pMediaDataRec;
        // Preset to 1 so that the 0 expected below proves the failed composition cleared the flag.
        r.bVideoFrameReady = 1;
        // Any value but 1 counts as failure here; the kind is printed because the loop runs the
        // same check for several classes.
        EXPECT_NE(p->ComposeImageFrame(p->m_pHolder.get()), 1) << static_cast<int>(kind);
        EXPECT_EQ(r.bVideoFrameReady, 0);
        EXPECT_EQ(r.bAudioFrameReady, 0);
    }
}

TEST(ReaderFamily, IsFrameStartNeedsFourBytes) {
    LiveReader r;
    // The two arrays differ only in the fourth byte, E0 against E1, so a match on the first three
    // bytes alone would fail the second check.
    const BYTE jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0}, other[] = {0xFF, 0xD8, 0xFF, 0xE1};
    EXPECT_EQ(r.IsFrameStart(jpeg, 4), 1);
    EXPECT_EQ(r.IsFrameStart(other, 4), 0);
    EXPECT_EQ(r.IsFrameStart(jpeg, 3), 0);
}

TEST(ExitHandshake, PostThenPeekGivesTheMessageOnceAndAcknowledges) {
    LiveReader r;
    DWORD dwMessage = 0;
    EXPECT_EQ(r.PeekMessage(&dwMessage), 0);
    EXPECT_EQ(r.PostMessage(2, 0, 0), 1);  // not the exit message: nothing happens
    EXPECT_EQ(r.PeekMessage(&dwMessage), 0);
    EXPECT_EQ(r.PostMessage(1, 0, 0), 1);
    EXPECT_EQ(r.PeekMessage(&dwMessage), 1);
    EXPECT_EQ(dwMessage, 1u);
    // A timeout of 0 only polls the event: it must already have been signalled by the PeekMessage
    // call that returned the message.
    EXPECT_EQ(WaitForSingleObject(r.m_hExitAckEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(r.PeekMessage(&dwMessage), 0);  // auto-reset: one request, one answer
}

TEST(ExitHandshake, SendWaitsForTheLoopsAcknowledgement) {
    LiveReader r;
    // Plays the reader's loop. It gives up after 2000 polls of 5 ms, about 10 s, so join returns
    // even if no message arrives.
    std::thread loop([&] {
        DWORD dwMessage = 0;
        for (int i = 0; i < 2000 && r.PeekMessage(&dwMessage) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(r.SendMessage(1, 0, 0), 1);
    loop.join();
    // The polling thread has ended, so the 1 shows that a message other than 1 returns without
    // waiting for an acknowledgement.
    EXPECT_EQ(r.SendMessage(3, 0, 0), 1);
    // Scales waits to a thousandth, 30 s to 30 ms. It is set only now so that the answered
    // exchange above keeps its full timeout.
    platform::ScopedWaitScale scale(1, 1000);
    qdxtest::LogCapture log;
    EXPECT_EQ(r.SendMessage(1, 0, 0), 0);  // nobody polls: the scaled 30 s pass
    EXPECT_TRUE(log.Has("SendMessage, wait m_hExitEvent timeout."));
}

TEST(FramePace, DropsPredictedFramesCloserThanOneInterval) {
    struct Step {
        DWORD dwTime;
        BYTE bType;
        int nUse;
        DWORD dwPacedAfter;
    };
    // The steps share one record, so their order matters. At 10 frames a second the interval is
    // 100 ms. The frame at 1120 moves the paced time to 1100, not 1120, so the 20 ms surplus is
    // not lost. The last frame is dropped because the intra frame moved the paced time to 1130:
    // 1200 is only 70 ms later, whereas from 1100 it would have been a full interval.
    const Step steps[] = {
        {1000, 2, 1, 1000},  // the first frame sets the paced time
        {1050, 2, 0, 1000},  // 50 ms after it: dropped
        {1120, 2, 1, 1100},  // 120 ms: used, the paced time moves on by 100 ms
        {1130, 1, 1, 1130},  // an intra frame always passes and sets it
        {1200, 2, 0, 1130},
    };
    LiveReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataRec& r = *reader.m_pHolder->m_pMediaDataRec;
    r.dwTargetFps = 10;
    r.bStreamFormat = 0;
    for (const Step& s : steps) {
        r.dwImageCurrTimeStamp = s.dwTime;
        r.bFrameType = s.bType;
        EXPECT_EQ(reader.CheckFramePace(reader.m_pHolder.get()), s.nUse) << s.dwTime;
        EXPECT_EQ(r.dwPacedTime, s.dwPacedAfter) << s.dwTime;
    }
    // At 1201 only 71 ms have passed since 1130, so the frame gets through for being a key frame
    // and not for its time.
    r.bStreamFormat = 2;  // H.264: types 1 and 3 are key frames
    r.bFrameType = 3;
    r.dwImageCurrTimeStamp = 1201;
    EXPECT_EQ(reader.CheckFramePace(reader.m_pHolder.get()), 1);
    // A predicted frame 1 ms after the previous one would be dropped at 10 frames a second, so its
    // passing shows that pacing is off.
    r.dwTargetFps = 28;  // 28 and more: every frame passes
    r.bFrameType = 2;
    r.dwImageCurrTimeStamp = 1202;
    EXPECT_EQ(reader.CheckFramePace(reader.m_pHolder.get()), 1);
    // A target of 0 is replaced in the record itself by 30, which then falls under the rule for 28
    // and more.
    r.dwTargetFps = 0;
    EXPECT_EQ(reader.CheckFramePace(reader.m_pHolder.get()), 1);
    EXPECT_EQ(r.dwTargetFps, 30u);
}

// Puts a hand-set clock behind the platform counter while it lives. The time is static because the
// source is a plain function pointer with no object to carry it; the destructor removes the source
// so that it does not reach into later tests.
struct Counter {
    static inline LONGLONG s_llNow = 0;
    static LONGLONG Read() { return s_llNow; }
    Counter() { platform::SetCounterSource(&Read); }
    ~Counter() { platform::SetCounterSource(nullptr); }
};

TEST(StreamRate, TurnsTheCountersIntoRatesOnceASecond) {
    // Declared before the reader, so it is destroyed after it and the replaced counter covers the
    // reader's whole life.
    Counter counter;
    Counter::s_llNow = 1'000'000'000;
    LiveReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataRec& r = *reader.m_pHolder->m_pMediaDataRec;
    EXPECT_EQ(reader.CountStreamRate(reader.m_pHolder.get()), 1);  // starts the watch
    r.dwRateFrames = 25;
    r.dwRateBytes = 256000;
    Counter::s_llNow += 999'000'000;
    reader.CountStreamRate(reader.m_pHolder.get());
    EXPECT_EQ(r.dwRateFrames, 25u);  // under a second: nothing yet
    // 999,000,000 and 1,000,000 ticks make exactly 1,000,000,000, one second on this counter, so
    // the limit itself already counts as elapsed.
    Counter::s_llNow += 1'000'000;
    reader.CountStreamRate(reader.m_pHolder.get());
    EXPECT_FLOAT_EQ(r.fFrameRate, 25.0f);
    EXPECT_FLOAT_EQ(r.fBitRate, 2000.0f);  // 256,000 bytes a second, 8 bits, per 1,024
    // The counters start again from zero, so the next rate covers only its own period.
    EXPECT_EQ(r.dwRateFrames, 0u);
    EXPECT_EQ(r.dwRateBytes, 0u);
}

TEST(FailCode, OnlyTransfersOfKindsTwoAndThreeHaveOne) {
    LiveReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataHolder* h = reader.m_pHolder.get();
    EXPECT_EQ(reader.GetFailCode(2, h), 0);  // no transfer descriptor
    // With a descriptor present, the code depends on its first byte, which the loop below
    // overwrites for each status.
    h->m_pMediaDataRec->pTransferJob = static_cast<BYTE*>(calloc(1, 16));
    // Status 1 alone gives -2; 0 and 2 to 4 give -1; 5 and 255 give 0, the same answer as having
    // no descriptor.
    const std::pair<BYTE, int> statuses[] = {{0, -1}, {1, -2}, {2, -1}, {3, -1}, {4, -1}, {5, 0}, {255, 0}};
    for (auto [bStatus, nCode] : statuses) {
        h->m_pMediaDataRec->pTransferJob[0] = bStatus;
        // Kind 1 answers 0 even for the statuses that give kinds 2 and 3 a negative code.
        EXPECT_EQ(reader.GetFailCode(1, h), 0) << int(bStatus);
        EXPECT_EQ(reader.GetFailCode(2, h), nCode) << int(bStatus);
        EXPECT_EQ(reader.GetFailCode(3, h), nCode) << int(bStatus);
    }
}

TEST(BitsHead, FrameTypesOfTheFramesStart) {
    LiveReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataHolder* h = reader.m_pHolder.get();
    MediaDataRec& r = *h->m_pMediaDataRec;
    r.bStreamFormat = 0;
    // In MPEG-4 the top two bits of the byte after 00 00 01 B6 are the coding type: 0x10 gives 0,
    // an intra frame (type 1), and 0x50 in pVop gives 1, a predicted frame (type 2). The start
    // codes ending in 00 and 20 come first here, so the parser has to search past them.
    const BYTE iVop[] = {0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x11, 0, 0, 1, 0xB6, 0x10};
    const BYTE pVop[] = {0, 0, 1, 0xB6, 0x50, 0x00};
    const BYTE cut[] = {0, 0, 1, 0xB6};
    const BYTE none[] = {0, 0, 1, 0x20, 0x00, 0x00};
    EXPECT_EQ(ParserBitsHead(iVop, sizeof iVop, h), 1);
    EXPECT_EQ(r.bFrameType, 1);
    EXPECT_EQ(ParserBitsHead(pVop, sizeof pVop, h), 1);
    EXPECT_EQ(r.bFrameType, 2);
    EXPECT_EQ(ParserBitsHead(cut, sizeof cut, h), 0);  // the coding type would lie behind the frame
    EXPECT_EQ(ParserBitsHead(none, sizeof none, h), 0);
    r.bStreamFormat = 2;
    // The low five bits of the byte after an H.264 start code are the unit type: 0x67 gives 7, a
    // sequence parameter set, and 0x65 gives 5, an IDR slice. With the slice present the frame is
    // type 1 and nothing is kept; the parameter set alone is type 3 and is kept in the record.
    const BYTE spsIdr[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88};
    const BYTE sps[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
    EXPECT_EQ(ParserBitsHead(spsIdr, sizeof spsIdr, h), 1);
    EXPECT_EQ(r.bFrameType, 1);
    EXPECT_EQ(r.pbKeptFrame, nullptr);
    EXPECT_EQ(ParserBitsHead(sps, sizeof sps, h), 1);
    EXPECT_EQ(r.bFrameType, 3);
    ASSERT_NE(r.pbKeptFrame, nullptr);
    EXPECT_EQ(r.dwKeptFrameLen, sizeof sps);
    BYTE* pFirst = r.pbKeptFrame;
    EXPECT_EQ(ParserBitsHead(sps, sizeof sps, h), 1);
    EXPECT_EQ(r.pbKeptFrame, pFirst);  // kept once
    // The same bytes failed under format 0, so in format 1 the result does not depend on finding a
    // frame's start code.
    r.bStreamFormat = 1;
    EXPECT_EQ(ParserBitsHead(none, sizeof none, h), 1);
}

TEST(ReaderFamily, TheTemporaryLoginReaderUsesTheGetExchange) {
    FakeDevice device;
    const std::string body = "Product-ID=HK-0802\n";
    device.AddConnection(
        {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
    device.Start();
    LiveReader tmp;
    ASSERT_EQ(tmp.Init(), 1);
    MediaDataRec& r = *tmp.m_pHolder->m_pMediaDataRec;
    snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
    r.dwPort = device.Port();
    EXPECT_EQ(tmp.Login(tmp.m_pHolder.get()), 1);
    device.Stop();
    // Searching backwards from position 0 can match only at position 0, so this tests that the
    // request starts with the text.
    EXPECT_EQ(device.Received(0).rfind("GET /Login.cgi HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(r.wProductCode, 8);
}

TEST(ReaderFamily, ATarnDownloadReaderLogsInWithThePostExchange) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0\nOK\n"), Hold()});
    device.Start();
    std::unique_ptr<LiveReader> reader = CreateDownloadReader(DownloadReaderKind::GormDWReader);
    ASSERT_EQ(reader->Init(), 1);
    MediaDataRec& r = *reader->m_pHolder->m_pMediaDataRec;
    snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
    r.dwPort = device.Port();
    // The fields run year, month, day of week, day, hour, minute, second, milliseconds: 2 January
    // 2009, 03:04:05.
    static_cast<SessionDataHolder*>(reader->m_pHolder.get())->m_pDownloadRequest->stStartTime = {2009, 1, 0, 2,
                                                                                                 3,    4, 5, 0};
    EXPECT_EQ(reader->Login(reader->m_pHolder.get()), 1);
    // A successful login leaves a connection in the record's video socket.
    EXPECT_NE(r.hVideoSocket, 0u);
    // r refers to the record inside the reader's holder, so it must not be used from here on.
    reader.reset();
    device.Stop();
    EXPECT_EQ(device.Received(0).rfind("POST /cgi-bin/supervisor/NetworkBk.cgi HTTP/1.1\r\n", 0), 0u);
}

TEST(ReaderFamily, DestroyingTheHaskReaderClosesTheSession) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("x"), Hold()});
    device.Start();
    auto reader = std::make_unique<QDXHaskDWReader>();
    ASSERT_EQ(reader->Init(), 1);
    MediaDataRec& r = *reader->m_pHolder->m_pMediaDataRec;
    snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
    r.dwPort = device.Port();
    snprintf(r.szSessionID, sizeof r.szSessionID, "77");
    // Opens the stream connection directly on the holder, without Login, so the session number
    // written above is what the request carries.
    ASSERT_EQ(GetVideoCgiStream(reader->m_pHolder.get(), 1), 1);
    reader.reset();
    // Waited for before Stop, so the close that is seen comes from the reader's destruction and
    // not from the device shutting down.
    EXPECT_TRUE(device.WaitClientClosed(0));
    device.Stop();
    // The session line is looked for behind a blank line, so it follows the end of a header block
    // and is not one of the first headers.
    EXPECT_NE(device.Received(0).find("\r\n\r\nSession: 77\r\nConnection: Close\r\n"), std::string::npos);
    QDXHaskDWReader quiet;  // no "/Getvideo.cgi" connection: nothing to close
    ASSERT_EQ(quiet.Init(), 1);
}

}  // namespace

namespace {

// Every download reader writes through the base's record slots, into the files the session
// gives it: a key frame becomes a media file with its head and one index record.
TEST(ReaderFamily, EveryDownloadReaderRecordsThroughTheWriter) {
    for (DownloadReaderKind kind : kAllDownloadReaderKinds) {
        // New for each kind, so sizes start from nothing, and declared before the reader so that
        // it outlives it.
        FakeFiles files;
        std::unique_ptr<LiveReader> reader = CreateDownloadReader(kind);
        ASSERT_EQ(reader->Init(), 1);
        MediaDataHolder* h = reader->m_pHolder.get();
        ASSERT_EQ(h->AllocVideoDataRec(), 1);
        MediaDataRec& r = *h->m_pMediaDataRec;
        snprintf(r.szHost, sizeof r.szHost, "192.168.1.10");
        snprintf(r.szUserName, sizeof r.szUserName, "admin");
        static const BYTE kFrame[] = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40};
        memcpy(h->m_pVideoDataRec->baFrameBuffer, kFrame, sizeof kFrame);
        // The frame is not owned by this pointer: it points into the holder's video buffer, which
        // has to stay alive while Record runs.
        r.pImageFrame = h->m_pVideoDataRec->baFrameBuffer;
        r.dwImageStrmLen = sizeof kFrame;
        r.bFrameStream = 1;
        r.bFrameType = 1;
        r.dwImageCurrTimeStamp = 1000;
        // Recording is switched on by hand here; after EndRecord and NextRecordFile the flag must
        // be back at 0.
        r.stRecordState.bRecording = 1;
        const HANDLE hMedia = files.Open("d.qdx"), hIndex = files.Open("d.idx"), hGroup = files.Open("d.grp");
        EXPECT_EQ(reader->Record("d.qdx", hMedia, hIndex, hGroup, h), 1) << DownloadReaderClassName(kind);
        // One key frame adds one index record of 36 bytes; a second record or a missing one would
        // change the size.
        EXPECT_EQ(files.File("d.idx").size(), 36u) << DownloadReaderClassName(kind);
        // Strictly more than the 8 frame bytes, since the media file also holds its head.
        EXPECT_GT(files.File("d.qdx").size(), sizeof kFrame);
        EXPECT_EQ(r.stRecordState.dwTotalFrames, 1u);
        EXPECT_EQ(reader->EndRecord(hMedia, hGroup, h), 1);
        EXPECT_EQ(reader->NextRecordFile(hGroup, h), 1);
        EXPECT_EQ(r.stRecordState.bRecording, 0);
        EXPECT_EQ(reader->Record("d.qdx", nullptr, hIndex, hGroup, h), 0);  // no media file
    }
}

}  // namespace
