// The filter's one audio output pin, shared by the channels: offers PCM at 8,000 Hz, mono,
// 8 bits in a WAVEFORMATEX; its name is "Out".
#pragma once

#include <new>

#include "filter/frame_slot.h"
#include "platform/dshow.h"
#include "platform/kernel.h"

class CQDXPB_SF;

class CQDXPB_AOutPin : public CSourceStream {
public:
    static constexpr DWORD kSlots = 10;
    static constexpr LONG kSampleSize = 8192;
    static constexpr LONG kFillerLength = 2048;

    // phr gets E_OUTOFMEMORY when the pin cannot register or make its events and semaphores.
    // The pin starts locked, with its ring semaphores (9 of 9 free, 0 of 9 filled).
    CQDXPB_AOutPin(HRESULT* phr, CQDXPB_SF* pOwner);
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

    bool IsConstructed() const {
        return m_hListenLockEvent != nullptr && m_hListenUnLockEvent != nullptr &&
               m_hCallbackGuard != nullptr && m_hFreeSlotSema != nullptr && hPullStreamSema != nullptr;
    }

    // Members in the order the filter, the producers and the controls share them.
    CRITICAL_SECTION m_csFill;  // held for the whole of every fill
    BYTE m_bChannel = 0;        // the channel whose audio the pin plays; 0 until one takes it
    CQDXPB_SF* m_pOwner;
    HANDLE m_hListenLockEvent = nullptr;    // auto reset: the streaming thread saw a lock request
    HANDLE m_hListenUnLockEvent = nullptr;  // manual reset: signalled = the ring may be consumed
    CMediaType m_mtCurrent;                 // the type announced last
    HANDLE m_hCallbackGuard = nullptr;      // auto reset, signalled: frame callbacks vs conversion
    volatile BYTE m_bLockRequest = 0;
    volatile BYTE m_bResetRequest = 0;
    DWORD m_dwWriteIdx = 0;
    DWORD m_dwReadIdx = 0;
    HANDLE m_hFreeSlotSema = nullptr;
    HANDLE hPullStreamSema = nullptr;
    QDX_FRAME_SLOT m_aSlots[kSlots] = {};

private:
    HRESULT Filler(IMediaSample* pSample);
};
