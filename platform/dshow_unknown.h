// DirectShow subset: the non-delegating IUnknown of aggregatable objects, and the module-wide
// counts DllCanUnloadNow answers from (live objects, server locks, live module threads).
#pragma once

#include <atomic>

#include "platform/com.h"

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};

namespace dshow {
// Each module that links the subset has its own copy of these counts.
LONG ObjectCount();
LONG LockCount();
LONG ThreadCount();
void AddLock(LONG nDelta);
// Thread bookkeeping for CAMThread: counted from start until the thread procedure returned.
void ThreadStarted();
void ThreadEnded();
}  // namespace dshow

// Hands out pUnk as *ppv with one reference added.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

// Base of every COM object of the module. The object starts with no reference; whoever creates
// it takes the first. Without an outer unknown the object is its own owner; with one, the
// delegating IUnknown calls go to the outer object.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const wchar_t* pName, IUnknown* pUnkOuter);
    virtual ~CUnknown();

    // INonDelegatingUnknown: answers IUnknown with itself; the last release deletes the object.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The owner the delegating IUnknown calls go to.
    IUnknown* GetOwner() const { return m_pUnknown; }
    // The object's own IUnknown, which an aggregating outer object keeps.
    IUnknown* GetInner() { return &m_inner; }
    const wchar_t* Name() const { return m_pName; }

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // The non-delegating trio seen through an IUnknown table.
    struct CInner : public IUnknown {
        explicit CInner(CUnknown* pObject) : m_pObject(pObject) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pObject->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_pObject->NonDelegatingAddRef(); }
        ULONG Release() override { return m_pObject->NonDelegatingRelease(); }
        CUnknown* m_pObject;
    };

    CInner m_inner{this};
    IUnknown* m_pUnknown = nullptr;  // the outer unknown, or m_inner
    const wchar_t* m_pName = nullptr;
};
