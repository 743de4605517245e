#include "tools/qdxpb/play_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "host/wav_sink.h"
#include "tools/qdxpb/recording_facts.h"
#include "tools/qdxpb/tool_support.h"

namespace qdxpb_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Playback pins 1..16, download pins 101..116, then the audio pin.
constexpr size_t kAudioPinIndex = 32;
constexpr int kMaxChannels = 16;
constexpr int kFirstDownloadChannel = 101;

bool IsDownloadChannel(int channel) {
    return channel >= kFirstDownloadChannel && channel < kFirstDownloadChannel + kMaxChannels;
}
// The filter's output pin of a channel, in the order above.
size_t PinIndexOf(int channel) {
    return IsDownloadChannel(channel) ? static_cast<size_t>(kMaxChannels + channel - kFirstDownloadChannel)
                                      : static_cast<size_t>(channel - 1);
}
constexpr int kSettleMs = 50;

// The module's drift rule expects the sound it hands out to run ahead of what is heard by
// 1,650 ms for ADPCM and 200 ms for the other codecs: a renderer that holds that much keeps the
// pictures with the sound. The pin announces ADPCM and G.726 alike (16-bit mono), so the codec
// comes from the recording itself.
DWORD RendererBufferMs(const std::string& recording) {
    return ExamineRecording(recording).soundCodec == QDX_AUDIO_ADPCM ? 1650 : 200;
}

const char* EventName(int code) {
    switch (code) {
        case QDXPB_CALL_PLAY_FORWARD_END: return "QDXPB_CALL_PLAY_FORWARD_END";
        case QDXPB_CALL_PLAY_REWIND_END: return "QDXPB_CALL_PLAY_REWIND_END";
        case QDXPB_CALL_END_OF_STREAM: return "QDXPB_CALL_END_OF_STREAM";
        case QDXPB_CALL_BREAK_FILE: return "QDXPB_CALL_BREAK_FILE";
        case QDXPB_CALL_DL_NOTIFY: return "QDXPB_CALL_DL_NOTIFY";
        case QDXPB_CALL_REPAIR_NOTIFY: return "QDXPB_CALL_REPAIR_NOTIFY";
        default: return "unknown";
    }
}

class Session;

// One channel of the run. Shared between the host's thread and the filter's threads that call
// back; every field is guarded by the session's lock.
struct ChannelState {
    Session* session = nullptr;
    PlayResult* result = nullptr;
    int channel = 0;
    std::vector<PlayStep> steps;  // in the order of their clock values
    bool sound = false;           // its sound goes into the WAV sink
    bool finished = false;
    bool silent = false;      // the host is done with it: what comes now is not shown
    bool dataEnded = false;   // end of stream, break of the file, or a play end
    bool drained = false;     // a filler came after the data ended: the ring is empty
    bool shownToEnd = false;  // the pin reported the forward end
    // Samples the WAV sink had taken when the data ended; the sound has been delivered once a
    // filler was filled after that (see CWavSinkPin::LastFillerNumber).
    std::optional<size_t> soundTakenAtEnd;
    uint32_t frameCallbacks = 0;
    // The frame callback runs on the video pin's streaming thread just before that thread
    // delivers the frame's sample: the sink pairs the two through these.
    bool frameWaiting = false;
    uint32_t frameNo = 0;
    bool framePicture = false;
    // Script: the clock, the steps handed to the host thread (those before handedTo) and those
    // it has applied (those before applied).
    uint64_t clock = 0;
    size_t handedTo = 0, applied = 0;
    bool sinkWaiting = false;  // the sample that handed the steps over still waits for them
    uint32_t handOverSample = 0;
    ScriptControlState control;
    Clock::time_point lastProgress;  // last clock tick or applied step
    Clock::time_point lastApplied;   // last applied step
    uint32_t framesSeen = 0;         // frame callbacks when the quiet time began
    Clock::time_point quietSince;
    // A played download: it ended (recording no more frames), and when; or the host stops it.
    bool downloadEnded = false;
    bool interrupted = false;
    Clock::time_point downloadEndedAt;
};

