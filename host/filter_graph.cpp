/*
 * Owns a set of filters and the sinks joined to their output pins, and moves them together between
 * stopped and running. Filters are added first, then connected, then run; new connections are
 * refused while running. Each list holds its own references, so disconnecting leaves the sinks and
 * their recorded results in place until the graph is destroyed.
 */
#include "host/filter_graph.h"

#include <new>

// Stop has to come first, because a sink refuses to disconnect while it runs. The filters are told
// to let go of the clock before the graph gives up its own reference.
CFilterGraph::~CFilterGraph() {
    Stop();
    DisconnectAll();
    for (CSinkPin* pSink : m_apSinks) pSink->Release();
    for (IBaseFilter* pFilter : m_apFilters) {
        pFilter->SetSyncSource(nullptr);
        pFilter->Release();
    }
    if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter) {
    if (pFilter == nullptr) return E_POINTER;
    pFilter->AddRef();
    m_apFilters.push_back(pFilter);
    return S_OK;
}

std::vector<IPin*> CFilterGraph::OutputPins(IBaseFilter* pFilter) {
    std::vector<IPin*> apPins;
    IEnumPins* pEnum = nullptr;
    if (pFilter == nullptr || FAILED(pFilter->EnumPins(&pEnum))) return apPins;
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        // A pin that cannot tell its direction counts as no output and is released here; the
        // reference of a kept pin passes to the caller.
        if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) {
            apPins.push_back(pPin);
        } else {
            pPin->Release();
        }
    }
    pEnum->Release();
    return apPins;
}

HRESULT CFilterGraph::ConnectToSink(IPin* pOut, CSinkPin** ppSink, const AM_MEDIA_TYPE* pmt) {
    auto* pSink = new (std::nothrow) CSinkPin();
    if (pSink == nullptr) return E_OUTOFMEMORY;
    // A new sink starts at a count of 0, so this reference keeps it alive during the attempt. On
    // success the other overload adds two, the count goes 1, 3, then 2 after the Release below; on
    // failure that Release gives up the creator's reference.
    pSink->AddRef();
    HRESULT hr = ConnectToSink(pOut, pSink, pmt);
    if (SUCCEEDED(hr) && ppSink != nullptr) *ppSink = pSink;
    pSink->Release();
    return hr;
}

HRESULT CFilterGraph::ConnectToSink(IPin* pOut, CSinkPin* pSink, const AM_MEDIA_TYPE* pmt) {
    if (pOut == nullptr || pSink == nullptr) return E_POINTER;
    if (m_bRunning) return VFW_E_NOT_STOPPED;
    HRESULT hr = pOut->Connect(pSink, pmt);
    if (FAILED(hr)) return hr;
    // One reference for the sink list, one for the connection.
    pOut->AddRef();
    pSink->AddRef();
    pSink->AddRef();
    m_apSinks.push_back(pSink);
    m_aConnections.push_back({pOut, pSink});
    return S_OK;
}

HRESULT CFilterGraph::ConnectAll() {
    for (IBaseFilter* pFilter : m_apFilters) {
        for (IPin* pPin : OutputPins(pFilter)) {
            HRESULT hr = ConnectToSink(pPin);
            pPin->Release();
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CFilterGraph::Run(bool bClocked) {
    if (m_bRunning) return S_FALSE;
    REFERENCE_TIME tBase = 0;
    IReferenceClock* pClock = nullptr;
    if (bClocked) {
        if (m_pClock == nullptr) {
            auto* pOwn = new (std::nothrow) CSystemClock(L"graph clock", nullptr, nullptr);
            if (pOwn == nullptr) return E_OUTOFMEMORY;
            pOwn->NonDelegatingAddRef();
            m_pClock = pOwn;
        }
        pClock = m_pClock;
        // A short lead so every stream starts together.
        m_pClock->GetTime(&tBase);
        // Reference time counts in units of 100 ns, so the lead is 10 ms.
        tBase += 100000;
    }
    // Sinks run before the filters, since a sink that is not running answers Receive with S_FALSE
    // and the first samples would be lost.
    for (CSinkPin* pSink : m_apSinks) pSink->Run(pClock, tBase);
    for (IBaseFilter* pFilter : m_apFilters) pFilter->SetSyncSource(pClock);
    m_bRunning = true;
    for (IBaseFilter* pFilter : m_apFilters) {
        HRESULT hr = pFilter->Run(tBase);
        if (FAILED(hr)) {
            Stop();
            return hr;
        }
    }
    return S_OK;
}

HRESULT CFilterGraph::Stop() {
    // Sinks first: a streaming thread waiting in Receive returns and can take its stop command.
    for (CSinkPin* pSink : m_apSinks) pSink->Stop();
    HRESULT hr = S_OK;
    for (IBaseFilter* pFilter : m_apFilters) {
        HRESULT hrFilter = pFilter->Stop();
        // The first failure is the one reported, but the remaining filters are still stopped.
        if (FAILED(hrFilter) && SUCCEEDED(hr)) hr = hrFilter;
    }
    m_bRunning = false;
    return hr;
}

// Call Stop first: a running sink answers Disconnect with VFW_E_NOT_STOPPED, and that result is
// not looked at here.
void CFilterGraph::DisconnectAll() {
    for (Connection& c : m_aConnections) {
        c.pOut->Disconnect();
        c.pSink->Disconnect();
        c.pOut->Release();
        c.pSink->Release();
    }
    m_aConnections.clear();
}
