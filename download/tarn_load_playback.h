// CTarnLoadPlayback: the download session of one download channel. Run logs in to the device
// with a temporary reader, picks the download reader by the device's product facts, reads the
// channel titles, lets the reader send the download request, prepares the channel's download
// pin and starts the download thread (Fn_DW_Thread, download_thread.cpp), which writes the
// device's frames into a recorded-file set through the reader's record writer and tells the
// host how it goes, and, when the host asks to play the download while it arrives, the
// playback-load thread (playback_load_thread.cpp), which reads the growing files into the
// download pin. The filter holds the session through IDownloadSession; the session's threads
// hold it too, so whatever they use lives until they have really ended.
#pragma once

#include <atomic>
#include <memory>

#include "download/playback_loader.h"
#include "filter/download_session.h"
#include "include/qdxpb.h"
#include "platform/kernel.h"
#include "platform/winsock.h"
#include "readers/live_reader.h"
#include "record/segment_list.h"

class CQDXPB_SF;
class SessionDataHolder;

class CTarnLoadPlayback final : public IDownloadSession,
                                private IDownloadProgress,
                                public std::enable_shared_from_this<CTarnLoadPlayback> {
public:
    // A media file is finished and the next one begun once it holds this many bytes.
    static constexpr DWORD kSwitchFileBytes = 0x1F400000;  // 500 MiB
    static constexpr DWORD kThreadStopWaitMs = 15000;
    static constexpr DWORD kStreamWaitMs = 15000;  // select, and the receive timer

    // Stores the owner and channel 16; no events yet.
    explicit CTarnLoadPlayback(CQDXPB_SF* pOwner);
    // Closes the session when the host did not (its threads are gone by then: they hold it).
    ~CTarnLoadPlayback() override;
    CTarnLoadPlayback(const CTarnLoadPlayback&) = delete;
    CTarnLoadPlayback& operator=(const CTarnLoadPlayback&) = delete;

    // --- The session's operations, in their order ---
    // Zeroes the parameters, the file set and the status; the percent last reported becomes
    // 0xFFFFFFFF; makes the three events when they do not exist. 1 (0 when an event could not
    // be made).
    int InitSession() override;
    // The whole start of a download. 1 started; 0, or the result of the title request or of the
    // reader's login, otherwise. The record is written back after a successful start (the host
    // without its "NAT:" part, the temporary path when none was given).
    int32_t Run(tagQDXPB_DL* pParam, DWORD dwValue) override;
    // The download channel's play control, 255 keeping a value: pause, step, direction and
    // speed for the playback-load thread, the pin's reset when the frames it queued no longer
    // follow, the sound off while the play is not normal, and control 3 as a seek to the first
    // frame shown once. 1; 0 without a reader, for a speed above 4, or when a pin did not
    // answer its lock (the values stay stored).
    int32_t PlayControl(BYTE bControl, BYTE bDirection, BYTE bSpeed) override;
    // PlayControl once a reader is there; tests call it on a session that never ran.
    int32_t ApplyPlayControl(BYTE bControl, BYTE bDirection, BYTE bSpeed);
    // Locks the download pin, stops both threads, finishes and closes the files (deleting them
    // when the temporary path was used), frees the reader. 1; 0 without a reader, or when the
    // pin did not answer its lock (nothing changed then).
    int32_t Close() override;
    // Zeroes the playback-load thread's position fields: reading starts again at record 1. 1.
    int ResetPlayState() override;
    // The next media file with its index file, and the group file with the first. 1; 0 when a
    // name does not fit or a file could not be made (nothing is left half-made).
    int CreateDWFile() override;
    void SetChannel(int nChannel) override { m_nChannel = nChannel; }
    DownloadPlayState& PlayState() override { return m_stPlay; }

    // --- Threads ---
    // Starts the download thread unless one runs. 1; 0 when it could not be started.
    int BeginThread();
    // Starts the playback-load thread unless one runs. 1; 0 when it could not be started
    // (logged; the download goes on without it).
    int BeginPlaybackLoadThread();
    // Each: sets its stop event, waits for its thread up to 15,000 ms, and on time-out abandons
    // it with exit code 31 (its working set stays alive with it); closes the handle. 1.
    int StopDWThread();
    int StopPlaybackLoadThread();
    // The download thread's body: passes until the stop event is seen. 0.
    int Fn_DW_Thread();

    // --- What the download thread publishes (read by the playback-load thread and tests) ---
    DWORD FramesRecorded() const override { return ReadLimit(); }
    DWORD SharedPercent() const override { return m_dwSharedPercent.load(std::memory_order_acquire); }
    bool DownloadEnded() const override { return m_bDownloadEnded.load(std::memory_order_acquire) != 0; }
    // The download's reader (null before Run chose one and after Close).
    LiveReader* Reader() const { return m_pDWReader.get(); }
    const tagQDXPB_DL& Param() const { return m_DLParam; }
    const QDX_SEGMENT_NODE* Segments() const { return m_pSegHead; }

    // Tests only: the size at which a media file is finished (default kSwitchFileBytes).
    void SetSwitchFileBytes(DWORD dwBytes) { m_dwSwitchBytes = dwBytes; }

private:
    // IDownloadProgress, for the playback-load thread: acquire loads of what Publish stores.
    const char* GroupPathReady() const override { return m_pGroupPathReady.load(std::memory_order_acquire); }
    DWORD FirstIndex() const override { return m_dwFirstIndex.load(std::memory_order_acquire); }
    DWORD LastIndex() const override { return m_dwLastIndex.load(std::memory_order_acquire); }
    DWORD IndexCount() const override { return m_dwIndexCount.load(std::memory_order_acquire); }
    DWORD ReadLimit() const override { return m_dwReadLimit.load(std::memory_order_acquire); }
    SYSTEMTIME TotalTime() const override { return m_stTotalTime; }
    static DWORD WINAPI PlaybackLoadThreadProc(LPVOID pParam);

    struct RunScratch;
    // Run's steps after the first; Run adds the closing log line and the release of the scratch.
    int32_t RunSteps(tagQDXPB_DL* pParam, RunScratch& scratch);
    int32_t LoginAndChooseReader(RunScratch& scratch);
    int PrepareDestination();
    int FillDownloadRequest();
    void PreparePins();
    // The stop protocol both threads share; the two log texts take the line, handle and id.
    int StopThread(HANDLE hStopEvent, HANDLE* phThread, DWORD dwThreadId, const char* szEndedFormat,
                   const char* szAbandonedFormat);
    // Close's steps 4 to 8: files, reader, events. Runs once the threads cannot use them.
    void ReleaseDownload();
    void FreeSegments();

    // The download thread's steps (download_thread.cpp).
    static DWORD WINAPI DWThreadProc(LPVOID pParam);
    // Step 1 once the stop is seen: the files finished, the end text, the socket closed.
    void EndDownload(MediaDataRec& m);
    // Step 2: the wait for the data socket (or the stop). 1 ready, 0 time-out, -1 woken for
    // the stop, -2 failed.
    int WaitForStream(const MediaDataRec& m);
    // Step 5: one completed frame into the files. false when the download must stop.
    bool RecordFrame(MediaDataRec& m);
    bool SwitchFile(MediaDataRec& m);
    void Publish(MediaDataRec& m);
    void CheckFreeSpace(const MediaDataRec& m);
    // The status texts through the filter's default event callback (channel + 100, code 5).
    void SendText(const char* szText, bool bLogged);
    void SendNormalText(const MediaDataRec& m);
    void SendPathText(int eStatus, const MediaDataRec& m, const char* szPath);
    // The stop wake-up: one datagram on a loopback socket of the session's own, which the
    // download thread's wait watches beside the data socket.
    void OpenWakeSocket();
    void WakeDownloadThread();
    SessionDataHolder* Holder() const;
    MediaDataRec* Record() const;

    // Members in the session's order.
    CQDXPB_SF* m_pOwner = nullptr;
    std::unique_ptr<LiveReader> m_pDWReader;  // owned; null until Run chooses one
    tagQDXPB_DL m_DLParam{};
    // File set.
    DWORD m_dwNextSegNo = 0;
    QDX_SEGMENT_NODE* m_pSegHead = nullptr;  // the list owns its nodes
    QDX_SEGMENT_NODE* m_pSegTail = nullptr;
    QDX_SEGMENT_NODE* m_pSegCurr = nullptr;
    char m_szFolder[MAX_PATH] = {};
    char m_szGroupPath[MAX_PATH] = {};
    HANDLE m_hGroupFile = nullptr;
    // Download status: written by the download thread only; the counters are published with
    // release stores for the thread that reads the growing files. (The audio bytes are in the
    // play state, which the host's controls write too.)
    DWORD m_dwFramesRecorded = 0;
    DWORD m_dwLastPercent = 0xFFFFFFFF;
    DWORD m_dwPercent = 0;
    std::atomic<const char*> m_pGroupPathReady{nullptr};
    std::atomic<DWORD> m_dwFirstIndex{0};
    std::atomic<DWORD> m_dwLastIndex{0};
    std::atomic<DWORD> m_dwIndexCount{0};
    std::atomic<DWORD> m_dwReadLimit{0};
    std::atomic<DWORD> m_dwSharedPercent{0};
    std::atomic<BYTE> m_bDownloadEnded{0};
    BYTE m_bAudioCodec = 0;
    SYSTEMTIME m_stTotalTime{};  // written before m_pGroupPathReady is published
    // The download's length and progress in 64 bits: the request record keeps 32 (about 49
    // days of milliseconds).
    ULONGLONG m_qwTotalMs = 0;
    ULONGLONG m_qwDoneMs = 0;
    bool m_bFirstPublished = false;  // the first frame's facts went out
    // The stamp of the last picture written: a file's head ends with it, not with a picture the
    // reader began but the stream cut off.
    DWORD m_dwLastVideoStamp = 0;
    // The playback-load thread's own state: its files, frame, position and time trackers.
    CPlaybackLoader m_PlaybackLoader;
    // Channel, play state (control, direction, speed, replay, audio on and its state), files to
    // delete.
    int m_nChannel = 16;
    DownloadPlayState m_stPlay;
    BYTE m_bDeleteFiles = 0;
    // Events, manual reset.
    HANDLE m_hStopDLEvent = nullptr;
    HANDLE m_hStopPDEvent = nullptr;
    HANDLE ahStartPlaybackLoadControl = nullptr;
    // Threads.
    HANDLE m_hDW_Thread = nullptr;
    DWORD m_dwDWThreadId = 0;
    HANDLE m_hPlaybackLoad_Thread = nullptr;
    DWORD m_dwPlaybackLoadThreadId = 0;
    // A thread that was abandoned after its stop wait still uses the reader and the files;
    // they are then released with the session, which it holds, when it really ends.
    bool m_bThreadAbandoned = false;
    // The host's event callback as Initial gave it, taken when the download thread starts.
    QDXPB_EVENT_CALLBACK m_pfnEventCallback = nullptr;
    uintptr_t m_uEventUserValue = 0;
    SOCKET m_hWakeSocket = 0;
    sockaddr_in m_stWakeAddr{};
    DWORD m_dwSwitchBytes = kSwitchFileBytes;
};

// The factory the module registers (SetDownloadSessionFactory).
std::shared_ptr<IDownloadSession> CreateTarnLoadPlayback(CQDXPB_SF* pOwner);
// Registers it as the filter's download session factory.
void RegisterDownloadSessions();