class Session {
public:
    Session(const PlayOptions& options, std::vector<PlayResult>* results) : m_options(options), m_results(*results) {}
    // Adds a channel before the run.
    void AddChannel(int channel, const std::string& recording);
    int Run();

    // The callbacks: the channel's block carries its state, the filter's default block the
    // session. A download's frames carry the filter's default block.
    static void OnFrame(int32_t channel, QDXPB_FRAME_INFO* info, uintptr_t user);
    static void OnDefaultFrame(int32_t channel, QDXPB_FRAME_INFO* info, uintptr_t user);
    static void OnChannelEvent(int32_t channel, int32_t code, const char* text, uintptr_t user);
    static void OnEvent(int32_t channel, int32_t code, const char* text, uintptr_t user);

    // On a streaming thread, with the lock held: notes a sample in the channel's sequence,
    // moves its clock and hands the steps it reached to the host thread. True when steps were
    // handed over.
    bool NoteSample(ChannelState& c, const PlayedSample& s, std::string* trace);
    void NoteEvent(ChannelState& c, int code, std::string text);
    const PlayOptions& Options() const { return m_options; }
    std::string TracePrefix(const ChannelState& c) const {
        return m_channels.size() > 1 ? "channel " + std::to_string(c.channel) + ": " : "";
    }

    std::mutex m_lock;
    std::condition_variable m_cv;

private:
    static void HandleFrame(ChannelState* c, int32_t channel, QDXPB_FRAME_INFO* info);
    bool Downloading() const { return static_cast<bool>(m_options.download.fnStart); }
    // A played download's phase into its channel's state, on the host's thread with the lock held.
    void FollowDownload(ChannelState& c);
    ChannelState* Find(int channel);
    bool Prepare();
    bool Connect(IBaseFilter* filter, CFilterGraph* graph, std::vector<IPin*>* pins);
    bool AddAll(IQDXPBControl* control);
    void Wait(IQDXPBControl* control, Clock::time_point start);
    // With the lock held: applies the steps the channel's sink handed over.
    void ApplyHandedSteps(ChannelState& c, IQDXPBControl* control, std::unique_lock<std::mutex>* lock);
    // With the lock held: whether the channel has finished (an error goes into its result).
    bool Finished(ChannelState& c, Clock::time_point now, Clock::time_point deadline);
    bool SoundDelivered(const ChannelState& c) const;
    void SkipWaitingSteps(ChannelState& c);
    PlayResult& First() { return m_results.front(); }

    const PlayOptions& m_options;
    std::vector<PlayResult>& m_results;
    std::vector<std::unique_ptr<ChannelState>> m_channels;
    std::vector<std::string> m_recordings;
    CWavSinkPin* m_wav = nullptr;
};

// The sink that takes a video pin's samples, noting each one's times and marks.
class PlaySink : public CSinkPin {
public:
    explicit PlaySink(ChannelState* channel) : m_channel(channel) {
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
        Session& session = *m_channel->session;
        const PlayOptions& options = session.Options();
        std::string trace;
        bool hold = false;
        {
            std::unique_lock<std::mutex> lock(session.m_lock);
            ChannelState& c = *m_channel;
            PlayResult& r = *c.result;
            // The frame callback came just before the sample of its frame: a sample without one
            // is a filler (the first frame of a play, with no interval, has no sync point).
            const bool frame = c.frameWaiting;
            if (frame) {
                ++r.dwFrames;
            } else {
                ++r.dwFillers;
                if (c.dataEnded && !c.drained) {
                    c.drained = true;
                    session.m_cv.notify_all();
                }
            }
            // Frames are all kept; fillers only while few (a fast run makes very many).
            if (options.keepHistory && (s.bSyncPoint || r.samples.size() < kMaxKept)) r.samples.push_back(s);
            if (session.NoteSample(c, s, &trace)) {
                if (!trace.empty()) options.fnTraceLine(trace);
                trace.clear();
                // The host thread applies the steps; a control that locks this pin needs this
                // very thread to answer, so the wait is bounded and the streaming goes on.
                const size_t wanted = c.handedTo;
                session.m_cv.wait_for(lock, std::chrono::milliseconds(kHandOverWaitMs),
                                      [&] { return c.applied >= wanted; });
                c.sinkWaiting = false;
                hold = true;
            }
            hold = hold || !frame;
        }
        if (!trace.empty()) options.fnTraceLine(trace);
        if (hold && options.dwFillerHoldMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.dwFillerHoldMs));
        return CSinkPin::Receive(pSample);
    }

