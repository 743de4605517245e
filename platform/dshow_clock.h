// DirectShow subset: the system reference clock a graph runs its filters against.
#pragma once

#include "platform/dshow_interfaces.h"
#include "platform/dshow_unknown.h"

// Monotonic time in 100 ns units since the clock was made.
class CSystemClock : public CUnknown, public IReferenceClock {
public:
    CSystemClock(const wchar_t* pName, IUnknown* pUnkOuter, HRESULT* phr);

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetTime(REFERENCE_TIME* pTime) override;

private:
    LONGLONG m_llOrigin;
};
