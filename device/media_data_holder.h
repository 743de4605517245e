// The channel holder: owns a reader's channel record with its video, audio and audio-out
// records. Records are allocated once, zero-filled, and reused for the channel's life.
#pragma once

#include <cstdlib>
#include <memory>

#include "device/media_data_rec.h"
#include "platform/rtsp_session.h"

class IDeviceReader;

// Frees what calloc gave.
struct QdxFreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <class T>
using QdxHeapRecord = std::unique_ptr<T, QdxFreeDeleter>;

class MediaDataHolder {
public:
    MediaDataHolder() = default;
    MediaDataHolder(const MediaDataHolder&) = delete;
    MediaDataHolder& operator=(const MediaDataHolder&) = delete;

    // --- The holder's three virtual operations ---
    // Closes the record's sockets and events, releases what the record owns, wipes the
    // password, frees the records.
    virtual ~MediaDataHolder();
    // Zeroes the records that exist (and the extra record); sockets in them are not closed.
    // The record's own events and heap blocks stay (they are released by the destructor).
    virtual int Reset();
    // Allocates the channel record (and a derived holder's extra record) when missing and
    // creates hMediaEvent; sets fFrameRate 1.0. 1; 0 when an allocation failed.
    virtual int Alloc();

    // --- Records of the download start ---
    // Alloc, then copies the records both holders have. This holder keeps its own events and
    // owned blocks, and its frame pointers point into its own records. The source must be
    // Reset afterwards, since sockets now belong to this holder.
    MediaDataHolder& CopyFrom(const MediaDataHolder& other);
    // VideoDataRec zero-filled with hVideoEvent; 1, or 0 when it cannot be allocated.
    int AllocVideoDataRec();
    // AudioDataRec and the zeroed AudioOutDataRec; 1, or 0 when an allocation failed.
    int AllocAudioDataRec();
    // Frees every frame of the record's frame table and zeroes its counters. 1.
    int ClearFrameTable();

    IDeviceReader* m_pOwner = nullptr;  // the owning reader (its exchange slots), set by the reader's Init
    QdxHeapRecord<MediaDataRec> m_pMediaDataRec;
    QdxHeapRecord<VideoDataRec> m_pVideoDataRec;
    QdxHeapRecord<AudioDataRec> m_pAudioDataRec;
    // The RTSP session of a live RTSP reader, handed in by whoever opened it; the holder closes
    // and destroys it. CopyFrom does not take it: a session has one owner.
    std::unique_ptr<CRtsp> m_pRtspSession;

protected:
    int AllocBase();
};

// The download's holder: its extra record is the download request.
class SessionDataHolder : public MediaDataHolder {
public:
    int Reset() override;
    int Alloc() override;
    QdxHeapRecord<DownloadRequestRec> m_pDownloadRequest;
};

// HttpCgiReader's holder: 220 bytes of its login facts.
class CgiDataHolder : public MediaDataHolder {
public:
    int Reset() override;
    int Alloc() override;
    QdxHeapRecord<BYTE> m_pCgiLogin;
};

// The live RTSP reader's holder: 68 bytes used only by the live path.
class RtspDataHolder : public MediaDataHolder {
public:
    int Reset() override;
    int Alloc() override;
    QdxHeapRecord<BYTE> m_pRtspExtra;
};