private:
    static constexpr size_t kMaxKept = 200000;
    static constexpr int kHandOverWaitMs = 200;
    ChannelState* m_channel;
};

void Session::AddChannel(int channel, const std::string& recording) {
    auto c = std::make_unique<ChannelState>();
    c->session = this;
    c->channel = channel;
    m_channels.push_back(std::move(c));
    m_recordings.push_back(recording);
}

ChannelState* Session::Find(int channel) {
    for (auto& c : m_channels)
        if (c->channel == channel) return c.get();
    return nullptr;
}

void Session::OnFrame(int32_t channel, QDXPB_FRAME_INFO* info, uintptr_t user) {
    HandleFrame(reinterpret_cast<ChannelState*>(user), channel, info);
}

void Session::OnDefaultFrame(int32_t channel, QDXPB_FRAME_INFO* info, uintptr_t user) {
    auto* s = reinterpret_cast<Session*>(user);
    ChannelState* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->m_lock);
        c = s->Find(channel);
    }
    if (c != nullptr) HandleFrame(c, channel, info);
}

void Session::HandleFrame(ChannelState* c, int32_t channel, QDXPB_FRAME_INFO* info) {
    Session& s = *c->session;
    const PlayOptions& options = s.m_options;
    const bool picture = info->pPicture != nullptr && info->dwWidth > 0 && info->dwHeight > 0 &&
                         uint64_t{info->dwWidth} * info->dwHeight * 3 <= 720u * 576u * 4u;
    uint32_t number = 0;
    bool keep = false;
    size_t kept = 0;
    {
        std::lock_guard<std::mutex> lock(s.m_lock);
        PlayResult& r = *c->result;
        c->frameWaiting = true;
        c->frameNo = info->dwFrameNo;
        c->framePicture = picture;
        ++c->frameCallbacks;
        // Past --until the pin may show frames more before the host stops it: not counted, and
        // from then on not shown.
        if (options.nUntil > 0 && r.pictures >= static_cast<uint32_t>(options.nUntil)) {
            c->silent = true;
            return;
        }
        if (picture) {
            number = ++r.pictures;
            keep = options.nKeepEvery > 0 && (number - 1) % static_cast<uint32_t>(options.nKeepEvery) == 0;
        }
        if (options.keepHistory) {
            PlayedFrame f;
            f.stInfo = *info;
            f.stInfo.pPicture = nullptr;
            f.bPicture = picture;
            f.nChannel = channel;
            f.dwPictureNo = number;
            kept = r.frames.size();
            r.frames.push_back(std::move(f));
        }
    }
    if (keep && (options.onPicture || options.keepHistory)) {
        // The picture is the pin's sample buffer, valid while this callback runs; copied outside
        // the lock, since other channels' threads take it meanwhile.
        RgbPicture copy =
            UprightFromBottomUpBgr(info->pPicture, static_cast<int>(info->dwWidth), static_cast<int>(info->dwHeight));
        if (options.onPicture) {
            options.onPicture(channel, number, std::move(copy));
        } else {
            std::lock_guard<std::mutex> lock(s.m_lock);
            c->result->frames[kept].picture = std::move(copy);
        }
    }
    s.m_cv.notify_all();
}

