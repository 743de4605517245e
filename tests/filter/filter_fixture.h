// Creates filters through the module's factory template, as a host's class factory call does,
// and captures log lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/factory.h"
#include "filter/qdxpb_sf.h"
#include "support/log.h"
#include "tests/common/log_capture.h"

// The filter's factory, or null.
inline IClassFactory* FilterFactory() {
    IClassFactory* pFactory = nullptr;
    dshow::GetClassObject(g_Templates, g_cTemplates, CLSID_QDXPB_SF, IID_IClassFactory,
                          reinterpret_cast<void**>(&pFactory));
    return pFactory;
}

// Runs fnControl on a host thread while this thread answers the rings' lock requests, as the
// pins' streaming threads would; frames are left in the rings. The control's result.
template <class TRings, class F>
int32_t AnsweringLocks(TRings&& fnRings, F&& fnControl) {
    std::atomic<bool> bDone{false};
    int32_t nResult = -100;
    std::thread host([&] {
        nResult = fnControl();
        bDone = true;
    });
    while (!bDone) {
        for (CFrameRing* r : fnRings()) r->AnswerLockRequest();
        std::this_thread::yield();
    }
    host.join();
    return nResult;
}

// One created filter with its control interface and the object behind both.
struct CreatedFilter {
    CreatedFilter() {
        IClassFactory* pFactory = FilterFactory();
        EXPECT_NE(pFactory, nullptr);
        hr = pFactory->CreateInstance(nullptr, IID_IQDXPBControl, reinterpret_cast<void**>(&pControl));
        pFactory->Release();
        if (pControl != nullptr) {
            pFilter = static_cast<CQDXPB_SF*>(pControl);
            pControl->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pBase));
        }
    }
    ~CreatedFilter() { Reset(); }
    void Reset() {
        if (pBase != nullptr) pBase->Release();
        if (pControl != nullptr) pControl->Release();
        pBase = nullptr;
        pControl = nullptr;
        pFilter = nullptr;
    }
    HRESULT hr = E_FAIL;
    IQDXPBControl* pControl = nullptr;
    IBaseFilter* pBase = nullptr;
    CQDXPB_SF* pFilter = nullptr;
};
