// Creates filters through the module's factory template, as a host's class factory call does,
// and captures log lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "filter/factory.h"
#include "filter/qdxpb_sf.h"
#include "support/log.h"

class LogCapture {
public:
    LogCapture() { qdxlog::SetSink(&LogCapture::Sink, this); }
    ~LogCapture() { qdxlog::SetSink(nullptr, nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    bool Contains(const std::string& strLine) {
        for (const auto& s : Lines())
            if (s == strLine) return true;
        return false;
    }

private:
    static void Sink(const char* szLine, void* pUser) {
        auto* self = static_cast<LogCapture*>(pUser);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_lines.emplace_back(szLine);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The filter's factory, or null.
inline IClassFactory* FilterFactory() {
    IClassFactory* pFactory = nullptr;
    dshow::GetClassObject(g_Templates, g_cTemplates, CLSID_QDXPB_SF, IID_IClassFactory,
                          reinterpret_cast<void**>(&pFactory));
    return pFactory;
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
