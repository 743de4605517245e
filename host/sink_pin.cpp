/*
 * Plays the receiving end of a pin connection and keeps a record of what arrives. The output pin
 * connects through ReceiveConnection and hands over its allocator, then its streaming thread calls
 * Receive, which copies the sample's properties, waits as blocking mode and clock demand, and
 * records. One mutex guards the connection, run state and results; one condition variable wakes
 * both a waiting Receive and callers of WaitForSamples. Samples are taken only between Run and
 * Stop, and results add up over several runs.
 */
#include "host/sink_pin.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

CSinkPin::CSinkPin() = default;

CSinkPin::~CSinkPin() {
    if (m_pAllocator != nullptr) m_pAllocator->Release();
    if (m_pConnected != nullptr) m_pConnected->Release();
    if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT CSinkPin::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The three bases each bring an IUnknown, so the one inside IPin is handed out every time: COM
    // identity needs the same pointer for each IUnknown query.
    if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    if (riid == IID_IPinConnection) return GetInterface(static_cast<IPinConnection*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CSinkPin::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CSinkPin::Release() {
    // The new count is kept in a local because members can no longer be read once the object has
    // deleted itself.
    LONG cRef = m_cRef.fetch_sub(1) - 1;
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

// The sink is the receiving side; a connection starts at the output pin, which calls
// ReceiveConnection.
HRESULT CSinkPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}

HRESULT CSinkPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pConnected != nullptr) return VFW_E_ALREADY_CONNECTED;
    CMediaType mt(*pmt);
    // The callback runs with m_lock held, so it must not call sink methods that take the lock.
    // Nothing has been changed yet, so a refusal leaves the sink unconnected.
    if (m_fnAccept && !m_fnAccept(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    m_pConnected = pConnector;
    m_pConnected->AddRef();
    m_mt = mt;
    return S_OK;
}

HRESULT CSinkPin::Disconnect() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bRunning) return VFW_E_NOT_STOPPED;
    if (m_pConnected == nullptr) return S_FALSE;
    m_pConnected->Release();
    m_pConnected = nullptr;
    // The allocator belongs to the connection and goes with it; the next output pin brings its own
    // through NotifyAllocator.
    if (m_pAllocator != nullptr) m_pAllocator->Release();
    m_pAllocator = nullptr;
    m_mt = CMediaType();
    return S_OK;
}

HRESULT CSinkPin::ConnectedTo(IPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *ppPin = m_pConnected;
    if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
    m_pConnected->AddRef();
    return S_OK;
}

HRESULT CSinkPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller gets a copy with its own format block and has to free it.
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CSinkPin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    pInfo->pFilter = nullptr;
    pInfo->dir = PINDIR_INPUT;
    // Zeroing all 128 characters and copying at most 127 keeps the name terminated.
    std::wmemset(pInfo->achName, 0, 128);
    std::wcsncpy(pInfo->achName, L"Sink", 127);
    return S_OK;
}

HRESULT CSinkPin::QueryDirection(PIN_DIRECTION* pDir) {
    if (pDir == nullptr) return E_POINTER;
    *pDir = PINDIR_INPUT;
    return S_OK;
}

HRESULT CSinkPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    return pmt == nullptr ? E_POINTER : m_hrQueryAccept;
}

HRESULT CSinkPin::DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) {
    return pmt == nullptr ? E_POINTER : m_hrDynamicQueryAccept;
}

HRESULT CSinkPin::EnumMediaTypes(IEnumMediaTypes**) {
    return E_NOTIMPL;
}

HRESULT CSinkPin::EndOfStream() {
    m_nEndOfStream.fetch_add(1);
    m_cv.notify_all();
    return S_OK;
}

HRESULT CSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) return E_POINTER;
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

HRESULT CSinkPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL) {
    if (pAllocator == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    // The new reference is taken before the old one is dropped, so being notified of the same
    // allocator twice cannot free it in between.
    pAllocator->AddRef();
    if (m_pAllocator != nullptr) m_pAllocator->Release();
    m_pAllocator = pAllocator;
    return S_OK;
}

HRESULT CSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) return E_POINTER;
    *pProps = ALLOCATOR_PROPERTIES{1, 0, 1, 0};
    return S_OK;
}