void Session::NoteEvent(ChannelState& c, int code, std::string text) {
    PlayResult& r = *c.result;
    r.events.push_back({c.channel, code, text});
    // The data ends with the end of stream or a break of the file, or, played through the
    // index, with the pin's report of the last index (or, backward, of the first).
    if (code == QDXPB_CALL_END_OF_STREAM || code == QDXPB_CALL_BREAK_FILE || code == QDXPB_CALL_PLAY_FORWARD_END ||
        (code == QDXPB_CALL_PLAY_REWIND_END && !c.steps.empty())) {
        if (!c.dataEnded && c.sound && m_wav != nullptr) c.soundTakenAtEnd = m_wav->TakenCount();
        c.dataEnded = true;
    }
    if (code == QDXPB_CALL_PLAY_FORWARD_END) c.shownToEnd = true;
    if (code == QDXPB_CALL_BREAK_FILE) r.damaged = true;
    // A channel the host is done with is stopped soon; what it reports meanwhile is not shown.
    if (m_options.fnEventLine && !c.silent) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        char line[96];
        std::snprintf(line, sizeof line, "event channel=%d code=%d %s", c.channel, code, EventName(code));
        m_options.fnEventLine(std::string(line) + (text.empty() ? "" : " text=\"" + text + "\""));
    }
    m_cv.notify_all();
}

void Session::OnChannelEvent(int32_t channel, int32_t code, const char* text, uintptr_t user) {
    auto* c = reinterpret_cast<ChannelState*>(user);
    std::lock_guard<std::mutex> lock(c->session->m_lock);
    // Download channels report as 101..116; playback channels are all this host plays.
    if (channel == c->channel) c->session->NoteEvent(*c, code, text != nullptr ? text : "");
}

void Session::OnEvent(int32_t channel, int32_t code, const char* text, uintptr_t user) {
    auto* s = reinterpret_cast<Session*>(user);
    // A download's status texts are its host's to show; they come on its download thread.
    if (code == QDXPB_CALL_DL_NOTIFY) {
        if (s->m_options.download.fnText && text != nullptr) s->m_options.download.fnText(text);
        return;
    }
    std::lock_guard<std::mutex> lock(s->m_lock);
    if (ChannelState* c = s->Find(channel)) s->NoteEvent(*c, code, text != nullptr ? text : "");
}

bool Session::NoteSample(ChannelState& c, const PlayedSample& s, std::string* trace) {
    PlayResult& r = *c.result;
    SequenceItem item;
    item.bFrame = c.frameWaiting;
    item.dwFrameNo = c.frameWaiting ? c.frameNo : 0;
    item.bPicture = c.frameWaiting && c.framePicture;
    item.bHasTime = s.bHasTime;
    item.tStart = s.tStart;
    item.tEnd = s.tEnd;
    c.frameWaiting = false;
    if (item.bFrame) r.lastFrameNo = item.dwFrameNo;
    if (m_options.keepHistory && r.sequence.size() < PlayResult::kMaxSequence) r.sequence.push_back(item);
    ++r.dwSequenceSamples;
    if (m_options.fnTraceLine && !c.silent)
        *trace = TracePrefix(c) + (item.bFrame ? "frame " + std::to_string(item.dwFrameNo) : "filler");
    const std::vector<PlayStep>& steps = c.steps;
    if (steps.empty() || c.finished) return false;
    if (item.bFrame || c.control.bHeld) {
        ++c.clock;
        c.lastProgress = Clock::now();
    }
    // One hand-over at a time: steps reached while the host is still busy wait for the next sample.
    if (c.applied < c.handedTo || c.handedTo >= steps.size() || steps[c.handedTo].dwAt > c.clock) return false;
    c.handOverSample = r.dwSequenceSamples - 1;
    while (c.handedTo < steps.size() && steps[c.handedTo].dwAt <= c.clock) ++c.handedTo;
    c.sinkWaiting = true;
    m_cv.notify_all();
    return true;
}

