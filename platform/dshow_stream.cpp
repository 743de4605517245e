/*
 * Connects an output pin to a downstream input pin and pushes samples into it from a worker
 * thread. Connect walks the pin's media types until the receiver takes one and an allocator is
 * settled; Active commits that allocator and starts the thread, Inactive decommits it and joins
 * the thread. The filter's state lock serialises connecting and state changes, while
 * m_cSharedState guards the pointers the streaming thread picks up. Active and Inactive wait for
 * the worker with the state lock held, so code on the streaming thread must not wait for that
 * lock.
 */
#include "platform/dshow_stream.h"

#include <cwchar>
#include <new>
#include <thread>
#include <vector>

#include "platform/dshow_enum.h"
#include "platform/dshow_sample.h"

CSourceStream::CSourceStream(const wchar_t*, HRESULT* phr, CSource* pParent, const wchar_t* pPinName)
    : m_pFilter(pParent), m_pName(pPinName) {
    HRESULT hr = m_pFilter->AddPin(this);
    m_bRegistered = SUCCEEDED(hr);
    if (phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() {
    // The streaming thread calls the derived pin's FillBuffer, so the filter must have ended it
    // before the derived part went; Close here only joins a thread that has already returned.
    Close();
    ReleaseConnection();
    if (m_bRegistered) m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CSourceStream::AddRef() {
    return m_pFilter->AddRef();
}
ULONG CSourceStream::Release() {
    return m_pFilter->Release();
}

HRESULT CSourceStream::GetMediaType(CMediaType*) {
    return E_UNEXPECTED;
}

// Serves a pin with one type: position 0 gives it, position 1 and up give VFW_S_NO_MORE_ITEMS.
// That is a success code, so loops over positions must compare with S_OK; one testing FAILED would
// not end here.
HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

// Accepts a type equal to the pin's single one. A derived pin that overrides just the indexed
// GetMediaType must override this too, or E_UNEXPECTED from the single-type version makes
// AttemptConnection turn its types down.
HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CMediaType mt;
    HRESULT hr = GetMediaType(&mt);
    if (FAILED(hr)) return hr;
    return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Notify(IBaseFilter*, LONG) {
    return S_OK;
}

// Stops at the first type that connects; pmt, when given, filters the candidates. Errors of single
// attempts are dropped, so the caller sees VFW_E_TYPE_NOT_ACCEPTED even when the allocator
// negotiation was what failed.
HRESULT CSourceStream::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (pReceivePin == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
    CMediaType mtPartial;
    if (pmt != nullptr) mtPartial = *pmt;
    for (int i = 0;; ++i) {
        CMediaType mt;
        HRESULT hr = GetMediaType(i, &mt);
        if (hr != S_OK) break;
        if (pmt != nullptr && !mtPartial.MatchesPartial(&mt)) continue;
        if (SUCCEEDED(AttemptConnection(pReceivePin, mt))) return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiver agrees first, then this side stores its references, then the allocator is settled.
// A failure after the receiver's agreement has to call its Disconnect, because Connect may go on
// to offer it another type.
HRESULT CSourceStream::AttemptConnection(IPin* pReceivePin, const CMediaType& mt) {
    if (CheckMediaType(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = pReceivePin->ReceiveConnection(this, &mt);
    if (FAILED(hr)) return hr;
    IMemInputPin* pInput = nullptr;
    hr = pReceivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
    if (FAILED(hr)) {
        pReceivePin->Disconnect();
        return hr;
    }
    {
        // Stored before DecideAllocator runs, so that the derived pin's DecideBufferSize can read
        // the agreed type through CurrentMediaType.
        CAutoLock shared(&m_cSharedState);
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        // Takes over the reference from QueryInterface, hence no AddRef here as there is for the
        // peer; ReleaseConnection gives both back.
        m_pInputPin = pInput;
        m_mt = mt;
    }
    IMemAllocator* pAlloc = nullptr;
    hr = DecideAllocator(pInput, &pAlloc);
    if (FAILED(hr)) {
        ReleaseConnection();
        pReceivePin->Disconnect();
        return hr;
    }
    CAutoLock shared(&m_cSharedState);
    m_pAllocator = pAlloc;
    return S_OK;
}

// Tries the receiver's allocator first and falls back to a CMemAllocator when there is none, or
// when sizing it or NotifyAllocator fails. On success the caller owns one reference through
// ppAlloc.
HRESULT CSourceStream::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop{};
    // A receiver may state no requirements, so the result is ignored and the zeroed prop stands;
    // alignment then goes from 0 to 1, which any address meets.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) prop.cbAlign = 1;
    IMemAllocator* pAlloc = nullptr;
    HRESULT hr = pPin->GetAllocator(&pAlloc);
    if (SUCCEEDED(hr) && pAlloc != nullptr) {
        hr = DecideBufferSize(pAlloc, &prop);
        if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(pAlloc, FALSE);
        if (SUCCEEDED(hr)) {
            *ppAlloc = pAlloc;
            return S_OK;
        }
        pAlloc->Release();
        pAlloc = nullptr;
    }
    auto* pOwn = new (std::nothrow) CMemAllocator(L"output allocator", nullptr, nullptr);
    if (pOwn == nullptr) return E_OUTOFMEMORY;
    pOwn->NonDelegatingAddRef();
    pAlloc = pOwn;
    hr = DecideBufferSize(pAlloc, &prop);
    if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(pAlloc, FALSE);
    if (FAILED(hr)) {
        pAlloc->Release();
        return hr;
    }
    *ppAlloc = pAlloc;
    return S_OK;
}

// The null checks let this run again on an unconnected pin, as happens when the destructor follows
// a Disconnect.
void CSourceStream::ReleaseConnection() {
    CAutoLock shared(&m_cSharedState);
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    FreeMediaType(m_mt);
    m_mt = CMediaType();
}

HRESULT CSourceStream::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}

// Drops this side of the connection without telling the peer, which has to be disconnected
// separately. S_FALSE means there was nothing to drop.
HRESULT CSourceStream::Disconnect() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
    if (m_Connected == nullptr) return S_FALSE;
    ReleaseConnection();
    return S_OK;
}

HRESULT CSourceStream::ConnectedTo(IPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    CAutoLock shared(&m_cSharedState);
    *ppPin = m_Connected;
    if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CSourceStream::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    CAutoLock shared(&m_cSharedState);
    if (m_Connected == nullptr) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CSourceStream::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    m_pFilter->AddRef();
    pInfo->dir = PINDIR_OUTPUT;
    std::wmemset(pInfo->achName, 0, 128);
    // Copies at most 127 characters into the 128 zeroed ones, so a 200-character name is cut but
    // still ends in a null.
    if (m_pName != nullptr) std::wcsncpy(pInfo->achName, m_pName, 127);
    return S_OK;
}

HRESULT CSourceStream::QueryDirection(PIN_DIRECTION* pDir) {
    if (pDir == nullptr) return E_POINTER;
    *pDir = PINDIR_OUTPUT;
    return S_OK;
}

HRESULT CSourceStream::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    CMediaType mt(*pmt);
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT CSourceStream::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CMediaType> aTypes;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        for (int i = 0;; ++i) {
            CMediaType mt;
            if (GetMediaType(i, &mt) != S_OK) break;
            aTypes.push_back(mt);
        }
    }
    auto* pEnum = new (std::nothrow) CEnumMediaTypes(this, std::move(aTypes));
    if (pEnum == nullptr) return E_OUTOFMEMORY;
    pEnum->AddRef();
    *ppEnum = pEnum;
    return S_OK;
}

// Commits before starting the thread, because the loop asks for a buffer right away. CMD_INIT
// brings back the result of OnThreadCreate; CMD_PAUSE is answered before the loop begins, so this
// does not wait for the first sample.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_Connected == nullptr) return S_OK;
    if (ThreadExists()) return S_FALSE;
    HRESULT hr = m_pAllocator != nullptr ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR;
    if (FAILED(hr)) return hr;
    if (!Create()) {
        m_pAllocator->Decommit();
        return E_FAIL;
    }
    hr = static_cast<HRESULT>(CallWorker(CMD_INIT));
    if (FAILED(hr)) {
        // OnThreadCreate failed and the thread has returned.
        Close();
        m_pAllocator->Decommit();
        return hr;
    }
    return static_cast<HRESULT>(CallWorker(CMD_PAUSE));
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pAllocator != nullptr) m_pAllocator->Decommit();  // frees a thread blocked in GetBuffer
    if (ThreadExists()) {
        // Both commands are needed: DoBufferProcessingLoop answers CMD_EXIT with E_UNEXPECTED and
        // goes on, so CMD_STOP must end it before CMD_EXIT can end ThreadProc. If the loop has
        // already ended by itself, ThreadProc answers the stop.
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        Close();
    }
    return S_OK;
}

