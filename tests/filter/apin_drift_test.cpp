// The drift correction between the audio pin and the video pin it follows, played out on a
// virtual clock: the sound is the master (one 40 ms frame every 40 ms), each picture is shown at
// the start time the video pin stamped on it. Both pins are filled on this thread, in the order
// their samples come due, so every run is the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filter/frame_ring.h"
#include "tests/filter/apin_ring_fixture.h"
#include "tests/filter/filter_fixture.h"

namespace {

constexpr DWORD kVideoStart = 10000;   // recorded time of the first picture
constexpr DWORD kVideoInterval = 100;  // ms between pictures
constexpr DWORD kAudioFrameMs = 40;    // 320 samples of 8-bit PCM

struct Shown {
    LONG nIntervalMs;  // as stamped
    LONG nDriftMs;     // sound time minus picture time minus the lead, when it was shown
};

// Plays nPictures pictures against sound recorded nOffsetMs ahead of them (behind when negative).
std::vector<Shown> PlayOut(LONG nOffsetMs, int nPictures) {
    CreatedFilter f;
    CQDXPB_AOutPin* pAudio = f.pFilter->m_pAudioPin;
    CQDXPB_VOutPin* pVideo = f.pFilter->m_apPlayPin[0];
    pAudio->m_bChannel = 1;
    SetEvent(pAudio->m_ring.UnlockEvent());
    EXPECT_EQ(pVideo->m_ring.SetRingSize(30), 1);
    SetEvent(pVideo->m_ring.UnlockEvent());
    SampleSource audioSamples(CQDXPB_AOutPin::kSampleSize), videoSamples(CQDXPB_VOutPin::kImageSize);

    const LONG nLead = CQDXPB_AOutPin::kAudioLeadMs;
    const DWORD dwAudioStart = static_cast<DWORD>(static_cast<LONG>(kVideoStart) + nLead + nOffsetMs);
    std::vector<Shown> shown;
    LONGLONG llNextPicture = 0;  // virtual ms at which the next picture is due
    DWORD dwAudioFrame = 0;
    for (int k = 0; k < nPictures;) {
        const LONGLONG llNextSound = static_cast<LONGLONG>(dwAudioFrame) * kAudioFrameMs;
        if (llNextSound < llNextPicture) {
            EXPECT_TRUE(QueueAudioFrame(
                pAudio, {7, std::vector<BYTE>(320, 0x90), dwAudioStart + dwAudioFrame * kAudioFrameMs}));
            IMediaSample* p = audioSamples.Get();
            EXPECT_EQ(pAudio->FillBuffer(p), S_OK);
            EXPECT_EQ(p->GetActualDataLength(), 320);
            p->Release();
            ++dwAudioFrame;
            continue;
        }
        // The producer's half for one picture: no codec the pin decodes, only its times.
        const DWORD dwTime = kVideoStart + static_cast<DWORD>(k) * kVideoInterval;
        EXPECT_EQ(pVideo->m_ring.Put(f.pFilter->m_hCloseEvent,
                                     [&](QDX_FRAME_SLOT& s) {
                                         ClearFrameSlot(s);
                                         s.dwMediaTimeInterval = kVideoInterval;
                                         s.dwTime = dwTime;
                                         s.dwFrameNo = static_cast<DWORD>(k) + 1;
                                         s.dwLastIndex = 1000000;
                                         pVideo->m_dwEndFrameNo = pVideo->m_dwEndKeyFrameNo = 1000000;
                                         return CopyFrameIntoSlot(s, nullptr, 0);
                                     }),
                  RingPut::kPut);
        IMediaSample* p = videoSamples.Get();
        EXPECT_EQ(pVideo->FillBuffer(p), S_OK);
        REFERENCE_TIME t0 = 0, t1 = 0;
        EXPECT_EQ(p->GetTime(&t0, &t1), S_OK);
        p->Release();
        const LONGLONG llStart = t0 / 10000;
        const LONG nSound = static_cast<LONG>(dwAudioStart + llStart);  // sound playing at that moment
        shown.push_back({static_cast<LONG>((t1 - t0) / 10000), nSound - static_cast<LONG>(dwTime) - nLead});
        llNextPicture = t1 / 10000;
        ++k;
    }
    return shown;
}

TEST(AudioDrift, PicturesCatchUpWithSoundThatRunsAheadOrBehind) {
    struct Row {
        const char* szName;
        LONG nOffsetMs;
        LONG nNudgedInterval;
    };
    const Row rows[] = {
        {"sound ahead: pictures shortened", 400, 50},
        {"sound behind: pictures lengthened", -400, 150},
        // Sound frames sample the gap up to one picture interval after each picture is taken.
        {"in step: untouched", -30, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szName);
        const std::vector<Shown> shown = PlayOut(row.nOffsetMs, 60);
        ASSERT_EQ(shown.size(), 60u);
        int nNudged = 0;
        for (size_t k = 0; k < shown.size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(k) + " drift " + std::to_string(shown[k].nDriftMs));
            const LONG n = shown[k].nIntervalMs;
            EXPECT_TRUE(n == 100 || n == row.nNudgedInterval) << n << " ms";
            nNudged += n != 100;
            // While they are far apart every picture is nudged; once they meet they stay together.
            if (std::abs(shown[k].nDriftMs) > 150 && k > 0) {
                EXPECT_EQ(n, row.nNudgedInterval);
            }
            if (k >= 30) {
                EXPECT_LE(std::abs(shown[k].nDriftMs), 150);
            }
        }
        if (row.nNudgedInterval == 100) {
            EXPECT_EQ(nNudged, 0);
        } else {
            // 400 ms to make up, 50 ms per nudged picture: at least 5 of them, and far fewer
            // than all once the gap is closed.
            EXPECT_GE(nNudged, 5);
            EXPECT_LT(nNudged, 30);
        }
    }
}

}  // namespace
