/*
 * Turns a module's template table into COM objects. GetClassObject finds the template for a class
 * and returns a factory, whose CreateInstance calls the template's creation function and queries
 * the new object for the requested interface. Factories and server locks share one lock count,
 * which CanUnloadNow reads together with the object and thread counts.
 */
#include "platform/dshow_factory.h"

#include <new>

#include "platform/test_hooks.h"

// A factory alive keeps the module loaded, as a server lock does.
CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : m_pTemplate(pTemplate) {
    dshow::AddLock(1);
}

CClassFactory::~CClassFactory() {
    dshow::AddLock(-1);
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CClassFactory::Release() {
    LONG cRef = m_cRef.fetch_sub(1) - 1;
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* pObject = m_pTemplate->m_lpfnNew(pUnkOuter, &hr);
    // A null object without an error code is reported as lack of memory.
    if (pObject == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // No reference has been taken yet, so the object is deleted directly.
        delete pObject;
        return hr;
    }
    // The creation reference keeps the object alive through the query, which takes its own.
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    // After a failed query this gives back the only reference taken here, so the object goes away
    // with it.
    pObject->NonDelegatingRelease();
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
    // Each lock needs a matching unlock, or the module never reports itself idle.
    dshow::AddLock(fLock ? 1 : -1);
    return S_OK;
}

namespace dshow {
HRESULT GetClassObject(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < cTemplates; ++i) {
        if (!pTemplates[i].IsClassID(rclsid)) continue;
        // The factory keeps a pointer to the table entry, so the table must outlive it.
        auto* pFactory = new (std::nothrow) CClassFactory(&pTemplates[i]);
        if (pFactory == nullptr) return E_OUTOFMEMORY;
        pFactory->AddRef();
        *ppv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// A factory handed out by GetClassObject keeps this at S_FALSE until its last Release.
HRESULT CanUnloadNow() {
    // Threads of the module's own kernel layer count too: code they run goes with the image.
    bool bIdle = ObjectCount() == 0 && LockCount() == 0 && ThreadCount() == 0 && platform::LiveThreadCount() == 0;
    return bIdle ? S_OK : S_FALSE;
}
}  // namespace dshow