// The streaming thread already runs its loop since the pause; running changes nothing for a
// source pin (a sink that blocks while paused would otherwise hold the run command up).
HRESULT CSourceStream::Run(REFERENCE_TIME) {
    return S_OK;
}

// Takes a reference under the shared lock but calls GetBuffer outside it. GetBuffer can block
// while the samples are lent out, and the lock would stall ConnectedTo for that long. Deliver and
// DeliverEndOfStream follow the same pattern.
HRESULT CSourceStream::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                                         DWORD dwFlags) {
    if (ppSample == nullptr) return E_POINTER;
    *ppSample = nullptr;
    IMemAllocator* pAlloc = nullptr;
    {
        CAutoLock shared(&m_cSharedState);
        pAlloc = m_pAllocator;
        if (pAlloc == nullptr) return VFW_E_NO_ALLOCATOR;
        pAlloc->AddRef();
    }
    HRESULT hr = pAlloc->GetBuffer(ppSample, pStart, pEnd, dwFlags);
    pAlloc->Release();
    return hr;
}

HRESULT CSourceStream::Deliver(IMediaSample* pSample) {
    IMemInputPin* pInput = nullptr;
    {
        CAutoLock shared(&m_cSharedState);
        pInput = m_pInputPin;
        if (pInput == nullptr) return VFW_E_NOT_CONNECTED;
        pInput->AddRef();
    }
    HRESULT hr = pInput->Receive(pSample);
    pInput->Release();
    return hr;
}