void Session::ApplyHandedSteps(ChannelState& c, IQDXPBControl* control, std::unique_lock<std::mutex>* lock) {
    PlayResult& r = *c.result;
    while (c.applied < c.handedTo) {
        const PlayStep& step = c.steps[c.applied];
        AppliedStep a;
        a.step = step;
        a.dwAtSample = c.handOverSample;
        ScriptControlState state = c.control;
        lock->unlock();
        a.nResult = ApplyPlayStep(control, c.channel, step, &state);
        const DWORD soundBytes = c.sound && m_wav != nullptr ? m_wav->SoundBytes() : 0;
        lock->lock();
        c.control = state;
        a.dwSoundBytes = soundBytes;
        a.bInTime = c.sinkWaiting;
        a.dwFirstAfter = r.dwSequenceSamples;
        // What ended before the step does not end the run after it (a replay plays on).
        c.dataEnded = c.drained = c.shownToEnd = false;
        c.soundTakenAtEnd.reset();
        c.lastProgress = c.lastApplied = Clock::now();
        r.applied.push_back(a);
        // Printed before the sink goes on, so the line stands at the sample that applied it.
        if (m_options.fnControlLine)
            m_options.fnControlLine("control " + step.strText + " -> " + std::to_string(a.nResult));
        ++c.applied;
        m_cv.notify_all();
    }
}

void Session::FollowDownload(ChannelState& c) {
    const DownloadPhase ePhase = m_options.download.fnPoll ? m_options.download.fnPoll() : DownloadPhase::kEnded;
    if (ePhase == DownloadPhase::kRunning || c.downloadEnded) return;
    c.downloadEnded = true;
    c.downloadEndedAt = Clock::now();
    if (ePhase == DownloadPhase::kInterrupted) {
        // What came is kept; the host is done with the rest.
        c.interrupted = true;
        SkipWaitingSteps(c);
    } else if (ePhase == DownloadPhase::kNothing) {
        // No frame will come: the run ends as at the end of the data.
        if (c.sound && m_wav != nullptr && !c.soundTakenAtEnd) c.soundTakenAtEnd = m_wav->TakenCount();
        c.dataEnded = c.drained = true;
    }
}

bool Session::SoundDelivered(const ChannelState& c) const {
    if (!c.sound || m_wav == nullptr) return true;
    return c.soundTakenAtEnd.has_value() && m_wav->LastFillerNumber() >= *c.soundTakenAtEnd + 2;
}

void Session::SkipWaitingSteps(ChannelState& c) {
    for (size_t i = c.applied; i < c.steps.size(); ++i) {
        c.result->skipped.push_back(c.steps[i]);
        if (m_options.fnControlLine) m_options.fnControlLine("control " + c.steps[i].strText + " skipped (play ended)");
    }
    c.applied = c.handedTo = c.steps.size();
}

bool Session::Finished(ChannelState& c, Clock::time_point now, Clock::time_point deadline) {
    PlayResult& r = *c.result;
    constexpr auto kQuiet = std::chrono::milliseconds(1000);
    if (m_options.nUntil > 0 && r.pictures >= static_cast<uint32_t>(m_options.nUntil)) return true;
    if (c.interrupted) return true;
    if (Downloading()) {
        // While the download runs nothing has ended: frames come as they are recorded, and a
        // script that pauses it waits with it. The time-out counts from its end.
        if (!c.downloadEnded) return false;
        deadline = c.downloadEndedAt + std::chrono::milliseconds(m_options.dwTimeoutMs);
    }
    // Everything queued was shown and the last sound of the play range delivered.
    const bool emptied = c.dataEnded && c.drained && SoundDelivered(c);
    if (c.frameCallbacks != c.framesSeen) {
        c.framesSeen = c.frameCallbacks;
        c.quietSince = now;
    }
    if (c.steps.empty()) {
        if (emptied) return true;
        // A pin that shows nothing more after the end, though no filler came.
        const auto quiet = c.shownToEnd ? std::chrono::milliseconds(300) : kQuiet;
        if (c.dataEnded && SoundDelivered(c) && now - c.quietSince > quiet) return true;
    } else if (c.applied < c.steps.size()) {
        // Unless the script holds the channel, its clock stands still once the data ended.
        if (emptied && !c.control.bHeld && c.handedTo == c.applied) {
            SkipWaitingSteps(c);
            return true;
        }
        if (now - c.lastProgress > kQuiet) {
            const PlayStep& next = c.steps[c.applied];
            r.strError =
                "the clock stood still at " + std::to_string(c.clock) + ", step " + next.strText + " not reached";
            return true;
        }
    } else {
        if (emptied) return true;
        if (now - std::max(c.quietSince, c.lastApplied) > kQuiet) return true;
    }
    if (now > deadline) {
        r.strError =
            c.steps.empty() ? "timed out before the end of the recording" : "timed out before the end of the script";
        return true;
    }
    return false;
}

