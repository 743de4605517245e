/*
 * Backs aggregatable COM objects with a reference count of their own and keeps three module-wide
 * atomic counts. Constructing and destroying a CUnknown moves the object count; AddLock,
 * ThreadStarted and ThreadEnded move the other two, so a start needs its matching end. A query for
 * IUnknown yields m_inner, whose calls come back to the non-delegating methods here.
 */
#include "platform/dshow_unknown.h"

namespace {
std::atomic<LONG> g_cActiveObjects{0};
std::atomic<LONG> g_cActiveLocks{0};
std::atomic<LONG> g_cActiveThreads{0};
}  // namespace

namespace dshow {
LONG ObjectCount() {
    return g_cActiveObjects.load();
}
LONG LockCount() {
    return g_cActiveLocks.load();
}
LONG ThreadCount() {
    return g_cActiveThreads.load();
}
void AddLock(LONG nDelta) {
    g_cActiveLocks.fetch_add(nDelta);
}
void ThreadStarted() {
    g_cActiveThreads.fetch_add(1);
}
void ThreadEnded() {
    g_cActiveThreads.fetch_sub(1);
}
}  // namespace dshow

HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const wchar_t* pName, IUnknown* pUnkOuter)
    : m_pUnknown(pUnkOuter != nullptr ? pUnkOuter : &m_inner), m_pName(pName) {
    g_cActiveObjects.fetch_add(1);
}

CUnknown::~CUnknown() {
    g_cActiveObjects.fetch_sub(1);
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    LONG cRef = m_cRef.fetch_sub(1) - 1;
    if (cRef == 0) {
        // Guards against a re-entrant release from the destructor deleting twice.
        m_cRef.store(1);
        // With the count at 1, an AddRef and Release pair inside the destructor runs 1, 2, 1 and
        // does not reach 0 again.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef > 0 ? cRef : 1);
}