HRESULT CSinkPin::Receive(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    RecordedSample rec;
    rec.lLength = pSample->GetActualDataLength();
    // Only S_OK counts as timed. A sample with a start but no stop time gives another success code
    // and is recorded as having no time, so it is not held for the clock either.
    rec.bHasTime = pSample->GetTime(&rec.tStart, &rec.tEnd) == S_OK;
    rec.bSyncPoint = pSample->IsSyncPoint() == S_OK;
    rec.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
    rec.bPreroll = pSample->IsPreroll() == S_OK;
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
        // The optional takes its own copy, so the type allocated by GetMediaType can be freed
        // right away.
        rec.mtAttached.emplace(*pmt);
        DeleteMediaType(pmt);
    }
    BYTE* pData = nullptr;
    if (pSample->GetPointer(&pData) == S_OK && rec.lLength > 0) {
        // With the default of 64, a sample of 2048 bytes keeps its first 64 while lLength still
        // says 2048. The check for a positive length comes before the cast, which would turn a
        // negative one into a huge size.
        size_t cb = std::min(static_cast<size_t>(rec.lLength), m_cbKeep);
        rec.abBytes.assign(pData, pData + cb);
    }

    std::unique_lock<std::mutex> guard(m_lock);
    // The wait gives up the lock, so SetBlocking and Stop can get in and change the flags it
    // tests.
    m_cv.wait(guard, [this] { return !m_bRunning || !m_bBlocking; });
    if (!m_bRunning) return S_FALSE;
    if (m_pClock != nullptr && rec.bHasTime) {
        // Present at the sample's start on the graph's clock, waking early on Stop.
        for (;;) {
            REFERENCE_TIME tNow = 0;
            m_pClock->GetTime(&tNow);
            REFERENCE_TIME tDue = m_tBase + rec.tStart;
            if (tNow >= tDue || !m_bRunning) break;
            // Reference time is in 100 ns units, hence the division by 10: 25,000 units to go wait
            // 2,501 microseconds. The added 1 keeps a rest below 10 units from becoming a wait of
            // zero. Other notifications also wake the thread, so the loop reads the clock again
            // each time.
            m_cv.wait_for(guard, std::chrono::microseconds((tDue - tNow) / 10 + 1));
        }
        if (!m_bRunning) return S_FALSE;
    }
    // A sample over the limit still raises m_nReceived, which SampleCount and WaitForSamples go
    // by.
    if (m_aSamples.size() < m_nMaxRecorded) m_aSamples.push_back(std::move(rec));
    ++m_nReceived;
    m_cv.notify_all();
    return S_OK;
}

bool CSinkPin::WaitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_cv.wait_until(guard, due, [this] { return !m_bRunning; });
    return m_bRunning;
}

void CSinkPin::SetAcceptConnection(std::function<bool(const CMediaType&)> fnAccept) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnAccept = std::move(fnAccept);
}

void CSinkPin::SetBlocking(bool bBlock) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bBlocking = bBlock;
    }
    m_cv.notify_all();
}

void CSinkPin::Run(IReferenceClock* pClock, REFERENCE_TIME tBase) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Adding the new reference before releasing the old keeps the clock alive when a second run
    // passes the same one.
    if (pClock != nullptr) pClock->AddRef();
    if (m_pClock != nullptr) m_pClock->Release();
    m_pClock = pClock;
    m_tBase = tBase;
    m_bRunning = true;
}

void CSinkPin::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Changed under the lock so that a waiter cannot test the flag, miss the change and then
        // sleep through the notification.
        m_bRunning = false;
    }
    m_cv.notify_all();
}

std::vector<RecordedSample> CSinkPin::Samples() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aSamples;
}

size_t CSinkPin::SampleCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nReceived;
}

// nCount is a total since the sink was created: with 3 samples already received, waiting for 5
// needs two more.
bool CSinkPin::WaitForSamples(size_t nCount, DWORD dwTimeoutMs) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_cv.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs), [&] { return m_nReceived >= nCount; });
}
