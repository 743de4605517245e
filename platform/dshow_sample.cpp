/*
 * Lends a fixed pool of media samples to streaming code and takes them back when their last
 * reference is dropped. SetProperties sets the buffer count and sizes, Commit builds the pool and
 * opens it, GetBuffer lends a sample or waits for one, and Decommit closes it and wakes the
 * waiters. A sample's final Release resets it and hands it to ReleaseBuffer instead of deleting
 * it. One mutex guards the pool, its properties and the count of lent samples.
 */
#include "platform/dshow_sample.h"

#include <new>

// The sample only borrows pBuffer; the allocator owns the memory and must outlive the sample.
CMediaSample::CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG cbBuffer)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(cbBuffer) {}

CMediaSample::~CMediaSample() = default;

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CMediaSample::Release() {
    LONG cRef = m_cRef.fetch_sub(1) - 1;
    if (cRef == 0) {
        // The reset comes before the return because another thread may be lent this sample as soon
        // as it is on the free list. For the same reason the result is taken from the local cRef
        // and no member is read afterwards.
        ResetProperties();
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(cRef);
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

// A sample with a start but no end reports an end one unit later: a start of 400000 gives 400001.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) {
    if (pStart == nullptr || pEnd == nullptr) return E_POINTER;
    if (!m_bTimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pStart = m_tStart;
    *pEnd = m_bStopValid ? m_tEnd : m_tStart + 1;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) {
    if (pStart == nullptr) {
        m_bTimeValid = m_bStopValid = false;
        return S_OK;
    }
    m_bTimeValid = true;
    m_tStart = *pStart;
    m_bStopValid = pEnd != nullptr;
    if (pEnd != nullptr) m_tEnd = *pEnd;
    return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    m_bSyncPoint = bIsSyncPoint != FALSE;
    return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
    m_bPreroll = bIsPreroll != FALSE;
    return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    m_bDiscontinuity = bDiscontinuity != FALSE;
    return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG lLen) {
    // Both 0 and exactly m_cbBuffer are valid lengths.
    if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) return E_POINTER;
    if (!m_pMediaType) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType.get());
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (pMediaType == nullptr) {
        m_pMediaType.reset();
        return S_OK;
    }
    auto pCopy = std::unique_ptr<CMediaType>(new (std::nothrow) CMediaType(*pMediaType));
    // CMediaType's constructor cannot report a failed format copy, so it is recognised by a source
    // with a format length and a copy without a block. The previously attached type stays in place
    // then.
    if (!pCopy || (pMediaType->cbFormat != 0 && pCopy->pbFormat == nullptr)) return E_OUTOFMEMORY;
    m_pMediaType = std::move(pCopy);
    return S_OK;
}

void CMediaSample::ResetProperties() {
    m_lActual = 0;
    m_bTimeValid = m_bStopValid = false;
    m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
    m_pMediaType.reset();
}

CMemAllocator::CMemAllocator(const wchar_t* pName, IUnknown* pUnkOuter, HRESULT* phr) : CUnknown(pName, pUnkOuter) {
    if (phr != nullptr) *phr = S_OK;
}

CMemAllocator::~CMemAllocator() {
    // Closing the pool before freeing it makes threads blocked in GetBuffer return
    // VFW_E_NOT_COMMITTED.
    Decommit();
    FreeSamples();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_CONNECTED;
    // Samples can still be out after Decommit, and they point into the present buffers, so the
    // properties stay fixed until all have come back.
    if (m_cLent != 0) return VFW_E_WRONG_STATE;
    if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    m_props = *pRequest;
    if (m_props.cbAlign <= 0) m_props.cbAlign = 1;
    // Nothing is allocated here; the flag makes the next Commit rebuild the pool.
    m_bChanged = true;
    *pActual = m_props;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *pProps = m_props;
    return S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_props.cBuffers <= 0) return VFW_E_NO_ALLOCATOR;
    // An unchanged pool is reused, so a Decommit and Commit pair costs no allocation and may
    // happen while samples are still lent.
    if (m_bChanged || m_apSamples.empty()) {
        if (m_cLent != 0) return VFW_E_WRONG_STATE;
        // Cleared from dependents to owners: the free list points to samples, and samples point
        // into buffers.
        m_apFree.clear();
        m_apSamples.clear();
        m_apBuffers.clear();
        for (LONG i = 0; i < m_props.cBuffers; ++i) {
            // Not cleared: a sample is filled before it is delivered, and a video pin's 32 buffers
            // of 1.6 MB would cost their pages at every start for nothing.
            std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[m_props.cbBuffer + m_props.cbPrefix]);
            if (!pBuffer) return E_OUTOFMEMORY;
            // The sample starts after the prefix: with cbPrefix 16 and cbBuffer 1000 the block has
            // 1016 bytes, and the sample sees the 1000 from offset 16.
            std::unique_ptr<CMediaSample> pSample(
                new (std::nothrow) CMediaSample(this, pBuffer.get() + m_props.cbPrefix, m_props.cbBuffer));
            if (!pSample) return E_OUTOFMEMORY;
            m_apFree.push_back(pSample.get());
            m_apSamples.push_back(std::move(pSample));
            m_apBuffers.push_back(std::move(pBuffer));
        }
        m_bChanged = false;
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the flag changes. The samples and buffers are kept for the next Commit, and lent
        // samples may come back at any later time.
        m_bCommitted = false;
    }
    m_cvFree.notify_all();
    return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate is tested under the lock, so a wake-up without a free sample just waits again.
    m_cvFree.wait(guard, [this] { return !m_bCommitted || !m_apFree.empty(); });
    // A closed pool refuses even when samples are free.
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    CMediaSample* pSample = m_apFree.back();
    m_apFree.pop_back();
    ++m_cLent;
    guard.unlock();
    // A lent sample keeps its allocator alive until it comes back.
    AddRef();
    // Raises the sample's count from 0 to 1; this is the reference the caller gives up to return
    // the sample.
    pSample->AddRef();
    *ppBuffer = pSample;
    return S_OK;
}

// Reached through the sample's final Release, once for each loan. Calling it directly would put a
// sample on the free list while references to it remain.
HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_apFree.push_back(static_cast<CMediaSample*>(pBuffer));
        --m_cLent;
    }
    m_cvFree.notify_one();
    // Gives back the reference GetBuffer took for this loan. It may destroy the allocator, so it
    // comes after the lock is released and the waiter is notified, and no member is used after it.
    Release();
    return S_OK;
}

void CMemAllocator::FreeSamples() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_apFree.clear();
    m_apSamples.clear();
    m_apBuffers.clear();
}
