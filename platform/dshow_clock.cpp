/*
 * Implements a reference clock that reports steady time relative to its own creation, so changes
 * to the wall clock do not move it.
 */
#include "platform/dshow_clock.h"

#include <chrono>

namespace {
LONGLONG NowIn100ns() {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    // Truncates to whole units: 1999 ns become 19.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}
}  // namespace

CSystemClock::CSystemClock(const wchar_t* pName, IUnknown* pUnkOuter, HRESULT* phr)
    : CUnknown(pName, pUnkOuter), m_llOrigin(NowIn100ns()) {
    if (phr != nullptr) *phr = S_OK;
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The cast selects the IReferenceClock base of this object; other identifiers go to CUnknown.
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* pTime) {
    if (pTime == nullptr) return E_POINTER;
    *pTime = NowIn100ns() - m_llOrigin;
    return S_OK;
}