HRESULT CSourceStream::DeliverEndOfStream() {
    IPin* pPeer = nullptr;
    {
        CAutoLock shared(&m_cSharedState);
        pPeer = m_Connected;
        if (pPeer == nullptr) return VFW_E_NOT_CONNECTED;
        pPeer->AddRef();
    }
    HRESULT hr = pPeer->EndOfStream();
    pPeer->Release();
    return hr;
}

DWORD CSourceStream::ThreadProc() {
    DWORD dwCommand;
    do {
        dwCommand = GetRequest();
        if (dwCommand != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (dwCommand != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        // Cleanup comes before the reply, so it is finished when Active sees the failure.
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    do {
        dwCommand = GetRequest();
        switch (dwCommand) {
            case CMD_EXIT:
            case CMD_STOP: Reply(S_OK); break;
            case CMD_RUN:
            case CMD_PAUSE:
                // Replies first, since the caller holds the state lock until answered and the loop
                // may run for the whole stream.
                Reply(S_OK);
                DoBufferProcessingLoop();
                break;
            default: Reply(static_cast<DWORD>(E_NOTIMPL)); break;
        }
    } while (dwCommand != CMD_EXIT);

    OnThreadDestroy();
    return 0;
}

// Looks for a request before each sample, so a stop takes effect between samples. Run and pause
// are answered and the loop goes on; CMD_STOP ends it with S_FALSE. The early returns take no
// request, so the next one reaches ThreadProc, where run or pause starts the loop again.
HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    DWORD dwCommand;
    do {
        while (!CheckRequest(&dwCommand)) {
            IMediaSample* pSample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: a stop request is on its way.
                std::this_thread::yield();
                continue;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                hr = Deliver(pSample);
                // Without this release the sample would stay lent out: with three buffers, the
                // fourth GetBuffer would block.
                pSample->Release();
                // A peer that refuses more data ends this run; the next command restarts it.
                if (hr != S_OK) return S_OK;
            } else if (hr == S_FALSE) {
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                pSample->Release();
                DeliverEndOfStream();
                return hr;
            }
        }
        // CheckRequest took the request, so it is answered here, stop included.
        if (dwCommand == CMD_RUN || dwCommand == CMD_PAUSE || dwCommand == CMD_STOP) {
            Reply(S_OK);
        } else {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (dwCommand != CMD_STOP);
    return S_FALSE;
}
