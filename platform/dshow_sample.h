// DirectShow subset: media samples and the memory allocator that lends them out. Stands in for
// the base classes' CMediaSample and CMemAllocator.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow_interfaces.h"
#include "platform/dshow_mediatype.h"
#include "platform/dshow_unknown.h"

class CMemAllocator;

// One buffer of the allocator. A sample handed out by GetBuffer holds a reference; the last
// release returns it to its allocator (and clears its properties for the next user).
class CMediaSample : public IMediaSample {
public:
    CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG cbBuffer);
    ~CMediaSample();

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IMediaSample
    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override { return m_cbBuffer; }
    HRESULT GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override;
    HRESULT SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override;
    HRESULT IsSyncPoint() override { return m_bSyncPoint ? S_OK : S_FALSE; }
    HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT IsPreroll() override { return m_bPreroll ? S_OK : S_FALSE; }
    HRESULT SetPreroll(BOOL bIsPreroll) override;
    LONG GetActualDataLength() override { return m_lActual; }
    HRESULT SetActualDataLength(LONG lLen) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT IsDiscontinuity() override { return m_bDiscontinuity ? S_OK : S_FALSE; }
    HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;

    // Back to a fresh sample's state: no times, flags off, no type, length 0.
    void ResetProperties();

private:
    CMemAllocator* m_pAllocator;
    BYTE* m_pBuffer;
    LONG m_cbBuffer;
    std::atomic<LONG> m_cRef{0};
    LONG m_lActual = 0;
    bool m_bTimeValid = false;
    bool m_bStopValid = false;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tEnd = 0;
    bool m_bSyncPoint = false;
    bool m_bPreroll = false;
    bool m_bDiscontinuity = false;
    std::unique_ptr<CMediaType> m_pMediaType;
};

// Owns a fixed set of samples of one size. GetBuffer blocks while all are lent out; Decommit
// wakes such waiters with VFW_E_NOT_COMMITTED. Samples still lent out when the allocator
// drops to its last reference keep it alive until they come back.
class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(const wchar_t* pName, IUnknown* pUnkOuter, HRESULT* phr);
    ~CMemAllocator() override;

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd, DWORD dwFlags) override;
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

private:
    void FreeSamples();

    std::mutex m_lock;
    std::condition_variable m_cvFree;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_bCommitted = false;
    bool m_bChanged = false;
    LONG m_cLent = 0;
    std::vector<std::unique_ptr<CMediaSample>> m_apSamples;
    std::vector<CMediaSample*> m_apFree;
    std::vector<std::unique_ptr<BYTE[]>> m_apBuffers;
};
