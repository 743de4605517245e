// The playback-load thread's passes against a download's real files as they grow, written by
// the record writer and published by the test: what reaches the download pin's ring and the
// audio pin's, in which order and with which slot fields, at the live edge and after the end,
// paused, after a seek or a direction change, backward, fast, replayed, with a full ring, across
// two media files, under a destination that does not end in ".qdx", and on damaged files.
// Each pass is driven from the test with the idle waits at 0 ms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "download/playback_loader.h"
#include "filter/frame_ring.h"
#include "platform/test_hooks.h"
#include "record/packet_header.h"
#include "record/record_types.h"
#include "tests/common/log_capture.h"
#include "tests/download/growing_download.h"
#include "tests/filter/filter_fixture.h"

namespace fs = std::filesystem;
using dltest::GrowingDownload;

namespace {

constexpr BYTE kChannel = 3;  // download channel 103

// A frame as the consuming pin found it in its slot.
struct Taken {
    DWORD dwFrameNo = 0;
    BYTE bStreamType = 0;
    std::vector<BYTE> payload;
    QDX_FRAME_SLOT slot{};  // the fields, without the buffers
};

class PlaybackLoader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_filter.pFilter, nullptr);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("qdx_pl_" + std::to_string(getpid())) / info->name();
        fs::remove_all(m_dir);
        m_pVideo = m_filter.pFilter->m_apDownloadPin[kChannel - 1];
        m_pAudio = m_filter.pFilter->m_pAudioPin;
        ASSERT_NE(m_pAudio, nullptr);
        // As the download's start leaves them: the download pin's ring of 50, both pins unlocked,
        // the audio pin following the download.
        m_pVideo->ClearRing();
        ASSERT_EQ(m_pVideo->m_ring.SetRingSize(50), 1);
        m_pVideo->ResetIndexInfo();
        m_pVideo->m_ring.Unlock();
        m_pAudio->FollowChannel(kChannel, true);
        m_pAudio->m_ring.Unlock();
        m_hStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        m_pLoader.reset();
        CloseHandle(m_hStop);
        m_pDownload.reset();
        fs::remove_all(m_dir.parent_path());
    }

    GrowingDownload& Make(const std::string& strName = "cam.qdx", BYTE bStreamFormat = 2) {
        // A fresh play for each download of a test: empty rings, both pins unlocked.
        m_pLoader.reset();
        for (CFrameRing* pRing :
             {static_cast<CFrameRing*>(&m_pVideo->m_ring), static_cast<CFrameRing*>(&m_pAudio->m_ring)}) {
            pRing->m_bResetRequest = 0;
            pRing->ResetRingSemaphores();
            pRing->Unlock();
        }
        m_pVideo->m_bSpeed = 0;
        m_pVideo->m_bPlayEndSent = 0;
        for (std::atomic<BYTE>* p : {&m_play.m_bPlayControl, &m_play.m_bPlayDirection, &m_play.m_bPlaySpeed,
                                     &m_play.m_bReplay, &m_play.m_bAudioOn})
            *p = 0;
        m_pDownload = std::make_unique<GrowingDownload>(m_dir, strName, bStreamFormat);
        m_pLoader = std::make_unique<CPlaybackLoader>();
        CPlaybackLoader::Setup& st = m_setup;
        st = {};
        st.pProgress = &m_pDownload->Progress();
        st.pPlay = &m_play;
        st.pVideo = m_pVideo;
        st.pAudio = m_pAudio;
        st.bChannel = kChannel;
        st.hStopEvent = m_hStop;
        st.szFirstMediaPath = m_pDownload->FirstMediaPath().c_str();
        st.stCallback = {1, nullptr, nullptr, 0xC0FFEE};
        m_pLoader->Begin(st);
        m_pLoader->SetIdleWaitMs(0);
        return *m_pDownload;
    }
    // n passes, each expected to go on.
    void Passes(int n = 200) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(m_pLoader->Pass(), LoadPass::kGoOn) << "pass " << i;
    }
    // Everything queued in a ring, taken as the pin's streaming thread takes it.
    static std::vector<Taken> TakeAll(CFrameRing& ring, HANDLE hClose) {
        std::vector<Taken> out;
        for (;;) {
            Taken t;
            const RingTake e = ring.Take(
                hClose, 0, [] { return true; },
                [&](QDX_FRAME_SLOT& s) {
                    t.dwFrameNo = s.dwFrameNo;
                    t.bStreamType = s.bStreamType;
                    t.payload.assign(s.pFrameBuf, s.pFrameBuf + s.dwFrameLen);
                    t.slot = s;
                    t.slot.pFrameBuf = t.slot.pOutBuf = t.slot.pRefFrame = nullptr;
                });
            if (e != RingTake::kFrame) return out;
            out.push_back(std::move(t));
        }
    }
    std::vector<Taken> Pictures() { return TakeAll(m_pVideo->m_ring, m_filter.pFilter->m_hCloseEvent); }
    std::vector<Taken> Sounds() { return TakeAll(m_pAudio->m_ring, m_filter.pFilter->m_hCloseEvent); }
    static std::vector<DWORD> Numbers(const std::vector<Taken>& v) {
        std::vector<DWORD> n;
        for (const Taken& t : v) n.push_back(t.dwFrameNo);
        return n;
    }
    // The download pin locked as a control's handshake leaves it, with a reset asked to pos.
    void AskReset(DWORD dwPos) {
        m_pVideo->m_dwPosIndex = dwPos;
        m_pVideo->m_ring.m_bLockRequest = 1;
        m_pVideo->m_ring.AnswerLockRequest();
        m_pVideo->m_ring.m_bResetRequest = 1;
    }
    // A group of pictures: a key frame then n - 1 others, all published.
    static void Gop(GrowingDownload& d, int n) {
        for (int i = 0; i < n; ++i) d.Video(i == 0);
    }

    CreatedFilter m_filter;
    fs::path m_dir;
    CQDXPB_VOutPin* m_pVideo = nullptr;
    CQDXPB_AOutPin* m_pAudio = nullptr;
    HANDLE m_hStop = nullptr;
    DownloadPlayState m_play;
    std::unique_ptr<GrowingDownload> m_pDownload;
    std::unique_ptr<CPlaybackLoader> m_pLoader;
    CPlaybackLoader::Setup m_setup;
};

