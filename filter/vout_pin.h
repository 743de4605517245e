// The output pin that shows one channel's pictures: 16 serve the playback channels, 16 the
// download channels. Offers RGB32 video of 720x576 in a VIDEOINFOHEADER; its name is "Out".
#pragma once

#include <new>

#include "filter/frame_slot.h"
#include "platform/dshow.h"
#include "platform/kernel.h"

class CQDXPB_SF;
class CJpegDecoder;

class CQDXPB_VOutPin : public CSourceStream {
public:
    static constexpr DWORD kSlots = 50;
    static constexpr LONG kImageSize = 720 * 576 * 4;  // 1,658,880 bytes

    // phr gets E_OUTOFMEMORY when the pin cannot register or make its events. The pin starts
    // locked, without ring semaphores (SetRingSize makes them).
    CQDXPB_VOutPin(HRESULT* phr, CQDXPB_SF* pOwner);
    // Frees the slots' buffers, closes the semaphores and both listen events.
    ~CQDXPB_VOutPin() override;

    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // CSourceStream
    HRESULT FillBuffer(IMediaSample* pSample) override;  // V_FillBuffer
    HRESULT GetMediaType(CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Notify(IBaseFilter*, LONG) override { return E_FAIL; }  // quality messages refused

    bool IsConstructed() const { return m_hListenLockEvent != nullptr && m_hListenUnLockEvent != nullptr; }

    // Members in the order the filter, the producers and the controls share them.
    CRITICAL_SECTION m_csFill;  // held for the whole of every fill
    BYTE m_bChannel = 0;        // 1..16; a download pin adds 100 when it reports
    CQDXPB_SF* m_pOwner;
    REFERENCE_TIME m_rtStart = 0;  // times of the last sample, from 0 for the pin's whole life
    REFERENCE_TIME m_rtStop = 0;
    volatile BYTE m_bLockRequest = 0;
    BYTE m_bDecodeOption1 = 0;
    BYTE m_bDecodeOption2 = 0;
    BYTE m_bDecodeOption3 = 0;
    BYTE m_bAudioOn = 0;
    BYTE m_bControl = 0;  // 0 play, 1 pause, 2 step, 3 remove
    BYTE m_bSpeed = 0;
    BYTE m_bDirection = 0;
    BYTE m_bPlayEndSent = 0;
    BYTE m_bStepTaken = 0;
    BYTE m_bIndexed = 0;
    volatile DWORD m_dwPosIndex = 0;
    BYTE m_bVideoOff = 0;
    volatile BYTE m_bResetRequest = 0;
    BYTE m_bOutputFormat = 1;
    volatile DWORD m_dwLastIndex = 0;
    DWORD m_dwWriteIdx = 0;
    DWORD m_dwReadIdx = 0;
    HANDLE m_hFreeSlotSema = nullptr;
    HANDLE hPullStreamSema = nullptr;
    volatile LONG m_nDrift = 0;
    volatile DWORD m_dwCurTime = 0;
    DWORD m_dwRingSize = 0;
    DWORD m_dwEndFrameNo = 0;
    DWORD m_dwEndKeyFrameNo = 0;
    QDX_FRAME_SLOT m_aSlots[kSlots] = {};
    // The decoders are made on the first frame of their codec; frames reach a pin only once
    // channels can be added, so a pin of this build never holds one.
    CJpegDecoder* m_pJpegDecoder = nullptr;
    void* m_hMpeg4Decoder = nullptr;
    void* m_hH264Decoder = nullptr;
    HANDLE m_hListenLockEvent = nullptr;    // auto reset: the streaming thread saw a lock request
    HANDLE m_hListenUnLockEvent = nullptr;  // manual reset: signalled = the ring may be consumed

private:
    HRESULT Filler(IMediaSample* pSample);
};
