/*
 * Checks what the audio pin puts into a media sample when its stream thread asks for one. A test
 * queues a coded frame in the pin's ring, calls FillBuffer on a sample from a SampleSource, and
 * compares bytes, length, marks and wave format with a reference made by calling the codecs
 * directly. The pin carries its G.726 coder state, its current format, the video pin it follows
 * and its ring indexes from one frame to the next, so the order of frames within a test matters.
 * Tests that need a clean start per row build their own filter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/audio_adpcm.h"
#include "codec/audio_g711.h"
#include "codec/audio_g726.h"
#include "host/filter_graph.h"
#include "platform/test_hooks.h"
#include "tests/filter/apin_ring_fixture.h"
#include "tests/filter/filter_fixture.h"

namespace {

// The pattern depends only on n and seed, so a test can call it again to get the expected bytes
// instead of keeping a copy. The i >> 3 term stops the pattern from repeating every 256 bytes,
// which would hide a block copied from the wrong offset.
std::vector<BYTE> Bytes(size_t n, unsigned seed) {
    std::vector<BYTE> ab(n);
    for (size_t i = 0; i < n; ++i) ab[i] = static_cast<BYTE>((i * 37 + seed * 101 + (i >> 3)) & 0xff);
    return ab;
}

// A codec-3 frame: the 64-byte prefix with its start predictor and step index, then the codes.
std::vector<BYTE> AdpcmFrame(size_t nCodeBytes, SHORT nPredictor, BYTE bStepIndex, unsigned seed = 1) {
    std::vector<BYTE> ab(64, 0);
    // The predictor takes bytes 60 and 61 and the step index byte 62; AdpcmReference reads the
    // predictor back from the same place.
    std::memcpy(&ab[60], &nPredictor, 2);
    ab[62] = bStepIndex;
    std::vector<BYTE> codes = Bytes(nCodeBytes, seed);
    ab.insert(ab.end(), codes.begin(), codes.end());
    return ab;
}

// Decodes the codes after the 64-byte prefix with the same codec function, for comparison with the
// pin's output. The step index is a parameter and is not read from frame[62], so a caller can
// state the index it expects the pin to use when the frame holds an out-of-range one. The frame
// must have at least 64 bytes.
std::vector<BYTE> AdpcmReference(const std::vector<BYTE>& frame, INT nStepIndex) {
    const INT nCodes = static_cast<INT>(frame.size()) - 64;
    std::vector<SHORT> an(static_cast<size_t>(ImaAdpcmSampleCount(nCodes)));
    SHORT nPredictor;
    std::memcpy(&nPredictor, &frame[60], 2);
    std::vector<BYTE> codes(frame.begin() + 64, frame.end());
    // Eight zero bytes follow the codes while nCodes keeps its value, so a decoder that reads
    // slightly past the last code still reads inside the vector.
    codes.resize(codes.size() + 8, 0);
    EXPECT_EQ(ImaAdpcmDecode(nCodes, codes.data(), an.data(), static_cast<INT>(an.size()), nStepIndex, nPredictor), 0);
    // Each code byte holds two 4-bit codes and each code gives one 16-bit sample, so a byte
    // becomes four: 256 code bytes give 1,024.
    std::vector<BYTE> ab(static_cast<size_t>(nCodes) * 4);
    std::memcpy(ab.data(), an.data(), ab.size());
    return ab;
}

// Decodes one frame with the caller's decoder, whose state moves on with it; to match the pin,
// frames must be passed in the order in which the pin gets them.
std::vector<BYTE> G726Reference(CG726Decoder& dec, const std::vector<BYTE>& frame) {
    // Codes are 3 bits wide and leftover bits are dropped: 60 bytes are 480 bits, 160 codes and
    // 320 output bytes; 61 bytes are 488 bits, 162 codes and 324 output bytes.
    const INT n = static_cast<INT>(frame.size() * 8 / 3);
    std::vector<SHORT> an(static_cast<size_t>(n));
    EXPECT_EQ(dec.DecodeG726(frame.data(), static_cast<INT>(frame.size()), an.data(), n), n);
    std::vector<BYTE> ab(an.size() * 2);
    std::memcpy(ab.data(), an.data(), ab.size());
    return ab;
}

// The reference points into the media type's own format block, so it is good only while mt lives
// and keeps that block. The length is not checked here.
const WAVEFORMATEX& Wave(const CMediaType& mt) {
    return *reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
}

// The three Is... calls answer S_OK when the mark is set and S_FALSE when it is not, so comparing
// with S_OK matters: both are success codes. Fillers must carry the same marks as converted
// frames.
void ExpectAudioMarks(IMediaSample* pSample) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(pSample->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET) << "audio is never stamped";
    EXPECT_EQ(pSample->IsPreroll(), S_OK);
    EXPECT_EQ(pSample->IsDiscontinuity(), S_OK);
    EXPECT_EQ(pSample->IsSyncPoint(), S_OK);
}

// Counts by taking the semaphore down to zero without waiting and then giving the same number
// back. The count is wrong for a moment, so call it only while no other thread uses the semaphore.
int SemaphoreCount(HANDLE h) {
    int n = 0;
    while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++n;
    // Releasing a count of zero is an error in the Windows API, so an empty semaphore is left
    // alone.
    if (n > 0) ReleaseSemaphore(h, n, nullptr);
    return n;
}

// A filter whose audio pin plays channel 1 and is unlocked, with 8,192-byte samples at hand.
class AudioPinTest : public ::testing::Test {
protected:
    // The unlock event must be set before the first fill: while it is reset, FillBuffer hands out
    // silence and leaves the queued frame in the ring.
    void SetUp() override {
        ASSERT_NE(f.pFilter, nullptr);
        m_pPin = f.pFilter->m_pAudioPin;
        m_pPin->m_bChannel = 1;
        SetEvent(m_pPin->m_ring.UnlockEvent());
    }
    // Queues the frame and fills one sample with it; the sample is the caller's.
    IMediaSample* Play(const AudioFrame& frame, SampleSource& src) {
        // The checks here are EXPECT, since gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(QueueAudioFrame(m_pPin, frame));
        IMediaSample* pSample = src.Get();
        EXPECT_EQ(m_pPin->FillBuffer(pSample), S_OK);
        return pSample;
    }
    // The bytes are copied out before the release, because the sample may be used again
    // afterwards.
    std::vector<BYTE> PlayBytes(const AudioFrame& frame) {
        IMediaSample* pSample = Play(frame, m_Samples);
        std::vector<BYTE> ab = SampleBytes(pSample);
        pSample->Release();
        return ab;
    }
    // Channels count from 1 and the pin arrays from 0, so channel 0, which means no channel, must
    // not be passed.
    CQDXPB_VOutPin* PlayPin(int ch) { return f.pFilter->m_apPlayPin[ch - 1]; }
    CQDXPB_VOutPin* DownloadPin(int ch) { return f.pFilter->m_apDownloadPin[ch - 1]; }

    // Declared first and so destroyed last, after the sample source; m_pPin only borrows a pin
    // that belongs to this filter.
    CreatedFilter f;
    CQDXPB_AOutPin* m_pPin = nullptr;
    SampleSource m_Samples{CQDXPB_AOutPin::kSampleSize};
};

TEST_F(AudioPinTest, EachCodecConvertsWithItsLengthAndWaveFormat) {
    struct Row {
        BYTE bCodec;
        std::vector<BYTE> abFrame;
        LONG lLength;
        WORD wBits;
    };
    const std::vector<BYTE> adpcm = AdpcmFrame(256, -1200, 20);
    const std::vector<BYTE> g726 = Bytes(60, 3), g726Odd = Bytes(61, 4), raw = Bytes(777, 5);
    std::vector<BYTE> mulawOut(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) mulawOut[i] = MuLawToPcm8[raw[i]];
    // One decoder makes both G.726 references, in row order, because the pin does not reset its
    // coder between the two frames.
    CG726Decoder ref;
    const std::vector<BYTE> g726Out = G726Reference(ref, g726);
    const std::vector<BYTE> g726OddOut = G726Reference(ref, g726Odd);
    const Row rows[] = {
        {3, adpcm, 1024, 16}, {3, std::vector<BYTE>(64, 9), 0, 16},  // the prefix alone: no samples
        {9, g726, 320, 16},   {9, g726Odd, 324, 16},                 // the last byte gives two codes
        {6, raw, 777, 8},     {7, raw, 777, 8},
    };
    // Matched to rows by index. A null entry skips the byte comparison: row 0 is checked against
    // AdpcmReference instead, and row 1 has no bytes to compare.
    const std::vector<BYTE>* expected[] = {nullptr, nullptr, &g726Out, &g726OddOut, &mulawOut, &raw};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        IMediaSample* pSample = Play({rows[i].bCodec, rows[i].abFrame}, m_Samples);
        EXPECT_EQ(pSample->GetActualDataLength(), rows[i].lLength);
        std::vector<BYTE> ab = SampleBytes(pSample);
        if (i == 0) {
            EXPECT_EQ(ab, AdpcmReference(adpcm, 20));
        }
        if (expected[i] != nullptr) {
            EXPECT_EQ(ab, *expected[i]);
        }
        ExpectAudioMarks(pSample);
        const WAVEFORMATEX& wfx = Wave(m_pPin->m_mtCurrent);
        EXPECT_EQ(wfx.wBitsPerSample, rows[i].wBits);
        EXPECT_EQ(wfx.nChannels, 1) << "G.726 gives one sample per code: mono";
        EXPECT_EQ(wfx.nBlockAlign, rows[i].wBits / 8);
        // Bytes per sample times 8,000 samples a second: 16,000 for 16-bit sound and 8,000 for
        // 8-bit.
        EXPECT_EQ(wfx.nAvgBytesPerSec, rows[i].wBits / 8 * 8000u);
        EXPECT_EQ(wfx.nSamplesPerSec, 8000u);
        pSample->Release();
    }
    // A codec the pin does not know converts nothing and keeps the slot's length and the format.
    m_pPin->m_ring.Slot(m_pPin->m_ring.WriteIndex()).dwOutLen = 777;
    // The length was set on the slot at the write index, so this has to be the very next frame
    // queued. The sample must still hold the source's fill byte throughout those 777 bytes, which
    // shows that nothing was written, and the format stays at the 8 bits of the last row.
    IMediaSample* pSample = Play({1, Bytes(50, 6)}, m_Samples);
    EXPECT_EQ(SampleBytes(pSample), std::vector<BYTE>(777, m_Samples.bFill));
    EXPECT_EQ(Wave(m_pPin->m_mtCurrent).wBitsPerSample, 8);
    ExpectAudioMarks(pSample);
    pSample->Release();
}

TEST_F(AudioPinTest, G726StateRunsOnAcrossFramesAndChannels) {
    const std::vector<BYTE> a = Bytes(90, 7), b = Bytes(45, 8);
    CG726Decoder ref;
    const std::vector<BYTE> aOut = G726Reference(ref, a), bOut = G726Reference(ref, b);
    EXPECT_EQ(PlayBytes({9, a}), aOut);
    m_pPin->m_bChannel = 5;  // audio switched to another channel: the coder state stays
    EXPECT_EQ(PlayBytes({9, b}), bOut);
    // Without this check the test would also pass for a pin that starts a new coder for each
    // frame, if the two results happened to be equal.
    CG726Decoder fresh;
    EXPECT_NE(G726Reference(fresh, b), bOut) << "the second frame depends on the first";
}

// A renderer without IPinConnection.
class CStaticSinkPin : public CSinkPin {
public:
    // Hides one interface and passes other requests on to CSinkPin. The out pointer is cleared on
    // refusal, as COM requires.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPinConnection) {
            if (ppv != nullptr) *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return CSinkPin::QueryInterface(riid, ppv);
    }
};

// The pin asks QueryAccept first and, failing that, the dynamic query of IPinConnection; either
// one answering S_OK is enough for the new type to travel on the sample.
TEST_F(AudioPinTest, FormatChangesAreAttachedWhenThePeerTakesThem) {
    struct Peer {
        const char* szName;
        bool bConnected;
        bool bDynamic;  // offers IPinConnection
        HRESULT hrQueryAccept;
        HRESULT hrDynamic;
        bool bAttaches;
    };
    // S_FALSE is a success code but means refusal here, so a pin testing with SUCCEEDED would fail
    // the third row. The first row's E_FAIL shows that the dynamic answer does not count once
    // QueryAccept has agreed.
    const Peer peers[] = {
        {"accepts", true, true, S_OK, E_FAIL, true},
        {"accepts dynamically", true, true, S_FALSE, S_OK, true},
        {"refuses both", true, true, S_FALSE, S_FALSE, false},
        {"refuses, no dynamic", true, false, VFW_E_TYPE_NOT_ACCEPTED, S_OK, false},
        {"no peer", false, false, S_OK, S_OK, false},
    };
    // 8-bit first (no change from the announced type), then ADPCM, G.726 (same 16-bit mono), 8-bit.
    const BYTE abCodecs[] = {6, 3, 3, 9, 7, 7};
    // The bit depth expected on the attached type for each frame, 0 where the format stays as it
    // was. The G.726 frame has 0 because it follows ADPCM, which is already 16-bit mono.
    const WORD awChanged[] = {0, 16, 0, 0, 8, 0};
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.szName);
        // Each peer needs a new filter, since the format record left by the last one would decide
        // whether the first frame counts as a change.
        CreatedFilter g;
        CQDXPB_AOutPin* pPin = g.pFilter->m_pAudioPin;
        pPin->m_bChannel = 2;
        SetEvent(pPin->m_ring.UnlockEvent());
        CFilterGraph graph;
        if (peer.bConnected) {
            CSinkPin* pSink = peer.bDynamic ? new CSinkPin : new CStaticSinkPin;
            pSink->SetQueryAcceptResult(peer.hrQueryAccept);
            pSink->SetDynamicQueryAcceptResult(peer.hrDynamic);
            ASSERT_EQ(graph.ConnectToSink(pPin, pSink, nullptr), S_OK);
            EXPECT_EQ(Wave(pSink->ConnectedType()).wBitsPerSample, 8);
        }
        // Capture starts after the connection is made, so only lines logged during the fills are
        // searched.
        LogCapture log;
        for (size_t i = 0; i < std::size(abCodecs); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const std::vector<BYTE> frame = abCodecs[i] == 3 ? AdpcmFrame(100, 0, 0) : Bytes(120, 9);
            ASSERT_TRUE(QueueAudioFrame(pPin, {abCodecs[i], frame}));
            IMediaSample* pSample = m_Samples.Get();
            ASSERT_EQ(pPin->FillBuffer(pSample), S_OK);
            AM_MEDIA_TYPE* pmt = nullptr;
            const bool bAttached = pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr;
            EXPECT_EQ(bAttached, peer.bAttaches && awChanged[i] != 0);
            if (bAttached) {
                // GetMediaType allocates the type it returns. It is copied first and then freed,
                // so that the checks below, some of which can leave the function, do not leak it.
                CMediaType mt(*pmt);
                DeleteMediaType(pmt);
                EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
                EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
                EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
                EXPECT_EQ(mt.lSampleSize, 8192u);
                // This has to stop the test on a mismatch, because Wave reads a whole WAVEFORMATEX
                // from the block.
                ASSERT_EQ(mt.FormatLength(), sizeof(WAVEFORMATEX));
                const WAVEFORMATEX& wfx = Wave(mt);
                EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
                EXPECT_EQ(wfx.wBitsPerSample, awChanged[i]);
                EXPECT_EQ(wfx.nChannels, 1);
                EXPECT_EQ(wfx.nBlockAlign, awChanged[i] / 8);
                EXPECT_EQ(wfx.nAvgBytesPerSec, awChanged[i] / 8 * 8000u);
                EXPECT_EQ(wfx.cbSize, 0);
            }
            // The pin's own record follows the codec whatever the peer said.
            EXPECT_EQ(Wave(pPin->m_mtCurrent).wBitsPerSample, abCodecs[i] == 3 || abCodecs[i] == 9 ? 16 : 8);
            pSample->Release();
        }
        // A refusal is logged only when there is a peer to refuse; an unconnected pin attaches
        // nothing and says nothing.
        bool bRefusalLogged = false;
        for (const auto& line : log.Lines()) bRefusalLogged |= line.find("refuses 16-bit PCM") != std::string::npos;
        EXPECT_EQ(bRefusalLogged, peer.bConnected && !peer.bAttaches);
    }
}

TEST_F(AudioPinTest, FillersAre2048BytesOfTheCurrentFormatsSilence) {
    enum Cause { kPause, kStep, kLocked, kEmpty };
    struct Row {
        const char* szName;
        Cause cause;
        bool b16Bit;  // an ADPCM frame played before
        BYTE bSilence;
    };
    const Row rows[] = {
        {"pause, 8-bit", kPause, false, 0x80},   {"step, 8-bit", kStep, false, 0x80},
        {"locked, 8-bit", kLocked, false, 0x80}, {"empty, 8-bit", kEmpty, false, 0x80},
        {"pause, 16-bit", kPause, true, 0x00},   {"step, 16-bit", kStep, true, 0x00},
        {"locked, 16-bit", kLocked, true, 0x00}, {"empty, 16-bit", kEmpty, true, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szName);
        CreatedFilter g;
        CQDXPB_AOutPin* pPin = g.pFilter->m_pAudioPin;
        pPin->m_bChannel = 3;
        SetEvent(pPin->m_ring.UnlockEvent());
        // Playing one ADPCM frame moves the pin's format to 16-bit, where silence is 0x00; 8-bit
        // PCM is unsigned and has its middle at 0x80.
        if (row.b16Bit) {
            ASSERT_TRUE(QueueAudioFrame(pPin, {3, AdpcmFrame(64, 0, 0)}));
            IMediaSample* p = m_Samples.Get();
            ASSERT_EQ(pPin->FillBuffer(p), S_OK);
            p->Release();
        }
        // With a frame waiting, silence can only come from the pause, the step or the lock and not
        // from an empty ring.
        if (row.cause != kEmpty) {
            ASSERT_TRUE(QueueAudioFrame(pPin, {7, Bytes(300, 1)}));
        }
        if (row.cause == kPause) g.pFilter->m_apPlayPin[2]->m_bControl = 1;
        if (row.cause == kStep) g.pFilter->m_apPlayPin[2]->m_bControl = 2;
        if (row.cause == kLocked) ResetEvent(pPin->m_ring.UnlockEvent());
        // Filling twice shows that a filler does not use up the frame: it would otherwise play, or
        // leave the ring, on the second call.
        for (int i = 0; i < 2; ++i) {
            IMediaSample* pSample = m_Samples.Get();
            ASSERT_EQ(pPin->FillBuffer(pSample), S_OK);
            EXPECT_EQ(pSample->GetActualDataLength(), 2048);
            ExpectAudioMarks(pSample);
            BYTE* pb = nullptr;
            pSample->GetPointer(&pb);
            // The loop runs to the sample's full size, not to the 2,048 bytes reported, so the
            // rest of the buffer must be silent too.
            for (LONG j = 0; j < pSample->GetSize(); ++j) ASSERT_EQ(pb[j], row.bSilence) << "at " << j;
            pSample->Release();
        }
        EXPECT_EQ(SemaphoreCount(pPin->m_ring.FilledSlotSemaphore()), row.cause == kEmpty ? 0 : 1) << "the frame waits";
    }
}

TEST_F(AudioPinTest, PauseFollowsThePinOfTheFrameTakenLast) {
    PlayBytes({7, Bytes(10, 1), 0, 1});  // a download frame: the download pin is followed now
    PlayPin(1)->m_bControl = 1;
    EXPECT_EQ(PlayBytes({7, Bytes(10, 2), 0, 1}), Bytes(10, 2)) << "the playback pin's pause is not ours";
    PlayPin(1)->m_bControl = 0;
    DownloadPin(1)->m_bControl = 1;
    // The followed download pin is now paused, so the 10-byte frame stays queued and a 2,048-byte
    // filler comes out.
    EXPECT_EQ(PlayBytes({7, Bytes(10, 3), 0, 1}).size(), 2048u);
}

TEST_F(AudioPinTest, DriftNudgesTheFollowedVideoPinsNextInterval) {
    // A value the pin would not write itself, so that "left alone" can be told apart from "set to
    // 0".
    constexpr LONG kUntouched = 777;
    struct Row {
        BYTE bCodec;
        DWORD dwAudio;
        DWORD dwVideo;
        BYTE bDownloadMark;
        LONG nDrift;
    };
    // In the notes, d is the audio time minus the picture time minus a lead, which is 1,650 ms for
    // codec 3 and 200 ms for codecs 6, 7 and 9. For the first row, 10000 - 8300 - 1650 = 50, and
    // only values beyond 50 either way give a nudge. The subtraction has to wrap at 32 bits: 100 -
    // 4294967000 becomes 396, and less 200 that is 196.
    const Row rows[] = {
        {3, 10000, 8300, 0, 0},    // d = 50: within the tolerance
        {3, 10000, 8299, 0, -50},  // d = 51: the pictures lag, shorten
        {3, 10000, 8200, 0, -50},  // d = 150
        {3, 10000, 8400, 0, 0},    // d = -50
        {3, 10000, 8401, 0, +50},  // d = -51: the pictures lead, lengthen
        {6, 10000, 9749, 0, -50},  // 200 ms lead for the 8-bit codecs and G.726
        {6, 10000, 9851, 0, +50},        {7, 10000, 9750, 0, 0},
        {9, 10000, 9700, 0, -50},        {9, 100, 4294967000u, 0, -50},  // across the 32-bit wrap: d = 196
        {9, 5000, 20000, 0, +50},                                        // far behind
        {3, 0, 8200, 0, kUntouched},                                     // no time on the frame
        {7, 10000, 0, 0, kUntouched},                                    // the video pin has taken no picture yet
        {3, 10000, 8200, 1, kUntouched},                                 // a download frame
        {1, 10000, 8200, 0, kUntouched},                                 // not a sound codec
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bCodec) + " at " + std::to_string(row.dwAudio) + " vs " +
                     std::to_string(row.dwVideo));
        // Both pins are set again for each row, since the previous row may have left a nudge in
        // m_nDrift.
        for (CQDXPB_VOutPin* pVideo : {PlayPin(1), DownloadPin(1)}) {
            pVideo->m_dwCurTime = row.dwVideo;
            pVideo->m_nDrift = kUntouched;
        }
        const std::vector<BYTE> frame = row.bCodec == 3 ? AdpcmFrame(32, 0, 0) : Bytes(32, 1);
        PlayBytes({row.bCodec, frame, row.dwAudio, row.bDownloadMark});
        EXPECT_EQ(PlayPin(1)->m_nDrift, row.nDrift);
        EXPECT_EQ(DownloadPin(1)->m_nDrift, kUntouched);
        EXPECT_EQ(PlayPin(2)->m_nDrift, 0) << "only the followed channel";
    }
    // Without a channel there is no followed pin: the frame still plays.
    m_pPin->m_bChannel = 0;
    // Pin 1 was followed in the rows above, so it is the one that would show a nudge made through
    // a stale channel.
    PlayPin(1)->m_nDrift = kUntouched;
    EXPECT_EQ(PlayBytes({7, Bytes(32, 2), 10000}), Bytes(32, 2));
    EXPECT_EQ(PlayPin(1)->m_nDrift, kUntouched);
}

// The callback is a plain function pointer and cannot carry an object, so the events go to a
// static vector, which lives on between rows and has to be cleared before each one.
struct EventLog {
    struct Event {
        int32_t nChannel;
        int32_t nCode;
        std::string strText;
        uintptr_t user;
    };
    static void Callback(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t user) {
        events.push_back({nChannel, nCode, szText != nullptr ? szText : "", user});
    }
    static inline std::vector<Event> events;
};

TEST_F(AudioPinTest, PlayEndsAreReportedThroughTheFollowedPin) {
    struct Row {
        BYTE bDirection;
        DWORD dwFrameNo;
        BYTE bPlayEndSent;
        BYTE bDownloadMark;
        int32_t nCode;  // 0: no report
        int32_t nChannel;
    };
    // Forward, the end is reached at frame 100 or beyond, so 150 reports and 99 does not; in
    // rewind it is frame 1. Only the forward test is held back by m_bPlayEndSent. A download pin
    // reports its channel plus 100, so channel 4 becomes 104.
    const Row rows[] = {
        {0, 100, 0, 0, QDXPB_CALL_PLAY_FORWARD_END, 4},
        {0, 150, 0, 0, QDXPB_CALL_PLAY_FORWARD_END, 4},
        {0, 99, 0, 0, 0, 0},
        {0, 100, 1, 0, 0, 0},  // reported before
        {1, 1, 0, 0, QDXPB_CALL_PLAY_REWIND_END, 4},
        {1, 1, 1, 0, QDXPB_CALL_PLAY_REWIND_END, 4},  // the rewind test ignores the mark
        {1, 2, 0, 0, 0, 0},
        {1, 100, 0, 0, 0, 0},
        {0, 100, 0, 1, QDXPB_CALL_PLAY_FORWARD_END, 104},  // a download channel
    };
    m_pPin->m_bChannel = 4;
    f.pFilter->m_stDefaultCallback.EventCallback = &EventLog::Callback;
    f.pFilter->m_stDefaultCallback.UserValue = 0x5eed;
    for (const Row& row : rows) {
        SCOPED_TRACE("frame " + std::to_string(row.dwFrameNo) + " direction " + std::to_string(row.bDirection));
        CQDXPB_VOutPin* pVideo = row.bDownloadMark ? DownloadPin(4) : PlayPin(4);
        CQDXPB_VOutPin* pOther = row.bDownloadMark ? PlayPin(4) : DownloadPin(4);
        pVideo->m_bDirection = row.bDirection;
        pVideo->m_bPlayEndSent = row.bPlayEndSent;
        // The pin not followed starts unmarked, so the check at the end can tell that only the
        // followed pin was marked.
        pOther->m_bPlayEndSent = 0;
        EventLog::events.clear();
        LogCapture log;
        AudioFrame frame{7, Bytes(20, 1), 0, row.bDownloadMark, row.dwFrameNo};
        frame.strPath = "/rec/day1/ch4.qdx";
        PlayBytes(frame);
        if (row.nCode == 0) {
            EXPECT_TRUE(EventLog::events.empty());
            EXPECT_EQ(pVideo->m_bPlayEndSent, row.bPlayEndSent);
            continue;
        }
        ASSERT_EQ(EventLog::events.size(), 1u);
        EXPECT_EQ(EventLog::events[0].nChannel, row.nChannel);
        EXPECT_EQ(EventLog::events[0].nCode, row.nCode);
        EXPECT_EQ(EventLog::events[0].strText, "File.Path=/rec/day1/ch4.qdx\n");
        EXPECT_EQ(EventLog::events[0].user, 0x5eedu);
        EXPECT_EQ(pVideo->m_bPlayEndSent, 1);
        EXPECT_EQ(pOther->m_bPlayEndSent, 0);
        const char* szEnd = row.nCode == QDXPB_CALL_PLAY_FORWARD_END ? "FORWARD" : "REWIND";
        bool bLogged = false;
        // The log names channel 4 for the download row as well; the 104 appears only in the event.
        for (const auto& line : log.Lines())
            bLogged |= line.find(std::string("QDXPB CH4: QDXPB_CALL_PLAY_") + szEnd +
                                 "_END, File.Path=/rec/day1/ch4.qdx") == 0;
        EXPECT_TRUE(bLogged);
    }
}

TEST_F(AudioPinTest, ConversionWaitsWhileAFrameCallbackHoldsTheGuard) {
    ASSERT_EQ(m_pPin->EnterCallbackGuard(), 1);  // a video pin inside the host's callback
    ASSERT_TRUE(QueueAudioFrame(m_pPin, {7, Bytes(40, 1)}));
    std::atomic<bool> bDone{false};
    HRESULT hr = E_UNEXPECTED;
    IMediaSample* pSample = m_Samples.Get();
    // The fill blocks until the guard is free, so it needs a thread of its own while this one
    // holds the guard. hr is read only after the join; bDone is read while the thread runs and is
    // therefore atomic.
    std::thread streaming([&] {
        hr = m_pPin->FillBuffer(pSample);
        bDone = true;
    });
    // A fill that wrongly skips the guard has 50 ms to finish and be noticed. A slow thread start
    // can hide such a fault but cannot make a correct pin fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDone.load()) << "the fill returned inside the callback";
    // This must come before the join, which would otherwise wait for a thread that is itself
    // waiting for the guard.
    EXPECT_EQ(m_pPin->LeaveCallbackGuard(), 1);
    streaming.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(SampleBytes(pSample), Bytes(40, 1));
    pSample->Release();
    // The conversion gave the guard back: the next callback gets it at once.
    EXPECT_EQ(WaitForSingleObject(m_pPin->m_hCallbackGuard, 0), WAIT_OBJECT_0);
    EXPECT_EQ(m_pPin->LeaveCallbackGuard(), 1);
    // A failed wait makes EnterCallbackGuard return 0. The guard is not held then, so no
    // LeaveCallbackGuard follows.
    platform::FailNextWait(m_pPin->m_hCallbackGuard);
    EXPECT_EQ(m_pPin->EnterCallbackGuard(), 0);
}

TEST_F(AudioPinTest, OversizeAndBadFramesStayInsideTheSample) {
    struct Row {
        const char* szName;
        LONG cbSample;
        BYTE bCodec;
        std::vector<BYTE> abFrame;
        LONG lLength;
    };
    const std::vector<BYTE> big = Bytes(9000, 2);
    // The length is the smaller of what the frame decodes to and what the sample holds. 4,096
    // ADPCM code bytes would give 16,384 and are cut to 8,192; 600 G.726 bytes give 1,600 codes,
    // or 3,200 bytes, cut to 1,002. Frames with nothing after the ADPCM prefix, or shorter than
    // it, still succeed with length 0.
    const Row rows[] = {
        {"mu-law past 8,192", 8192, 6, big, 8192},
        {"PCM past a small sample", 1000, 7, Bytes(1001, 3), 1000},
        {"ADPCM past 8,192", 8192, 3, AdpcmFrame(4096, 0, 10), 8192},
        {"ADPCM past a small sample", 1000, 3, AdpcmFrame(1000, 0, 10), 992},  // whole groups
        {"G.726 past 8,192", 8192, 9, Bytes(3072, 4), 8192},
        {"G.726 past a small sample", 1002, 9, Bytes(600, 5), 1002},
        {"G.726 of 1 byte", 8192, 9, Bytes(1, 6), 4},
        {"G.726 of 2 bytes", 8192, 9, Bytes(2, 7), 10},
        {"ADPCM of 65 bytes", 8192, 3, AdpcmFrame(1, 0, 0), 4},
        {"ADPCM of 3 bytes", 8192, 3, Bytes(3, 8), 0},
        {"an empty frame", 8192, 7, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szName);
        SampleSource src(row.cbSample);
        IMediaSample* pSample = Play({row.bCodec, row.abFrame}, src);
        EXPECT_EQ(pSample->GetActualDataLength(), row.lLength);
        if (row.bCodec == 6) {
            std::vector<BYTE> ab = SampleBytes(pSample);
            for (size_t i = 0; i < ab.size(); ++i) ASSERT_EQ(ab[i], MuLawToPcm8[big[i]]) << i;
        }
        pSample->Release();
    }
    // A step index of 255 starts from the table's last step.
    const std::vector<BYTE> wild = AdpcmFrame(200, 1000, 255);
    // 88 is the index the pin must fall back to for 255; the reference is given it directly, while
    // the predictor still comes from the frame.
    EXPECT_EQ(PlayBytes({3, wild}), AdpcmReference(wild, 88));
    // An unknown codec keeps the slot's length, but never past a smaller sample.
    m_pPin->m_ring.Slot(m_pPin->m_ring.WriteIndex()).dwOutLen = 5000;
    SampleSource small(1000);
    IMediaSample* pSample = Play({1, Bytes(10, 1)}, small);
    EXPECT_EQ(pSample->GetActualDataLength(), 1000);
    pSample->Release();
}

TEST_F(AudioPinTest, RingIsTakenInOrderAndItsSlotsGiveBack) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Length and seed both change with i, so a frame taken out of order or left over from an
        // earlier round does not match.
        for (unsigned i = 0; i < 9; ++i) ASSERT_TRUE(QueueAudioFrame(m_pPin, {7, Bytes(16 + i, round * 10 + i)}));
        EXPECT_FALSE(QueueAudioFrame(m_pPin, {7, Bytes(4, 0)})) << "nine frames fill the ring";
        for (unsigned i = 0; i < 9; ++i) {
            IMediaSample* pSample = m_Samples.Get();
            ASSERT_EQ(m_pPin->FillBuffer(pSample), S_OK);
            EXPECT_EQ(SampleBytes(pSample), Bytes(16 + i, round * 10 + i));
            pSample->Release();
        }
        EXPECT_EQ(m_pPin->m_ring.ReadIndex(), 9u);
        // After nine frames are taken, nine free slots must be back; a slot not returned would
        // make a later round fail to queue.
        EXPECT_EQ(SemaphoreCount(m_pPin->m_ring.FreeSlotSemaphore()), 9);
        // This tenth frame moves the read index from 9 to 0, so each round starts at the same
        // slot. Its length of 0 sets it apart from a 2,048-byte filler.
        EXPECT_EQ(PlayBytes({7, {}}).size(), 0u);  // an empty frame is not a filler
        EXPECT_EQ(m_pPin->m_ring.ReadIndex(), 0u) << "wraps after slot 9";
    }
}

TEST_F(AudioPinTest, FailedRingWaitFailsTheFill) {
    ASSERT_TRUE(QueueAudioFrame(m_pPin, {7, Bytes(8, 1)}));
    platform::FailNextWait(m_pPin->m_ring.FilledSlotSemaphore());
    LogCapture log;
    IMediaSample* pSample = m_Samples.Get();
    EXPECT_EQ(m_pPin->FillBuffer(pSample), E_FAIL);
    pSample->Release();
    bool bLogged = false;
    for (const auto& line : log.Lines())
        bLogged |=
            line.rfind("???#", 0) == 0 && line.find("QDXPB CH1: Wait hPullStreamSema error.") != std::string::npos;
    EXPECT_TRUE(bLogged);
    // The failed wait took neither the semaphore count nor the slot, so the first frame comes out
    // here and the one just queued stays behind it.
    EXPECT_EQ(PlayBytes({7, Bytes(8, 2)}), Bytes(8, 1)) << "the next fill takes the queued frame";
}

}  // namespace
