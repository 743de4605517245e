/*
 * Moves a filter between its stopped, paused and running states and passes each change on to its
 * pins. The base class reaches the pins through the virtual GetPinCount and GetPin; the source
 * class supplies them from an array that pins join through AddPin and leave through RemovePin. In
 * a source filter, state changes, clock changes and the pin array share one lock, which is taken
 * again inside calls that already hold it, so it must be re-entrant.
 */
#include "platform/dshow_filter.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "platform/dshow_enum.h"
#include "platform/dshow_stream.h"

CBaseFilter::CBaseFilter(const wchar_t* pName, IUnknown* pUnkOuter, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnkOuter), m_pLock(pLock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() {
    if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = m_clsid;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        // Pins are stopped whether connected or not, and a failure does not end the loop. The
        // first error is kept and returned once the state has become stopped.
        for (int i = 0; i < GetPinCount(); ++i) {
            CSourceStream* pPin = GetPin(i);
            if (pPin == nullptr) continue;
            HRESULT hrPin = pPin->Inactive();
            if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
        }
    }
    m_State = State_Stopped;
    return hr;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are started only when leaving the stopped state; pausing a running filter changes
    // m_State alone.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CSourceStream* pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) continue;
            HRESULT hr = pPin->Active();
            if (FAILED(hr)) {
                // Leave no pin half-started behind a failed transition.
                for (int j = 0; j < i; ++j) {
                    // If pin 2 fails, pins 0 and 1 get Inactive and m_State is still
                    // State_Stopped, so a later Pause starts again from pin 0.
                    if (GetPin(j) != nullptr) GetPin(j)->Inactive();
                }
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        // Pins must be active before they run, so a stopped filter passes through Pause first.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Stored before the pins run, so StreamStartTime already gives the new value to them.
    m_tStart = tStart;
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CSourceStream* pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) continue;
            HRESULT hr = pPin->Run(tStart);
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* pState) {
    if (pState == nullptr) return E_POINTER;
    *pState = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // Taking the new reference first keeps the clock alive when pClock is the one already held.
    if (pClock != nullptr) pClock->AddRef();
    if (m_pClock != nullptr) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** ppClock) {
    if (ppClock == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppClock = m_pClock;
    if (m_pClock != nullptr) m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<IPin*> apPins;
    {
        CAutoLock lock(m_pLock);
        for (int i = 0; i < GetPinCount(); ++i) {
            if (GetPin(i) != nullptr) apPins.push_back(GetPin(i));
        }
    }
    auto* pEnum = new (std::nothrow) CEnumPins(static_cast<IBaseFilter*>(this), std::move(apPins));
    if (pEnum == nullptr) return E_OUTOFMEMORY;
    pEnum->AddRef();
    *ppEnum = pEnum;
    return S_OK;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    std::wmemset(pInfo->achName, 0, 128);
    // Copying at most 127 characters into the zeroed array leaves achName[127] as the terminator:
    // a 200-character name is cut to 127.
    if (Name() != nullptr) std::wcsncpy(pInfo->achName, Name(), 127);
    return S_OK;
}

// The base receives the address of m_cStateLock before that member is constructed, so the base
// constructor may store the pointer but must not lock it.
CSource::CSource(const wchar_t* pName, IUnknown* pUnkOuter, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnkOuter, &m_cStateLock, clsid) {
    if (phr != nullptr) *phr = S_OK;
}

CSource::~CSource() {
    // Each pin's destructor takes itself out of the array.
    while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CSourceStream* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    try {
        m_paStreams.push_back(pStream);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Erasing keeps the order of the rest but shifts later pins down: with index 0 of three removed,
// old pins 1 and 2 are found at 0 and 1.
HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    return S_OK;
}
