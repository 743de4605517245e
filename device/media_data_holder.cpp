/*
 * Builds, clears, copies and tears down a channel's heap records together with the sockets, events
 * and blocks the channel record points to. The channel record comes first: the video and audio
 * allocators store an event or block in it and return 0 without it. Reset and CopyFrom overwrite
 * whole records bytewise, so both save the owned pointers in an OwnedParts and put them back
 * afterwards. The derived holders repeat the base steps and add one extra record, whose contents
 * CopyFrom does not carry over.
 */
#include "device/media_data_holder.h"

#include <cstring>

#include "platform/kernel.h"
#include "platform/winsock.h"

namespace {
template <class T>
bool AllocZeroed(QdxHeapRecord<T>& p, size_t nBytes = sizeof(T)) {
    // An existing block is kept with its contents, so repeated calls neither leak nor clear it.
    // nBytes may exceed sizeof(T): the BYTE records are really arrays of 220 or 68 bytes.
    if (!p) p.reset(static_cast<T*>(calloc(1, nBytes)));
    return p != nullptr;
}

void CloseSocket(SOCKET& s) {
    if (s != 0) {
        closesocket(s);
        s = 0;
    }
}

void CloseEvent(HANDLE& h) {
    if (h != nullptr) {
        CloseHandle(h);
        h = nullptr;
    }
}

void Wipe(char* p, size_t n) {
    // Writing through volatile keeps the compiler from dropping these stores as dead just before
    // the memory is freed.
    volatile char* v = p;
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}
}  // namespace

MediaDataHolder::~MediaDataHolder() {
    if (MediaDataRec* r = m_pMediaDataRec.get()) {
        CloseSocket(r->hCmdSocket);
        CloseSocket(r->hAuxSocket);
        CloseSocket(r->hVideoSocket);
        CloseSocket(r->hAudioSocket);
        CloseSocket(r->hAudioOutSocket);
        CloseEvent(r->hMediaEvent);
        // The probe is held as void*, so only the function stored beside it can destroy it.
        if (r->pH264Probe && r->pfnDeleteH264Probe) r->pfnDeleteH264Probe(r->pH264Probe);
        r->pH264Probe = nullptr;
        CloseEvent(r->hVideoEvent);
        free(r->pTransferJob);
        free(r->pAudioOutDataRec);
        delete[] r->pbKeptFrame;
        // Must run before hLock is closed, because it waits on that handle and signals it.
        ClearFrameTable();
        CloseEvent(r->stFrameTable.hLock);
        Wipe(r->szPassword, sizeof(r->szPassword));
    }
    m_pMediaDataRec.reset();
    m_pVideoDataRec.reset();
    m_pAudioDataRec.reset();
    if (m_pRtspSession) {
        m_pRtspSession->closeRTSP();
        m_pRtspSession.reset();
    }
}

namespace {
// What a channel record owns beyond device state: its events and heap blocks. They stay with
// their holder across CopyFrom and Reset and are released only by its destructor.
struct OwnedParts {
    HANDLE hMediaEvent, hVideoEvent;
    AudioOutDataRec* pAudioOut;
    BYTE* pbKept;
    DWORD dwKeptLen;
    void* pProbe;
    void (*pfnDeleteProbe)(void*);
    BYTE* pJob;
    QDX_FRAME_TABLE stTable;

    explicit OwnedParts(const MediaDataRec& r)
        : hMediaEvent(r.hMediaEvent),
          hVideoEvent(r.hVideoEvent),
          pAudioOut(r.pAudioOutDataRec),
          pbKept(r.pbKeptFrame),
          dwKeptLen(r.dwKeptFrameLen),
          pProbe(r.pH264Probe),
          pfnDeleteProbe(r.pfnDeleteH264Probe),
          pJob(r.pTransferJob),
          stTable(r.stFrameTable) {}
    void PutBack(MediaDataRec& r) const {
        r.hMediaEvent = hMediaEvent;
        r.hVideoEvent = hVideoEvent;
        r.pAudioOutDataRec = pAudioOut;
        r.pbKeptFrame = pbKept;
        r.dwKeptFrameLen = dwKeptLen;
        r.pH264Probe = pProbe;
        r.pfnDeleteH264Probe = pfnDeleteProbe;
        r.pTransferJob = pJob;
        r.stFrameTable = stTable;
    }
};
}  // namespace

int MediaDataHolder::Reset() {
    if (m_pMediaDataRec) {
        const OwnedParts owned(*m_pMediaDataRec);
        memset(static_cast<void*>(m_pMediaDataRec.get()), 0, sizeof(MediaDataRec));
        owned.PutBack(*m_pMediaDataRec);
    }
    if (m_pVideoDataRec) memset(static_cast<void*>(m_pVideoDataRec.get()), 0, sizeof(VideoDataRec));
    if (m_pAudioDataRec) memset(static_cast<void*>(m_pAudioDataRec.get()), 0, sizeof(AudioDataRec));
    return 1;
}

