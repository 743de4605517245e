#include "tools/qdxpb/play_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "host/wav_sink.h"

namespace qdxpb_tool {

namespace {

// Shared between the host's thread and the filter's threads that call back.
struct Listener {
    std::mutex mtx;
    std::condition_variable cv;
    PlayResult* pResult = nullptr;
    const PlayOptions* pOpt = nullptr;
    uint32_t dwPictures = 0;
    bool bDataEnded = false;  // end of stream or break of file
    bool bDrained = false;    // a filler came after the data ended: the ring is empty
    bool bShownToEnd = false; // the pin reported the forward end
    // The frame callback runs on the video pin's streaming thread just before that thread
    // delivers the frame's sample: the sink pairs the two through these.
    bool bFrameWaiting = false;
    uint32_t dwFrameNo = 0;
    bool bFramePicture = false;
    // Script: the clock, the steps handed to the host thread (those before nHandedTo) and those
    // it has applied (those before nApplied).
    uint64_t qwClock = 0;
    size_t nHandedTo = 0, nApplied = 0;
    bool bSinkWaiting = false;  // the sample that handed the steps over still waits for them
    uint32_t dwHandOverSample = 0;
    ScriptControlState control;
    std::chrono::steady_clock::time_point tLastProgress;  // last clock tick or applied step
    std::chrono::steady_clock::time_point tLastApplied;   // last applied step
    CWavSinkPin* pWav = nullptr;

    static void OnFrame(int32_t nChannel, QDXPB_FRAME_INFO* pInfo, uintptr_t user) {
        auto* p = reinterpret_cast<Listener*>(user);
        PlayedFrame f;
        f.stInfo = *pInfo;
        f.stInfo.pPicture = nullptr;
        f.nChannel = nChannel;
        f.bPicture = pInfo->pPicture != nullptr && pInfo->dwWidth > 0 && pInfo->dwHeight > 0 &&
                     uint64_t{pInfo->dwWidth} * pInfo->dwHeight * 3 <= 720u * 576u * 4u;
        std::lock_guard<std::mutex> lock(p->mtx);
        p->bFrameWaiting = true;
        p->dwFrameNo = pInfo->dwFrameNo;
        p->bFramePicture = f.bPicture;
        // Past --until the pin may show a frame more before the host stops it: not counted.
        if (p->pOpt->nUntil > 0 && p->dwPictures >= static_cast<uint32_t>(p->pOpt->nUntil)) return;
        if (f.bPicture) {
            f.dwPictureNo = ++p->dwPictures;
            if (p->pOpt->nKeepEvery > 0 && (f.dwPictureNo - 1) % static_cast<uint32_t>(p->pOpt->nKeepEvery) == 0)
                f.picture = UprightFromBottomUpBgr(pInfo->pPicture, static_cast<int>(pInfo->dwWidth),
                                                   static_cast<int>(pInfo->dwHeight));
        }
        p->pResult->frames.push_back(std::move(f));
        p->cv.notify_all();
    }
    static void OnEvent(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t user) {
        auto* p = reinterpret_cast<Listener*>(user);
        std::string strText = szText != nullptr ? szText : "";
        std::lock_guard<std::mutex> lock(p->mtx);
        p->pResult->events.push_back({nChannel, nCode, strText});
        // The data ends with the end of stream or a break of the file, or, played through the
        // index, with the pin's report of the last index (or, backward, of the first).
        if (nCode == QDXPB_CALL_END_OF_STREAM || nCode == QDXPB_CALL_BREAK_FILE || nCode == QDXPB_CALL_PLAY_FORWARD_END ||
            (nCode == QDXPB_CALL_PLAY_REWIND_END && !p->pOpt->steps.empty()))
            p->bDataEnded = true;
        if (nCode == QDXPB_CALL_PLAY_FORWARD_END) p->bShownToEnd = true;
        if (p->pOpt->fnEventLine) {
            while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r')) strText.pop_back();
            char sz[64];
            std::snprintf(sz, sizeof sz, "event channel=%d code=%d", nChannel, nCode);
            p->pOpt->fnEventLine(std::string(sz) + (strText.empty() ? "" : " text=\"" + strText + "\""));
        }
        p->cv.notify_all();
    }