bool Session::Prepare() {
    if (m_channels.empty() || m_channels.size() > static_cast<size_t>(kMaxChannels)) {
        First().strError = "give 1 to 16 recordings";
        return false;
    }
    for (size_t i = 0; i < m_channels.size(); ++i) {
        ChannelState& c = *m_channels[i];
        c.result = &m_results[i];
        c.result->channel = c.channel;
        c.result->recording = m_recordings[i];
        if (Downloading() ? !IsDownloadChannel(c.channel) || m_channels.size() != 1
                          : c.channel < 1 || c.channel > kMaxChannels) {
            c.result->strError = Downloading() ? "a download plays on one channel 101..116" : "channel must be 1..16";
            return false;
        }
        if (m_recordings[i].size() > 259) {
            c.result->strError = "recording path longer than 259 characters";
            return false;
        }
    }
    m_channels.front()->sound = !m_options.strAudioWav.empty();
    // The steps by channel, each channel's in the order of their clock values; steps of one
    // value keep the script's order.
    for (const PlayStep& step : m_options.steps) {
        ChannelState* c = step.channel == 0 ? m_channels.front().get() : Find(step.channel);
        if (c == nullptr) {
            First().strError = "bad --at item \"" + step.strText + "\": channel " + std::to_string(step.channel) +
                               " plays no recording";
            return false;
        }
        c->steps.push_back(step);
    }
    for (auto& c : m_channels)
        std::stable_sort(c->steps.begin(), c->steps.end(),
                         [](const PlayStep& a, const PlayStep& b) { return a.dwAt < b.dwAt; });
    return true;
}

bool Session::Connect(IBaseFilter* filter, CFilterGraph* graph, std::vector<IPin*>* pins) {
    HRESULT hr = graph->AddFilter(filter);
    *pins = CFilterGraph::OutputPins(filter);
    // Without sound Initial took the audio pin away: 32 pins then.
    if (FAILED(hr) || pins->size() < static_cast<size_t>(2 * kMaxChannels) ||
        (m_wav != nullptr && pins->size() <= kAudioPinIndex)) {
        First().strError = "the filter has too few pins";
        return false;
    }
    for (auto& c : m_channels) {
        auto* sink = new PlaySink(c.get());
        sink->AddRef();
        hr = graph->ConnectToSink((*pins)[PinIndexOf(c->channel)], sink, nullptr);
        sink->Release();
        if (FAILED(hr)) {
            c->result->strError = "cannot connect the video pin, " + HexResult(hr);
            return false;
        }
    }
    if (m_wav != nullptr && FAILED(hr = graph->ConnectToSink((*pins)[kAudioPinIndex], m_wav, nullptr))) {
        First().strError = "cannot connect the audio pin, " + HexResult(hr);
        return false;
    }
    return true;
}

