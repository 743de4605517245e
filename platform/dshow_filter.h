// DirectShow subset: the base filter and the source filter that owns its output pins. Stands
// in for the base classes' CBaseFilter and CSource.
#pragma once

#include <vector>

#include "platform/dshow_interfaces.h"
#include "platform/dshow_thread.h"
#include "platform/dshow_unknown.h"

class CSourceStream;

// IBaseFilter over a pin list the derived class provides. Leaving the stopped state activates
// the connected pins (their streaming threads start); Stop deactivates them (the threads end).
class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const wchar_t* pName, IUnknown* pUnkOuter, CCritSec* pLock, REFCLSID clsid);
    ~CBaseFilter() override;

    // IUnknown, delegating to the owner.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    // Answers IBaseFilter, IMediaFilter, IPersist and IUnknown; E_NOINTERFACE otherwise.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT GetClassID(CLSID* pClassID) override;

    // IMediaFilter
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** ppClock) override;

    // IBaseFilter
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;

    // The pins, in the order the graph sees them.
    virtual int GetPinCount() = 0;
    virtual CSourceStream* GetPin(int n) = 0;

    CCritSec* pStateLock() { return m_pLock; }
    bool IsStopped() const { return m_State == State_Stopped; }
    REFERENCE_TIME StreamStartTime() const { return m_tStart; }

protected:
    CCritSec* m_pLock;
    FILTER_STATE m_State = State_Stopped;
    REFERENCE_TIME m_tStart = 0;
    IReferenceClock* m_pClock = nullptr;
    CLSID m_clsid;
};

// A filter of output pins only. Every CSourceStream registers itself here on construction and
// leaves on destruction; the destructor deletes any pin still registered.
class CSource : public CBaseFilter {
public:
    CSource(const wchar_t* pName, IUnknown* pUnkOuter, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CSourceStream* GetPin(int n) override;

    HRESULT AddPin(CSourceStream* pStream);     // E_OUTOFMEMORY when the array cannot grow
    HRESULT RemovePin(CSourceStream* pStream);  // S_FALSE when the pin is not registered

protected:
    CCritSec m_cStateLock;
    std::vector<CSourceStream*> m_paStreams;
};