TEST_F(PlaybackLoader, BeforeTheFirstFrameNothingIsRead) {
    Make();
    Passes(5);
    EXPECT_TRUE(Pictures().empty());
    EXPECT_EQ(m_pLoader->PLIndex(), 0u);
}

TEST_F(PlaybackLoader, ForwardStaysBehindTheNewestRecordUntilTheEndThenShowsEveryFrameOnce) {
    GrowingDownload& d = Make();
    Gop(d, 4);
    Passes();
    // The newest record stays unread while the download runs: it would end the play range.
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{1, 2, 3}));
    Gop(d, 3);
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{4, 5, 6}));
    d.End();
    Passes();
    const std::vector<Taken> last = Pictures();
    ASSERT_EQ(Numbers(last), (std::vector<DWORD>{7}));
    // The last frame is the end of the play range: the pin reports it once.
    EXPECT_EQ(last[0].slot.dwFrameNo, last[0].slot.dwLastIndex);
    Passes();
    EXPECT_TRUE(Pictures().empty());
}

TEST_F(PlaybackLoader, SlotsCarryTheFrameAndWhatTheDownloadPublished) {
    GrowingDownload& d = Make();
    d.Video(true);
    d.Audio(3);  // a small packet: its header fits in what is left of the file
    d.Video(false);
    d.Gap(6000);
    d.Video(false);
    d.Video(false);
    d.End();
    m_play.m_bAudioOn = 1;
    Passes();
    const std::vector<Taken> pictures = Pictures();
    const std::vector<Taken> sounds = Sounds();
    ASSERT_EQ(Numbers(pictures), (std::vector<DWORD>{1, 3, 4, 5}));
    ASSERT_EQ(Numbers(sounds), (std::vector<DWORD>{2}));
    const auto& w = d.Written();
    for (const Taken& t : pictures) EXPECT_EQ(t.payload, w[t.dwFrameNo - 1].payload) << t.dwFrameNo;
    EXPECT_EQ(sounds[0].payload, w[1].payload);
    EXPECT_EQ(sounds[0].bStreamType, QDX_AUDIO_PCM8);
    // Intervals by kind: none for the first, then the stamps' distance, 33 for a gap over 5 s.
    std::vector<DWORD> intervals;
    for (const Taken& t : pictures) intervals.push_back(t.slot.dwMediaTimeInterval);
    EXPECT_EQ(intervals, (std::vector<DWORD>{0, 40, 33, 40}));
    EXPECT_EQ(sounds[0].slot.dwMediaTimeInterval, 0u);
    const QDX_FRAME_SLOT& s = pictures[1].slot;
    EXPECT_EQ(s.bDownloadMark, 1);
    EXPECT_EQ(s.bStreamType, QDX_VIDEO_H264);
    EXPECT_EQ(s.bStreamKind, QDX_STREAM_H264_AUDIO);
    EXPECT_EQ(s.wWidth, 176);
    EXPECT_EQ(s.wHeight, 144);
    EXPECT_EQ(s.wPrivHeaderLen, 0);
    EXPECT_EQ(s.dwTime, w[2].dwStamp);
    EXPECT_EQ(s.dwPrevTime, w[2].dwStamp);
    EXPECT_EQ(s.dwFirstIndex, 1u);
    EXPECT_EQ(s.dwLastIndex, 5u);
    EXPECT_EQ(s.dwIndexCount, 5u);
    EXPECT_EQ(s.bPlayPercent, 60);  // record 3 of 5
    EXPECT_EQ(pictures[0].slot.bPlayPercent, 0);
    EXPECT_EQ(s.bDownloadPercent, 5);
    EXPECT_EQ(s.stDuration.wSecond, 4);
    EXPECT_EQ(s.stCallback.UserValue, 0xC0FFEEu);
    EXPECT_STREQ(s.szFilePath, d.FirstMediaPath().c_str());
    EXPECT_STREQ(s.szTitle, "CH1.Title=Gate\n");
    EXPECT_EQ(s.bCreateClockValid, 1);
    // The pin takes the range's end and the picture format with the frames.
    EXPECT_EQ(m_pVideo->m_dwLastIndex.load(), 5u);
    EXPECT_EQ(m_pVideo->m_bAudioOn.load(), 0);
    EXPECT_EQ(m_pVideo->m_bOutputFormat.load(), 1);
}