int MediaDataHolder::AllocBase() {
    if (m_pMediaDataRec) return 1;
    if (!AllocZeroed(m_pMediaDataRec)) return 0;
    m_pMediaDataRec->hMediaEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_pMediaDataRec->fFrameRate = 1.0f;
    return 1;
}

int MediaDataHolder::Alloc() {
    return AllocBase();
}

MediaDataHolder& MediaDataHolder::CopyFrom(const MediaDataHolder& other) {
    // Virtual, so a derived holder's extra record is created too; video and audio records are not.
    Alloc();
    if (m_pMediaDataRec && other.m_pMediaDataRec) {
        MediaDataRec* r = m_pMediaDataRec.get();
        const OwnedParts owned(*r);
        memcpy(static_cast<void*>(r), other.m_pMediaDataRec.get(), sizeof(MediaDataRec));
        owned.PutBack(*r);
        // The memcpy brought over addresses inside the other holder's buffers, which would dangle
        // once that holder is gone.
        r->pImageFrame = m_pVideoDataRec ? m_pVideoDataRec->baFrameBuffer : nullptr;
        r->pAudioFrame = m_pAudioDataRec ? m_pAudioDataRec->baFrameBuffer : nullptr;
    }
    if (m_pVideoDataRec && other.m_pVideoDataRec)
        memcpy(static_cast<void*>(m_pVideoDataRec.get()), other.m_pVideoDataRec.get(), sizeof(VideoDataRec));
    if (m_pAudioDataRec && other.m_pAudioDataRec)
        memcpy(static_cast<void*>(m_pAudioDataRec.get()), other.m_pAudioDataRec.get(), sizeof(AudioDataRec));
    return *this;
}

int MediaDataHolder::AllocVideoDataRec() {
    if (m_pVideoDataRec) return 1;
    if (!m_pMediaDataRec || !AllocZeroed(m_pVideoDataRec)) return 0;
    m_pMediaDataRec->hVideoEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    return 1;
}

int MediaDataHolder::AllocAudioDataRec() {
    if (!AllocZeroed(m_pAudioDataRec)) return 0;
    if (!m_pMediaDataRec) return 0;
    // Zeroed: bytes of this block are what an audio-out send would put on the wire.
    QdxHeapRecord<AudioOutDataRec> pOut(m_pMediaDataRec->pAudioOutDataRec);
    if (!AllocZeroed(pOut)) return 0;
    m_pMediaDataRec->pAudioOutDataRec = pOut.release();
    return 1;
}

int MediaDataHolder::ClearFrameTable() {
    if (!m_pMediaDataRec) return 1;
    QDX_FRAME_TABLE& t = m_pMediaDataRec->stFrameTable;
    // The event serves as a lock: the wait takes it and SetEvent gives it back. Without a handle
    // the table is emptied unlocked.
    if (t.hLock) WaitForSingleObject(t.hLock, INFINITE);
    for (BYTE*& p : t.apFrames) {
        delete[] p;
        p = nullptr;
    }
    t.dwCount0 = t.dwCount1 = t.dwCount2 = 0;
    if (t.hLock) SetEvent(t.hLock);
    return 1;
}

int SessionDataHolder::Reset() {
    MediaDataHolder::Reset();
    if (m_pDownloadRequest) memset(m_pDownloadRequest.get(), 0, sizeof(DownloadRequestRec));
    return 1;
}
int SessionDataHolder::Alloc() {
    if (!AllocBase()) return 0;
    return AllocZeroed(m_pDownloadRequest) ? 1 : 0;
}

int CgiDataHolder::Reset() {
    MediaDataHolder::Reset();
    // The size must be the constant, since sizeof of the BYTE element would clear a single byte.
    if (m_pCgiLogin) memset(m_pCgiLogin.get(), 0, QDX_CGI_EXTRA_SIZE);
    return 1;
}
int CgiDataHolder::Alloc() {
    if (!AllocBase()) return 0;
    return AllocZeroed(m_pCgiLogin, QDX_CGI_EXTRA_SIZE) ? 1 : 0;
}

int RtspDataHolder::Reset() {
    MediaDataHolder::Reset();
    if (m_pRtspExtra) memset(m_pRtspExtra.get(), 0, QDX_RTSP_EXTRA_SIZE);
    return 1;
}
int RtspDataHolder::Alloc() {
    if (!AllocBase()) return 0;
    return AllocZeroed(m_pRtspExtra, QDX_RTSP_EXTRA_SIZE) ? 1 : 0;
}
