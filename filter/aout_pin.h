// The filter's one audio output pin, shared by the channels: offers PCM at 8,000 Hz, mono,
// 8 bits in a WAVEFORMATEX; its name is "Out".
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "codec/audio_g726.h"
#include "filter/frame_ring.h"
#include "filter/pin_owner.h"
#include "platform/dshow.h"
#include "platform/kernel.h"

class CQDXPB_VOutPin;

class CQDXPB_AOutPin : public CSourceStream {
public:
    static constexpr DWORD kSlots = 10;
    static constexpr LONG kSampleSize = 8192;
    static constexpr LONG kFillerLength = 2048;
    // How far the recorders write their sound ahead of the pictures it belongs to.
    static constexpr LONG kAdpcmLeadMs = 1650;
    static constexpr LONG kAudioLeadMs = 200;
    static constexpr LONG kDriftLimitMs = 50;  // drift tolerated before a nudge
    static constexpr LONG kDriftStepMs = 50;   // each nudge of the next video interval

    // phr gets E_OUTOFMEMORY when the pin cannot register or make its events and semaphores.
    // The pin starts locked, with its ring semaphores (9 of 9 free, 0 of 9 filled).
    CQDXPB_AOutPin(HRESULT* phr, CSource* pFilter, IPinOwner* pOwner);
    // Frees the slots' buffers, closes both semaphores and the three events.
    ~CQDXPB_AOutPin() override;

    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // CSourceStream
    HRESULT FillBuffer(IMediaSample* pSample) override;  // A_FillBuffer
    HRESULT GetMediaType(CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Notify(IBaseFilter*, LONG) override { return E_FAIL; }  // quality messages refused

    // Conversion: the slot's frame into its pOutBuf, cbOut bytes at most; sets dwOutLen, never
    // above cbOut. Returns 1. Waits for the callback guard once converted, so it never
    // completes while a video pin is inside the host's frame callback.
    virtual int QDX_GetRawAudio(QDX_FRAME_SLOT* pSlot, DWORD cbOut);

    // Callback guard, for the video pins around the host's FrameCallback: Enter returns 1 with
    // the guard taken, 0 when the wait failed (then the callback runs unguarded, without Leave).
    int EnterCallbackGuard();
    int LeaveCallbackGuard();

    // The channel whose sound the pin plays from now on, a download channel (reported as 100 +
    // bChannel) or a playback one: both kinds number their channels 1..16, so the kind is kept
    // beside the number, and a control of one kind never silences or resets the other's sound.
    void FollowChannel(BYTE bChannel, bool bDownload);
    bool Follows(BYTE bChannel, bool bDownload) const {
        return m_bChannel.load() == bChannel && (m_bDownloadChannel.load() == 1) == bDownload;
    }

    // The video pin that sound of bChannel follows for a frame with the given download mark: the
    // playback or download pin of that channel; null for no channel (0) or one out of range.
    CQDXPB_VOutPin* FollowedPin(BYTE bChannel, BYTE bDownloadMark) const;

    bool IsConstructed() const { return m_ring.IsConstructed() && m_hCallbackGuard != nullptr; }

    // Members in the order the filter, the producers and the controls share them.
    CRITICAL_SECTION m_csFill;  // held for the whole of every fill
    // The channel whose audio the pin plays; 0 until one takes it. The controls switch it from the
    // host's threads while the streaming thread reads it.
    std::atomic<BYTE> m_bChannel{0};
    std::atomic<BYTE> m_bDownloadChannel{0};  // 1: m_bChannel names download channel 100 + m_bChannel
    IPinOwner* m_pOwner;
    CMediaType m_mtCurrent;             // the type announced last
    HANDLE m_hCallbackGuard = nullptr;  // auto reset, signalled: frame callbacks vs conversion
    CG726Decoder m_G726;                // codec-9 state: set when the pin is built, never reset
    // The ring of 10 slots, its semaphores made with the pin (9 of 9 free, 0 of 9 filled); locked
    // until a channel with sound unlocks it.
    CFrameRingOf<kSlots> m_ring{true, kRingTexts, m_bChannel};
    // Download mark of the frame taken last: which video pin is followed before the next slot
    // is ours to read (the producer may still be writing it). Streaming thread only.
    BYTE m_bFollowDownload = 0;
    // m_bChannel as read after the last unlock: the controls write m_bChannel from the host's
    // threads, so the streaming thread reads it only where the unlock orders the write first.
    BYTE m_bFollowChannel = 0;

private:
    static constexpr RingTexts kRingTexts = {"A", nullptr, "QDXPB CH%d: A_FillBuffer is locked and responded ok. \n",
                                             "QDXPB CH%d: CQDXPB_AOutPin, get m_hCloseEvent. \n",
                                             "???#%d QDXPB CH%d: CQDXPB_AOutPin, Wait m_hListenLockEvent error. \n"};

    // The frame taken from the ring: drift, conversion, format and play end.
    void UseFrame(IMediaSample* pSample, BYTE* pBuffer, LONG cbBuffer, QDX_FRAME_SLOT& stSlot);
    HRESULT FillLocked(IMediaSample* pSample);
    HRESULT Filler(IMediaSample* pSample);
    // Nudges the followed pin's next interval towards this local frame's time.
    void CorrectDrift(const QDX_FRAME_SLOT& stSlot, CQDXPB_VOutPin* pVideo);
    // Writes the wave format the codec needs into m_mtCurrent; true when it changed.
    bool FollowCodec(BYTE bCodec);
    // Attaches m_mtCurrent to the sample when the connected peer takes it.
    void AnnounceFormat(IMediaSample* pSample);
    void CheckPlayEnd(const QDX_FRAME_SLOT& stSlot, CQDXPB_VOutPin* pVideo);
    // Silence in the format announced last: 0x80 in 8-bit unsigned PCM, 0 in 16-bit.
    BYTE SilenceByte() const;
};