TEST_F(PlaybackLoader, SoundGoesToTheAudioPinOnlyWhileTheDownloadHasIt) {
    struct Case {
        const char* szName;
        BYTE bAudioOn;
        BYTE bFollowed;      // channel the audio pin follows
        bool bDownloadKind;  // ... as a download channel
        bool bSound;
    } cases[] = {
        {"audio on, the pin follows the download", 1, kChannel, true, true},
        {"audio off", 0, kChannel, true, false},
        {"the pin follows the playback channel of the same number", 1, kChannel, false, false},
        {"the pin follows another download", 1, kChannel + 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        GrowingDownload& d = Make(std::string("cam_") + std::to_string(&c - cases) + ".qdx");
        d.Video(true);
        d.Audio();
        d.Video(false);
        d.Audio();
        d.End();
        m_play.m_bAudioOn = c.bAudioOn;
        m_pAudio->FollowChannel(c.bFollowed, c.bDownloadKind);
        Passes();
        EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{1, 3}));
        EXPECT_EQ(Numbers(Sounds()), c.bSound ? (std::vector<DWORD>{2, 4}) : (std::vector<DWORD>{}));
    }
}

TEST_F(PlaybackLoader, APauseLeavesTheRingsAndTheRecord) {
    GrowingDownload& d = Make();
    Gop(d, 3);
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{1, 2}));
    m_play.m_bPlayControl = 1;
    Gop(d, 3);
    d.End();
    Passes();
    EXPECT_TRUE(Pictures().empty());
    m_play.m_bPlayControl = 0;
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{3, 4, 5, 6}));
}

