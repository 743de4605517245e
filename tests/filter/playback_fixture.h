// Shared pieces of the playback tests: recordings made by the recording maker at test time, a
// filter made through its factory function with a recording event callback, and a consumer that
// takes frames from a ring the way a pin's fill does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filter/frame_ring.h"
#include "filter/qdxpb_sf.h"
#include "tools/recmaker/recording.h"

namespace playback_test {

// A folder of this test process (CTest runs the cases as parallel processes), removed when the
// process ends.
inline std::string WorkDir(const std::string& strName) {
    struct Root {
        std::string path = std::string(QDX_BINARY_DIR) + "/tests/filter/playback_work/" + std::to_string(getpid());
        ~Root() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Root root;
    std::string d = root.path + "/" + strName;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// A small recording: 64 x 48 pictures, 25 per second, key frames every nGop.
inline RecordingResult MakeRec(const std::string& strPath, VideoKind eVideo, int nFrames, int nGop = 10,
                               AudioKind eAudio = AudioKind::kNone, bool bFamily1 = false) {
    RecordingOptions opt;
    opt.strOut = strPath;
    opt.eVideo = eVideo;
    opt.eAudio = eAudio;
    opt.bMpeg4Family1 = bFamily1;
    opt.nFrames = nFrames;
    opt.nWidth = 64;
    opt.nHeight = 48;
    opt.nGop = nGop;
    opt.bKeepPayloads = true;
    RecordingResult res;
    EXPECT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    return res;
}

struct EventLog {
    std::mutex mtx;
    std::vector<std::pair<int, int>> events;  // (channel, code)
    static void Callback(int32_t nChannel, int32_t nCode, const char*, uintptr_t user) {
        auto* p = reinterpret_cast<EventLog*>(user);
        std::lock_guard<std::mutex> lock(p->mtx);
        p->events.emplace_back(nChannel, nCode);
    }
    std::vector<std::pair<int, int>> Take() {
        std::lock_guard<std::mutex> lock(mtx);
        return events;
    }
};

// The filter with its default callbacks set; released at the end of the scope.
class FilterHolder {
public:
    explicit FilterHolder(bool bAudio = true) {
        HRESULT hr = S_OK;
        CUnknown* pUnk = CQDXPB_SF::CreateInstance(nullptr, &hr);
        EXPECT_TRUE(SUCCEEDED(hr) && pUnk != nullptr);
        pUnk->NonDelegatingAddRef();
        m_pUnk = pUnk;
        m_pFilter = static_cast<CQDXPB_SF*>(pUnk);
        QDXPB_CALLBACK cb{};
        cb.AudioFlag = bAudio ? 1 : 0;
        cb.EventCallback = &EventLog::Callback;
        cb.UserValue = reinterpret_cast<uintptr_t>(&m_events);
        EXPECT_EQ(m_pFilter->Initial(&cb), 1);
    }
    ~FilterHolder() {
        m_pFilter->Exit();
        m_pUnk->NonDelegatingRelease();
    }
    CQDXPB_SF* operator->() const { return m_pFilter; }
    CQDXPB_SF& operator*() const { return *m_pFilter; }
    EventLog& Events() { return m_events; }

private:
    CUnknown* m_pUnk = nullptr;
    CQDXPB_SF* m_pFilter = nullptr;
    EventLog m_events;
};

inline QDXPB_ADD AddRecord(const std::string& strPath) {
    QDXPB_ADD add{};
    std::snprintf(add.szFilePath, sizeof(add.szFilePath), "%s", strPath.c_str());
    add.bAudioMode = 2;
    return add;
}

struct TakenFrame {
    DWORD dwFrameNo;
    BYTE bCodec;
    std::vector<uint8_t> bytes;
    QDX_FRAME_SLOT meta;  // the slot's fields, without its buffers
};

// One consume of a pin's ring, as its fill does it (with no gate of the pin's own).
template <class TPin>
RingTake TakeOne(TPin& pin, HANDLE hClose, std::vector<TakenFrame>* pOut) {
    return pin.m_ring.Take(
        hClose, pin.m_bChannel, [] { return true; },
        [pOut](QDX_FRAME_SLOT& slot) {
            TakenFrame f{slot.dwFrameNo, slot.bStreamType,
                         std::vector<uint8_t>(slot.pFrameBuf, slot.pFrameBuf + slot.dwFrameLen), slot};
            f.meta.pFrameBuf = nullptr;
            f.meta.pRefFrame = nullptr;
            if (pOut != nullptr) pOut->push_back(std::move(f));
        });
}

// Runs passes and drains the channels' video rings until nothing new arrives for a while.
inline std::map<DWORD, std::vector<TakenFrame>> RunAndDrainAll(CQDXPB_SF& f, const std::vector<DWORD>& channels,
                                                               int nQuietPasses = 40) {
    std::map<DWORD, std::vector<TakenFrame>> out;
    int nQuiet = 0;
    for (int i = 0; i < 20000 && nQuiet < nQuietPasses; ++i) {
        EXPECT_EQ(f.m_pWorker->RunOnePass(), -1);
        bool bAny = false;
        for (DWORD ch : channels)
            while (TakeOne(*f.m_apPlayPin[ch - 1], f.m_hCloseEvent, &out[ch]) == RingTake::kFrame) bAny = true;
        nQuiet = bAny ? 0 : nQuiet + 1;
    }
    return out;
}

inline std::vector<TakenFrame> RunAndDrain(CQDXPB_SF& f, DWORD ch, int nQuietPasses = 40) {
    return RunAndDrainAll(f, {ch}, nQuietPasses)[ch];
}

inline std::vector<DWORD> FrameNumbers(const std::vector<TakenFrame>& v) {
    std::vector<DWORD> n;
    for (const TakenFrame& t : v) n.push_back(t.dwFrameNo);
    return n;
}

inline std::vector<DWORD> Range(DWORD a, DWORD b) {
    std::vector<DWORD> v;
    for (DWORD n = a; n <= b; ++n) v.push_back(n);
    return v;
}

}  // namespace playback_test