    // On the streaming thread, with mtx held: notes the sample in the sequence, moves the clock
    // and hands the steps it reached to the host thread. True when steps were handed over.
    bool NoteSample(const PlayedSample& s, std::string* pstrTrace) {
        PlayResult& r = *pResult;
        SequenceItem item;
        item.bFrame = bFrameWaiting;
        item.dwFrameNo = bFrameWaiting ? dwFrameNo : 0;
        item.bPicture = bFrameWaiting && bFramePicture;
        item.bHasTime = s.bHasTime;
        item.tStart = s.tStart;
        item.tEnd = s.tEnd;
        bFrameWaiting = false;
        if (r.sequence.size() < PlayResult::kMaxSequence) r.sequence.push_back(item);
        ++r.dwSequenceSamples;
        if (pOpt->fnTraceLine) *pstrTrace = item.bFrame ? "frame " + std::to_string(item.dwFrameNo) : "filler";
        const std::vector<PlayStep>& steps = pOpt->steps;
        if (steps.empty()) return false;
        if (item.bFrame || control.bHeld) {
            ++qwClock;
            tLastProgress = std::chrono::steady_clock::now();
        }
        // One hand-over at a time: steps reached while the host is still busy wait for the next sample.
        if (nApplied < nHandedTo || nHandedTo >= steps.size() || steps[nHandedTo].dwAt > qwClock) return false;
        dwHandOverSample = r.dwSequenceSamples - 1;
        while (nHandedTo < steps.size() && steps[nHandedTo].dwAt <= qwClock) ++nHandedTo;
        bSinkWaiting = true;
        cv.notify_all();
        return true;
    }
};

// The sink that takes the video pin's samples, noting each one's times and marks.
class PlaySink : public CSinkPin {
public:
    explicit PlaySink(Listener* pListener) : m_pListener(pListener) {
        SetBytesKept(0);
        SetMaxRecorded(0);
    }
    HRESULT Receive(IMediaSample* pSample) override {
        PlayedSample s{};
        REFERENCE_TIME t0 = 0, t1 = 0;
        s.bHasTime = pSample->GetTime(&t0, &t1) == S_OK;
        s.tStart = t0;
        s.tEnd = t1;
        s.bSyncPoint = pSample->IsSyncPoint() == S_OK;
        s.lLength = pSample->GetActualDataLength();
        std::string strTrace;
        bool bHold = false;
        {
            std::unique_lock<std::mutex> lock(m_pListener->mtx);
            PlayResult& r = *m_pListener->pResult;
            const bool bFrame = m_pListener->bFrameWaiting;
            if (s.bSyncPoint) {
                ++r.dwFrames;
            } else {
                ++r.dwFillers;
                if (m_pListener->bDataEnded && !m_pListener->bDrained) {
                    m_pListener->bDrained = true;
                    m_pListener->cv.notify_all();
                }
            }
            // Frames are all kept; fillers only while few (a fast run makes very many).
            if (s.bSyncPoint || r.samples.size() < kMaxKept) r.samples.push_back(s);
            if (m_pListener->NoteSample(s, &strTrace)) {
                if (!strTrace.empty()) m_pListener->pOpt->fnTraceLine(strTrace);
                strTrace.clear();
                // The host thread applies the steps; a control that locks this pin needs this
                // very thread to answer, so the wait is bounded and the streaming goes on.
                const size_t nWanted = m_pListener->nHandedTo;
                m_pListener->cv.wait_for(lock, std::chrono::milliseconds(kHandOverWaitMs),
                                         [&] { return m_pListener->nApplied >= nWanted; });
                m_pListener->bSinkWaiting = false;
                bHold = true;
            }
            bHold = bHold || !bFrame;
        }
        if (!strTrace.empty()) m_pListener->pOpt->fnTraceLine(strTrace);
        if (bHold && m_pListener->pOpt->dwFillerHoldMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pListener->pOpt->dwFillerHoldMs));
        return CSinkPin::Receive(pSample);
    }

private:
    static constexpr size_t kMaxKept = 200000;
    static constexpr int kHandOverWaitMs = 200;
    Listener* m_pListener;
};

// On the host thread, with the listener's lock held in *pLock: applies the steps handed over.
void ApplyHandedSteps(Listener& l, IQDXPBControl* pControl, int nChannel, std::unique_lock<std::mutex>* pLock) {
    PlayResult& r = *l.pResult;
    const std::vector<PlayStep>& steps = l.pOpt->steps;
    while (l.nApplied < l.nHandedTo) {
        const PlayStep& step = steps[l.nApplied];
        AppliedStep a;
        a.step = step;
        a.dwAtSample = l.dwHandOverSample;
        ScriptControlState state = l.control;
        pLock->unlock();
        a.nResult = ApplyPlayStep(pControl, nChannel, step, &state);
        const DWORD dwSound = l.pWav != nullptr ? l.pWav->SoundBytes() : 0;
        pLock->lock();
        l.control = state;
        a.dwSoundBytes = dwSound;
        a.bInTime = l.bSinkWaiting;
        a.dwFirstAfter = r.dwSequenceSamples;
        // What ended before the step does not end the run after it (a replay plays on).
        l.bDataEnded = l.bDrained = l.bShownToEnd = false;
        l.tLastProgress = l.tLastApplied = std::chrono::steady_clock::now();
        r.applied.push_back(a);
        // Printed before the sink goes on, so the line stands at the sample that applied it.
        if (l.pOpt->fnControlLine) l.pOpt->fnControlLine("control " + step.strText + " -> " + std::to_string(a.nResult));
        ++l.nApplied;
        l.cv.notify_all();
    }
}

std::string HexResult(HRESULT hr) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08X", static_cast<unsigned>(hr));
    return sz;
}