TEST_F(PlaybackLoader, AResetGoesToThePlaceAtOrBeforeItsTargetHeldToWhatIsRecorded) {
    struct Case {
        DWORD dwPos;
        BYTE bDirection;
        std::vector<DWORD> shown;  // the first pictures after the reset
    } cases[] = {
        {15, 0, {11, 12}},         {11, 0, {11, 12}}, {0, 0, {1, 2}},  // a pin that took no frame
        {200, 0, {21, 22}},                                            // past the records published: the live edge
        {0xFFFFFFFF, 0, {21, 22}},  // a seek asked before the first frame reached the pin
        {15, 1, {11, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwPos);
        GrowingDownload& d = Make("seek_" + std::to_string(&c - cases) + ".qdx");
        Gop(d, 10);
        Gop(d, 10);
        Gop(d, 5);
        m_play.m_bPlayDirection = 0;
        Passes(8);
        Pictures();
        m_play.m_bPlayDirection = c.bDirection;
        AskReset(c.dwPos);
        Passes(1);
        std::vector<Taken> after;
        for (int i = 0; i < 20 && after.size() < c.shown.size(); ++i) {
            Passes(1);
            for (Taken& t : Pictures()) after.push_back(std::move(t));
        }
        EXPECT_EQ(Numbers(after), c.shown);
        EXPECT_EQ(m_pVideo->m_ring.IsLocked(), 0) << "the pin is released once the frame at the place is queued";
        EXPECT_EQ(m_pVideo->m_ring.m_bResetRequest.load(), 0);
    }
}

TEST_F(PlaybackLoader, AResetDropsWhatTheRingHeldAndWorksBeforeTheFirstRead) {
    LogCapture log;
    GrowingDownload& d = Make();
    Gop(d, 10);
    Gop(d, 4);
    // Before any frame was read: the group file is opened for the search.
    AskReset(12);
    Passes(3);
    Passes(3);
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{11, 12, 13}));
    // Frames queued before a reset are never taken.
    Gop(d, 3);
    Passes();
    AskReset(13);
    Passes(1);
    const std::vector<Taken> after = Pictures();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().dwFrameNo, 11u);
    bool bLogged = false;
    for (const std::string& line : log.Lines())
        bLogged = bLogged || line.find("PL: Reset, update idx=13. \n") != std::string::npos;
    EXPECT_TRUE(bLogged);
}

TEST_F(PlaybackLoader, BackwardShowsKeyFramesDownToTheFirstThenWaits) {
    GrowingDownload& d = Make();
    Gop(d, 10);
    Gop(d, 10);
    Gop(d, 10);
    d.End();
    m_play.m_bPlayDirection = 1;
    AskReset(30);
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{21, 11, 1}));
    EXPECT_EQ(m_pVideo->m_ring.IsLocked(), 0);
}

TEST_F(PlaybackLoader, FastForwardShowsKeyFramesAndWaitsAtTheLiveEdgeWithoutRepeating) {
    GrowingDownload& d = Make();
    Gop(d, 10);
    Gop(d, 10);
    m_pVideo->m_bSpeed = 2;
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{1, 11}));
    // The newest key frame stays out of the search while the download runs.
    Gop(d, 1);
    Passes();
    EXPECT_TRUE(Pictures().empty());
    Gop(d, 3);
    d.End();
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{21, 22}));
}

TEST_F(PlaybackLoader, EveryJpegPictureIsAPlaceToStart) {
    GrowingDownload& d = Make("cam.qdx", 1);
    for (int i = 0; i < 6; ++i) {
        d.Video(false);
        d.Audio();
    }
    d.End();
    AskReset(7);
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{7, 9, 11}));
    m_play.m_bPlayDirection = 1;
    AskReset(9);
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{9, 7, 5, 3, 1}));
    m_play.m_bPlayDirection = 0;
    m_pVideo->m_bSpeed = 4;
    AskReset(1);
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{1, 3, 5, 7, 9, 11}));
}