bool Session::AddAll(IQDXPBControl* control) {
    for (size_t i = 0; i < m_channels.size(); ++i) {
        ChannelState& c = *m_channels[i];
        QDXPB_ADD add{};
        std::memcpy(add.szFilePath, m_recordings[i].data(), m_recordings[i].size());
        add.bEndKind = 0;       // through the index; the end of the data is reported
        add.bOutputFormat = 1;  // 3-byte pictures
        // Only the first channel's sound is played: the audio pin follows one channel.
        add.bAudioMode = c.sound ? 1 : 2;
        DWORD channel = static_cast<DWORD>(c.channel);
        QDXPB_CALLBACK block{c.sound ? 1u : 0u, &Session::OnFrame, &Session::OnChannelEvent,
                             reinterpret_cast<uintptr_t>(&c)};
        const int added = control->Add(&channel, &add, 0, &block);
        if (added != 1) {
            const RecordingFacts facts = ExamineRecording(m_recordings[i]);
            std::string why = ProblemOf(facts);
            if (why.empty()) why = "the files show nothing wrong; see the module's log (-v)";
            c.result->strError =
                "the module refused " + m_recordings[i] + " (Add gave " + std::to_string(added) + "): " + why;
            if (RepairCanHelp(facts)) c.result->strError += "; run \"qdxpb repair " + m_recordings[i] + "\"";
            return false;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        c.control.bAudioOn = add.bAudioMode == 1;
        c.control.bHeld = add.bPlayControl == 1 || add.bPlayControl == 2;
    }
    return true;
}

void Session::Wait(IQDXPBControl* control, Clock::time_point start) {
    const Clock::time_point deadline = start + std::chrono::milliseconds(m_options.dwTimeoutMs);
    std::unique_lock<std::mutex> lock(m_lock);
    for (auto& c : m_channels) c->lastProgress = c->lastApplied = c->quietSince = Clock::now();
    for (;;) {
        bool all = true;
        for (auto& c : m_channels) {
            if (c->finished) continue;
            if (Downloading()) FollowDownload(*c);
            ApplyHandedSteps(*c, control, &lock);
            const Clock::time_point now = Clock::now();
            if (Finished(*c, now, deadline)) {
                c->finished = c->silent = true;
                c->result->dSeconds = std::chrono::duration<double>(now - start).count();
                if (c->result->strError.empty() && c->result->damaged)
                    c->result->strError = "the recording is damaged: play stopped after frame " +
                                          std::to_string(c->result->lastFrameNo) +
                                          " (QDXPB_CALL_BREAK_FILE); run \"qdxpb repair " + c->result->recording + "\"";
                m_cv.notify_all();  // a sink waiting for a hand-over goes on
            } else {
                all = false;
            }
        }
        if (all) return;
        m_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
}

int Session::Run() {
    if (!Prepare()) return 1;
    std::string error;
    auto* filter = static_cast<IBaseFilter*>(CreateRegisteredFilter(IID_IBaseFilter, &error));
    if (filter == nullptr) {
        First().strError = error;
        return 1;
    }
    IQDXPBControl* control = nullptr;
    filter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&control));
    const bool sound = !m_options.strAudioWav.empty();
    // Without a WAV to write, no audio pin: this host shows pictures only.
    // Every channel brings its own block with the frame callback; a download's frames carry the
    // default block.
    QDXPB_CALLBACK defaults{sound ? 1u : 0u, Downloading() ? &Session::OnDefaultFrame : nullptr, &Session::OnEvent,
                            reinterpret_cast<uintptr_t>(this)};
    if (sound) {
        m_wav = new CWavSinkPin(m_options.strAudioWav);
        m_wav->AddRef();
        m_wav->SetMaxRecorded(16);
        // A download's sound gets no drift correction, so the renderer holds the least.
        if (m_options.bRealtime) m_wav->SetRealTime(Downloading() ? 200 : RendererBufferMs(m_recordings.front()));
    }
    bool ran = false;
    {
        CFilterGraph graph;
        std::vector<IPin*> pins;
        Clock::time_point start;
        if (control == nullptr || control->Initial(&defaults) != 1) {
            First().strError = "Initial failed";
        } else if (Downloading() && Connect(filter, &graph, &pins)) {
            // A download starts once the graph runs: its pins answer the locks of its start and
            // its audio control only then, and its frames come as they arrive anyway.
            start = Clock::now();
            const HRESULT hr = graph.Run(m_options.bRealtime);
            ChannelState& c = *m_channels.front();
            int32_t started = 0;
            if (FAILED(hr)) {
                First().strError = "cannot run the graph, " + HexResult(hr);
            } else if ((started = m_options.download.fnStart(control)) == 1) {
                ran = true;
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    c.control.bAudioOn = c.sound;
                }
                Wait(control, start);
                if (m_options.download.fnStop) m_options.download.fnStop(control);
            } else {
                First().strError = "the download did not start (QDXPB_DL_Add gave " + std::to_string(started) + ")";
            }
        } else if (!Downloading() && Connect(filter, &graph, &pins)) {
            // The channels are added before the graph runs, as a player sets up before it
            // plays: each pin then starts with its first frame waiting.
            start = Clock::now();
            if (AddAll(control)) {
                // The first Add starts the push loop, which fills the rings within a pass or two
                // of a millisecond: given that time, each pin starts with a frame instead of a
                // filler, whose 200 ms would delay every picture after it in real time.
                if (m_options.bRealtime) std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
                const HRESULT hr = graph.Run(m_options.bRealtime);
                if (FAILED(hr)) {
                    First().strError = "cannot run the graph, " + HexResult(hr);
                } else {
                    ran = true;
                    Wait(control, start);
                    for (auto& c : m_channels) control->Stop(static_cast<BYTE>(c->channel));
                }
            }
        }
        graph.Stop();
        if (control != nullptr) control->Exit();
        for (IPin* p : pins) p->Release();
    }
    if (m_wav != nullptr) {
        PlayResult& r = First();
        if (!m_wav->Finish() && r.strError.empty() && ran) r.strError = "cannot write " + m_options.strAudioWav;
        r.dwSoundBytes = m_wav->SoundBytes();
        r.wSoundBits = m_wav->FileBits();
        m_wav->Release();
        m_wav = nullptr;
    }
    if (control != nullptr) control->Release();
    filter->Release();
    for (const PlayResult& r : m_results)
        if (!r.strError.empty()) return 1;
    return 0;
}

}  // namespace