// Without a script: until the data ended and the pin showed what was queued.
void WaitForTheEnd(Listener& listener, std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point tDeadline) {
    const PlayOptions& opt = *listener.pOpt;
    PlayResult& r = *listener.pResult;
    // After the data ends, the ring still holds frames: wait for the pin to show the last one
    // (its forward end), or for a quiet second when no end comes.
    size_t nSeen = 0;
    auto tQuietSince = std::chrono::steady_clock::now();
    for (;;) {
        if (opt.nUntil > 0 && listener.dwPictures >= static_cast<uint32_t>(opt.nUntil)) break;
        // The data ended and a filler followed: everything queued was shown.
        if (listener.bDataEnded && listener.bDrained) break;
        auto tNow = std::chrono::steady_clock::now();
        if (r.frames.size() != nSeen) {
            nSeen = r.frames.size();
            tQuietSince = tNow;
        }
        const auto tQuiet = listener.bShownToEnd ? std::chrono::milliseconds(300) : std::chrono::milliseconds(1000);
        if (listener.bDataEnded && tNow - tQuietSince > tQuiet) break;
        if (tNow > tDeadline) {
            r.strError = "timed out before the end of the recording";
            break;
        }
        listener.cv.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// With a script: applies each step the sink hands over; after the last one, until the data
// ended and a filler followed, or no frame came for a second.
void RunScript(Listener& listener, std::unique_lock<std::mutex>& lock, IQDXPBControl* pControl, int nChannel,
               std::chrono::steady_clock::time_point tDeadline) {
    const PlayOptions& opt = *listener.pOpt;
    PlayResult& r = *listener.pResult;
    constexpr auto kQuiet = std::chrono::milliseconds(1000);
    listener.tLastProgress = listener.tLastApplied = std::chrono::steady_clock::now();
    size_t nSeen = r.frames.size();
    auto tFrameSince = listener.tLastProgress;
    for (;;) {
        ApplyHandedSteps(listener, pControl, nChannel, &lock);
        if (opt.nUntil > 0 && listener.dwPictures >= static_cast<uint32_t>(opt.nUntil)) break;
        const auto tNow = std::chrono::steady_clock::now();
        if (listener.nApplied < opt.steps.size()) {
            if (tNow - listener.tLastProgress > kQuiet) {
                const PlayStep& next = opt.steps[listener.nApplied];
                r.strError = "the clock stood still at " + std::to_string(listener.qwClock) + ", step " + next.strText +
                             " not reached";
                break;
            }
        } else {
            if (listener.bDataEnded && listener.bDrained) break;
            if (r.frames.size() != nSeen || listener.tLastApplied > tFrameSince) {
                nSeen = r.frames.size();
                tFrameSince = std::max(tNow, listener.tLastApplied);
            }
            if (tNow - tFrameSince > kQuiet) break;
        }
        if (tNow > tDeadline) {
            r.strError = "timed out before the end of the script";
            break;
        }
        listener.cv.wait_for(lock, std::chrono::milliseconds(50));
    }
}

}  // namespace

int PlayRecording(const PlayOptions& opt, PlayResult* pResult) {
    PlayResult& r = *pResult;
    if (opt.nChannel < 1 || opt.nChannel > 16) {
        r.strError = "channel must be 1..16";
        return 1;
    }
    if (opt.strRecording.size() > 259) {
        r.strError = "recording path longer than 259 characters";
        return 1;
    }
    IBaseFilter* pFilter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pFilter));
    if (FAILED(hr)) {
        r.strError = "cannot create the filter, " + HexResult(hr) + " (is the module registered?)";
        return 1;
    }
    IQDXPBControl* pControl = nullptr;
    pFilter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl));
    // The steps in the order of their clock values; steps of one value keep the script's order.
    PlayOptions optRun = opt;
    std::stable_sort(optRun.steps.begin(), optRun.steps.end(),
                     [](const PlayStep& a, const PlayStep& b) { return a.dwAt < b.dwAt; });
    Listener listener;
    listener.pResult = &r;
    listener.pOpt = &optRun;
    const uintptr_t user = reinterpret_cast<uintptr_t>(&listener);
    // Without a WAV to write, no audio pin: this host shows pictures only.
    const bool bSound = !opt.strAudioWav.empty();
    QDXPB_CALLBACK stDefault{bSound ? 1u : 0u, &Listener::OnFrame, &Listener::OnEvent, user};
    CWavSinkPin* pWav = bSound ? new CWavSinkPin(opt.strAudioWav) : nullptr;
    if (pWav != nullptr) {
        pWav->AddRef();
        pWav->SetMaxRecorded(16);
    }
    listener.pWav = pWav;
    int rc = 1;
    auto* pSink = new PlaySink(&listener);
    pSink->AddRef();
    {
        CFilterGraph graph;
        std::vector<IPin*> pins;
        if (pControl == nullptr || pControl->Initial(&stDefault) != 1) {
            r.strError = "Initial failed";
        } else if (graph.AddFilter(pFilter), pins = CFilterGraph::OutputPins(pFilter),
                   pins.size() < static_cast<size_t>(opt.nChannel)) {
            r.strError = "the filter has too few pins";
        } else if (FAILED(hr = graph.ConnectToSink(pins[static_cast<size_t>(opt.nChannel - 1)], pSink, nullptr))) {
            r.strError = "cannot connect the video pin, " + HexResult(hr);
        } else if (bSound && (pins.size() <= 32 || FAILED(hr = graph.ConnectToSink(pins[32], pWav, nullptr)))) {
            r.strError = "cannot connect the audio pin, " + HexResult(hr);
        } else if (FAILED(hr = graph.Run(opt.bRealtime))) {
            r.strError = "cannot run the graph, " + HexResult(hr);
        } else {
            QDXPB_ADD stAdd{};
            std::memcpy(stAdd.szFilePath, opt.strRecording.data(), opt.strRecording.size());
            stAdd.bEndKind = 0;       // through the index; the end of the data is reported
            stAdd.bOutputFormat = 1;  // 3-byte pictures
            stAdd.bAudioMode = bSound ? 1 : 2;
            DWORD dwChannel = static_cast<DWORD>(opt.nChannel);
            QDXPB_CALLBACK stChannel = stDefault;
            const auto tStart = std::chrono::steady_clock::now();
            int nAdd = pControl->Add(&dwChannel, &stAdd, 0, &stChannel);
            if (nAdd != 1) {
                r.strError = "Add refused the recording (" + std::to_string(nAdd) + ")";
            } else {
                std::unique_lock<std::mutex> lock(listener.mtx);
                listener.control.bAudioOn = stAdd.bAudioMode == 1;
                listener.control.bHeld = stAdd.bPlayControl == 1 || stAdd.bPlayControl == 2;
                if (opt.steps.empty())
                    WaitForTheEnd(listener, lock, tStart + std::chrono::milliseconds(opt.dwTimeoutMs));
                else
                    RunScript(listener, lock, pControl, opt.nChannel, tStart + std::chrono::milliseconds(opt.dwTimeoutMs));
                rc = r.strError.empty() ? 0 : 1;
                lock.unlock();
                r.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
                pControl->Stop(static_cast<BYTE>(dwChannel));
            }
        }
        graph.Stop();
        if (pControl != nullptr) pControl->Exit();
        for (IPin* p : pins) p->Release();
    }
    if (pWav != nullptr) {
        if (!pWav->Finish() && rc == 0) {
            r.strError = "cannot write " + opt.strAudioWav;
            rc = 1;
        }
        r.dwSoundBytes = pWav->SoundBytes();
        r.wSoundBits = pWav->FileBits();
        pWav->Release();
    }
    pSink->Release();
    if (pControl != nullptr) pControl->Release();
    pFilter->Release();
    return rc;
}

std::string SummaryLine(const PlayResult& r) {
    uint32_t dwPictures = 0;
    for (const PlayedFrame& f : r.frames) dwPictures += f.bPicture ? 1 : 0;
    char sz[160];
    std::snprintf(sz, sizeof sz, "frames=%u fillers=%u seconds=%.3f fps=%.1f", dwPictures, r.dwFillers, r.dSeconds,
                  r.dSeconds > 0 ? dwPictures / r.dSeconds : 0.0);
    return sz;
}

}  // namespace qdxpb_tool