TEST_F(PlaybackLoader, AReplayStartsAgainAtRecordOneOrBackwardAtTheNewest) {
    GrowingDownload& d = Make();
    Gop(d, 5);
    Gop(d, 5);
    d.End();
    Passes();
    EXPECT_EQ(Pictures().size(), 10u);
    m_pVideo->m_bPlayEndSent = 1;
    m_play.m_bReplay = 1;
    Passes();
    EXPECT_EQ(Numbers(Pictures()).front(), 1u);
    EXPECT_EQ(m_pVideo->m_bPlayEndSent.load(), 0);
    EXPECT_EQ(m_play.m_bReplay.load(), 0);
    m_play.m_bPlayDirection = 1;
    m_play.m_bReplay = 1;
    Passes();
    EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{6, 1}));
}

TEST_F(PlaybackLoader, AFullRingKeepsTheFramePendingAndAStopThenEndsWithOne) {
    GrowingDownload& d = Make();
    Gop(d, 120);
    d.End();
    Passes();
    EXPECT_TRUE(m_pLoader->FramePending());
    // 49 of the 50 slots hold frames; the 50th frame waits.
    Taken first;
    m_pVideo->m_ring.Take(
        m_filter.pFilter->m_hCloseEvent, 0, [] { return true; },
        [&](QDX_FRAME_SLOT& s) { first.dwFrameNo = s.dwFrameNo; });
    EXPECT_EQ(first.dwFrameNo, 1u);
    Passes(1);
    std::vector<DWORD> rest = Numbers(Pictures());
    ASSERT_EQ(rest.size(), 49u);
    EXPECT_EQ(rest.front(), 2u);
    EXPECT_EQ(rest.back(), 50u);
    // Refill the ring, then stop while a frame waits for a slot.
    Passes();
    ASSERT_TRUE(m_pLoader->FramePending());
    SetEvent(m_hStop);
    EXPECT_EQ(m_pLoader->Pass(), LoadPass::kEnd1);
}

TEST_F(PlaybackLoader, LaterMediaFilesAndADestinationWithAnotherExtensionPlay) {
    GrowingDownload& d = Make("cam.rec");
    Gop(d, 3);
    d.NextFile();
    Gop(d, 3);
    d.End();
    Passes();
    const std::vector<Taken> pictures = Pictures();
    ASSERT_EQ(Numbers(pictures), (std::vector<DWORD>{1, 2, 3, 4, 5, 6}));
    EXPECT_STREQ(pictures[2].slot.szFilePath, d.MediaPath(0).c_str());
    EXPECT_STREQ(pictures[3].slot.szFilePath, d.MediaPath(1).c_str());
    for (const Taken& t : pictures) EXPECT_EQ(t.payload, d.Written()[t.dwFrameNo - 1].payload) << t.dwFrameNo;
}