int PlayRecording(const PlayOptions& opt, PlayResult* pResult) {
    std::vector<PlayResult> results(1);
    Session session(opt, &results);
    session.AddChannel(opt.nChannel, opt.strRecording);
    const int rc = session.Run();
    *pResult = std::move(results.front());
    return rc;
}

int PlayDownload(const PlayOptions& opt, PlayResult* pResult) {
    if (!opt.download.fnStart) {
        pResult->strError = "no download to play";
        return 1;
    }
    std::vector<PlayResult> results(1);
    Session session(opt, &results);
    session.AddChannel(opt.nChannel, opt.strRecording);
    const int rc = session.Run();
    *pResult = std::move(results.front());
    return rc;
}

int PlayRecordings(const PlayOptions& opt, const std::vector<std::string>& recordings,
                   std::vector<PlayResult>* results) {
    results->assign(std::max<size_t>(recordings.size(), 1), PlayResult{});
    Session session(opt, results);
    for (size_t i = 0; i < recordings.size(); ++i) session.AddChannel(static_cast<int>(i + 1), recordings[i]);
    return session.Run();
}

std::string SummaryLine(const PlayResult& r) {
    char line[160];
    std::snprintf(line, sizeof line, "frames=%u fillers=%u seconds=%.3f fps=%.1f", r.pictures, r.dwFillers, r.dSeconds,
                  r.dSeconds > 0 ? r.pictures / r.dSeconds : 0.0);
    return line;
}

}  // namespace qdxpb_tool
