// The playback-load thread's work: a download played while it arrives. It reads the download's
// growing group, index and media files through handles of its own, frame by frame, and puts each
// frame into the ring of the channel's download pin or of the audio pin, through the same slot
// and handshake rules as the local push loop. It follows the channel's play state (pause,
// direction, speed, replay, seek) and reads no index record beyond what the download thread has
// published.
//
// The loop waits for the first recorded frame, then makes one pass after another (Pass); tests
// drive the passes themselves, with a publisher of their own and the idle wait at 0 ms.
#pragma once

#include <cstdint>
#include <memory>

#include "download/group_index.h"
#include "filter/download_session.h"
#include "record/record_types.h"
#include "record/segment_list.h"

class CQDXPB_VOutPin;
class CQDXPB_AOutPin;
struct QDX_FRAME_SLOT;

// What the download thread publishes for the playback-load thread. Every value is read with
// acquire ordering against the download thread's release stores: it writes a frame's packet,
// index record and group record before it raises the counts, so every record up to ReadLimit()
// is whole in the files once the count is seen.
class IDownloadProgress {
public:
    // The group file's path; null until the first frame is recorded.
    virtual const char* GroupPathReady() const = 0;
    virtual DWORD FirstIndex() const = 0;
    virtual DWORD LastIndex() const = 0;
    virtual DWORD IndexCount() const = 0;
    // No record beyond this one is read.
    virtual DWORD ReadLimit() const = 0;
    virtual DWORD SharedPercent() const = 0;
    // The files are finished: ReadLimit() no longer grows.
    virtual bool DownloadEnded() const = 0;
    // The download's length; fixed once GroupPathReady() is set.
    virtual SYSTEMTIME TotalTime() const = 0;

protected:
    ~IDownloadProgress() = default;
};

// How a pass ended.
enum class LoadPass {
    kGoOn,  // another pass follows
    kEnd0,  // the thread ends with 0: an error (logged) or its stop
    kEnd1,  // the thread ends with 1: the stop, seen while a frame waited for a slot
};

class CPlaybackLoader {
public:
    // What the thread works with; it all outlives the thread.
    struct Setup {
        const IDownloadProgress* pProgress = nullptr;
        DownloadPlayState* pPlay = nullptr;
        CQDXPB_VOutPin* pVideo = nullptr;  // the channel's download pin
        CQDXPB_AOutPin* pAudio = nullptr;  // null when the filter has none
        BYTE bChannel = 0;                 // the download channel 1..16
        HANDLE hStopEvent = nullptr;       // m_hStopPDEvent
        HANDLE hStartEvent = nullptr;      // ahStartPlaybackLoadControl
        // Media file 0 of the download: the destination path itself, whatever its extension.
        const char* szFirstMediaPath = nullptr;
        QDXPB_CALLBACK stCallback{};  // the filter's default block, for every frame
    };

    CPlaybackLoader() = default;
    ~CPlaybackLoader() { Release(); }
    CPlaybackLoader(const CPlaybackLoader&) = delete;
    CPlaybackLoader& operator=(const CPlaybackLoader&) = delete;

    // Before the thread starts.
    void Begin(const Setup& stSetup) { m_s = stSetup; }
    // The thread's body: waits for the first recorded frame, then passes until the stop or an
    // error. 0, or 1 when the stop came while a frame waited for a slot.
    int Run();
    // One pass after the wait: pause, replay, the pins' resets, the next record by direction and
    // speed, the frame read and placed.
    LoadPass Pass();
    // Reading starts again at record 1: position, pending frame and time trackers zeroed. 1.
    int ResetPlayState();
    // The group file, the media files and the frame buffer; only once the thread has ended.
    void Release();

    // Tests only: the waits at the live edge and with a full ring (100 ms).
    void SetIdleWaitMs(DWORD dwMs) { m_dwIdleWaitMs = dwMs; }
    DWORD PLIndex() const { return m_dwPLIndex; }
    bool FramePending() const { return m_bPLPending != 0; }

private:
    // The group file with its head, media file 0 with its main header, the file family and
    // which records are places to start; once. false ends the thread (logged).
    bool OpenFiles();
    // A served reset of the download pin: to the place at or before the pin's m_dwPosIndex.
    bool Reposition();
    // Step 8: the next record by direction and speed. 1 found (m_dwPLIndex moved); 0 none now.
    int NextRecord(DWORD dwLimit, bool bEnded, DWORD* pdwSegmentNo, DWORD* pdwOffset);
    // The record's frame into m_PLPacket and the frame buffer; false ends the thread (logged).
    bool ReadFrame(DWORD dwSegmentNo, DWORD dwOffset);
    LoadPass PlaceFrame();
    bool FillSlot(QDX_FRAME_SLOT& stSlot);
    // The time of the frame just read, with its interval, by its kind.
    void TrackTime();
    void ZeroTrackers();
    // The pin stays locked after a reset until the first frame at the new place is in its ring,
    // so a paused channel's step shows that frame; or until nothing more can come.
    void ReleasePinAfterReset();
    void IdleWait() const;

    Setup m_s;
    DWORD m_dwIdleWaitMs = 100;
    // The segment-list state of the media files, with the group file's read handle and the
    // file offset of its first index record.
    QDX_SEGMENT_LIST m_PLSegments{};
    HANDLE m_hPLGroupFile = nullptr;
    DWORD m_dwPLIndexBase = 0;
    char m_szGroupPath[MAX_PATH] = {};
    // The first media file's head, read once. The packed head is kept on an aligned address: its
    // SYSTEMTIME fields are read and passed on as such.
    alignas(8) QDX_MAIN_HEADER m_stMainHeader{};
    QDX_MAIN_OPTIONS m_stOptions{};
    bool m_bMainHeaderLoaded = false;
    GroupPlaces m_ePlaces = GroupPlaces::kKeyFrames;
    // The frame just read: its buffer (owned, grown to the largest payload so far) and header.
    std::unique_ptr<BYTE[]> m_pPLFrame;
    DWORD m_dwPLFrameCap = 0;
    QDX_PACKET_INFO m_PLPacket{};
    DWORD m_dwPLFamily = 0;
    DWORD m_dwPLIndex = 0;     // record number of the frame last read (0: none yet)
    BYTE m_bPLVideo = 1;       // the frame just read is a picture
    BYTE m_bPLKnownCodec = 0;  // ... of a codec the pins play
    BYTE m_bPLPlayPercent = 0;
    BYTE m_bPLPending = 0;  // read and not yet placed
    bool m_bUnlockPending = false;
    DWORD m_dwPLVideoPrev = 0, m_dwPLVideoCur = 0, m_dwPLVideoItva = 0;
    DWORD m_dwPLAudioPrev = 0, m_dwPLAudioCur = 0, m_dwPLAudioItva = 0;
    SYSTEMTIME m_stTotalTime{};
    BYTE m_bPLDeviceClockValid = 0;
    BYTE m_bPLCreateClockValid = 0;
};