// Bytes of a file at an offset overwritten.
void Patch(const std::string& strPath, long lOffset, const std::vector<BYTE>& bytes) {
    FILE* f = std::fopen(strPath.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, lOffset, SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST_F(PlaybackLoader, DamagedFilesEndThePlayWithTheirLineAndNothingIsAllocatedFromThem) {
    enum Damage { kPayloadLength, kModel, kVerify };
    struct Case {
        const char* szName;
        Damage eDamage;
        bool bEnds;
        const char* szLine;
    } cases[] = {
        {"a payload length beyond any frame", kPayloadLength, true, "QDXPB PL: error, payload of 4294967040 bytes."},
        {"a model no recorder has", kModel, true, "QDXPB: error."},
        {"a group head that fails its check", kVerify, false, "QDXPB PL: LoadGRPHead1() error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture log;
        GrowingDownload& d = Make(std::string("bad_") + std::to_string(&c - cases) + ".qdx");
        Gop(d, 3);
        const std::string strMedia = d.FirstMediaPath();
        if (c.eDamage == kPayloadLength) {
            // The second frame's header, valid but for its length, at its index offset.
            std::vector<BYTE> idx(36);
            FILE* f = std::fopen((d.MediaPath(0).substr(0, strMedia.size() - 4) + ".idx").c_str(), "rb");
            ASSERT_NE(f, nullptr);
            std::fseek(f, 36, SEEK_SET);
            ASSERT_EQ(std::fread(idx.data(), 1, 36, f), 36u);
            std::fclose(f);
            const DWORD dwOffset = idx[8] | idx[9] << 8 | idx[10] << 16 | static_cast<DWORD>(idx[11]) << 24;
            QDX_PACKET_INFO info{};
            info.dwFlags = QDX_PKT_FLAGS_VIDEO;
            info.dwFrameNo = 2;
            info.dwPayloadLen = 0xFFFFFF00;
            info.wWidth = 176;
            info.wHeight = 144;
            info.bStreamType = QDX_VIDEO_H264;
            info.bPktOpt10 = 10;
            info.wMagic = QDX_PACKET_MAGIC;
            info.wHeaderLen = static_cast<WORD>(PacketHeaderLength(info.dwFlags));
            std::vector<BYTE> header(QDX_PACKET_HEADER_MAX + 2);
            header.resize(BuildStreamPacketHeader(&info, header.data(), static_cast<DWORD>(header.size())));
            Patch(strMedia, dwOffset, header);
        } else if (c.eDamage == kModel) {
            Patch(strMedia, 4, {'Z', 'Z', 'Z', 0});
        } else {
            Patch(d.GroupPath(), 12 + 36, {'e'});  // Verify=0xfffffffe
        }
        bool bEnded = false;
        for (int i = 0; i < 20 && !bEnded; ++i) bEnded = m_pLoader->Pass() == LoadPass::kEnd0;
        EXPECT_EQ(bEnded, c.bEnds);
        bool bSeen = false;
        for (const std::string& line : log.Lines()) bSeen = bSeen || line.find(c.szLine) != std::string::npos;
        EXPECT_TRUE(bSeen) << c.szLine;
        if (!c.bEnds) {
            EXPECT_EQ(Numbers(Pictures()), (std::vector<DWORD>{1, 2}));
        }
        Pictures();
    }
}

}  // namespace

// The thread on its own against a writer on another thread that stops between a frame's payload
// and its index record: the group file then ends in half a record while the published count
// still names the frame before. Every frame must come once, in order and whole, and no read may
// fail on the half record (which would end the play with a line).
TEST_F(PlaybackLoader, TheThreadNeverReadsARecordTheDownloadHasNotPublished) {
    constexpr DWORD kFrames = 80;  // more than the ring holds
    GrowingDownload& d = Make();
    HANDLE hStart = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    m_setup.hStartEvent = hStart;
    m_pLoader->Begin(m_setup);
    m_pLoader->SetIdleWaitMs(1);
    LogCapture log;
    int nResult = -1;
    std::thread loader([&] { nResult = m_pLoader->Run(); });
    std::thread writer([&] {
        const int fd = open(d.GroupPath(), O_RDWR);
        ASSERT_GE(fd, 0);
        for (DWORD n = 1; n <= kFrames; ++n) {
            d.Video(n % 10 == 1, 200 + n, false);
            // Cut the new index record in half, let the reader run into it, then finish it.
            const off_t size = lseek(fd, 0, SEEK_END);
            std::vector<BYTE> record(QDX_INDEX_RECORD_SIZE);
            ASSERT_EQ(pread(fd, record.data(), record.size(), size - QDX_INDEX_RECORD_SIZE),
                      static_cast<ssize_t>(record.size()));
            ASSERT_EQ(ftruncate(fd, size - QDX_INDEX_RECORD_SIZE / 2), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(pwrite(fd, record.data(), record.size(), size - QDX_INDEX_RECORD_SIZE),
                      static_cast<ssize_t>(record.size()));
            d.Publish();
        }
        close(fd);
        d.End();
    });
    std::vector<Taken> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::ScaleWait(30000));
    while (got.size() < kFrames && std::chrono::steady_clock::now() < deadline) {
        std::vector<Taken> some = Pictures();
        if (some.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (Taken& t : some) got.push_back(std::move(t));
    }
    writer.join();
    SetEvent(m_hStop);
    loader.join();
    CloseHandle(hStart);
    EXPECT_EQ(nResult, 0);
    ASSERT_EQ(got.size(), kFrames);
    for (DWORD n = 1; n <= kFrames; ++n) {
        EXPECT_EQ(got[n - 1].dwFrameNo, n);
        EXPECT_EQ(got[n - 1].payload, d.Written()[n - 1].payload) << n;
    }
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("???"), std::string::npos) << line;
}
