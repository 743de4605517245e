// What the filter needs of a download session, and how it makes one. The session itself
// (CTarnLoadPlayback) lives in download/, which stands above the filter: it drives the filter's
// download pins and reads the recorded files. The filter reaches it only through this
// interface and a factory that the module registers at load time, so filter/ never depends on
// download/.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "include/qdxpb.h"
#include "platform/win_types.h"

class CQDXPB_SF;

// The play state of a download channel: written by the host's download controls (and the
// download thread's first frame), read by the playback-load thread while it runs, so every byte
// is an atomic.
struct DownloadPlayState {
    std::atomic<BYTE> m_bPlayControl{0};    // 0 play, 1 pause, 2 step
    std::atomic<BYTE> m_bPlayDirection{0};  // 0 forward, 1 backward
    std::atomic<BYTE> m_bPlaySpeed{0};      // 0 normal, 1..4 fast
    std::atomic<BYTE> m_bReplay{0};         // the same play asked again after the end was shown
    std::atomic<BYTE> m_bAudioOn{0};        // 1: the playback-load thread feeds the audio pin
    std::atomic<BYTE> m_bAudioState{0};     // 0 not set, 1 audio allowed, 2 switched off by the host
    // The host's choice for the download reader's bStreamMode (0 video, 1 video and audio). The
    // download thread owns the reader's record while it runs and takes the value from here.
    std::atomic<BYTE> m_bStreamMode{0};
    // The host's audio control and the download thread's first frame each write the audio
    // members above as one choice: under this lock, so that neither undoes the other's.
    std::mutex m_csAudioChoice;
};

class IDownloadSession {
public:
    virtual ~IDownloadSession() = default;

    // The session's operations in their order.
    virtual int InitSession() = 0;
    // Logs in, starts the download. 1 started; otherwise 0 or the failing step's result. The
    // record is written back after a successful start.
    virtual int32_t Run(tagQDXPB_DL* pParam, DWORD dwValue) = 0;
    virtual int32_t PlayControl(BYTE bControl, BYTE bDirection, BYTE bSpeed) = 0;
    // Stops the threads, finishes and closes the files, frees the reader. 1; 0 when the
    // download pin could not be locked (nothing changed then, and the caller may try again).
    virtual int32_t Close() = 0;
    virtual int ResetPlayState() = 0;
    virtual int CreateDWFile() = 0;

    // The download channel 1..16 (reports carry it plus 100); set once, before Run.
    virtual void SetChannel(int nChannel) = 0;

    // What the download controls work on: the channel's play state, and the frames recorded so
    // far (the play range while the download arrives).
    virtual DownloadPlayState& PlayState() = 0;
    virtual DWORD FramesRecorded() const = 0;
};

// A new session for the filter; null when memory is short. The session may be shared with its
// own threads, which keep it alive until they really end.
using DownloadSessionFactory = std::shared_ptr<IDownloadSession> (*)(CQDXPB_SF* pOwner);

// The factory QDXPB_DL_Add uses; null (the default) makes every download fail as a failed
// allocation. The module sets it when it is loaded; tests may set their own.
void SetDownloadSessionFactory(DownloadSessionFactory pfnFactory);
DownloadSessionFactory GetDownloadSessionFactory();
