#include "filter/qdxpb_sf.h"

#include <new>

#include "support/log.h"

CUnknown* CQDXPB_SF::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* pFilter = new (std::nothrow) CQDXPB_SF(pUnkOuter, &hr);
    if (pFilter != nullptr && FAILED(hr)) {
        // A filter with a missing part is never handed out.
        delete pFilter;
        pFilter = nullptr;
    }
    if (phr != nullptr) *phr = pFilter != nullptr ? S_OK : E_OUTOFMEMORY;
    return pFilter;
}

CQDXPB_SF::CQDXPB_SF(IUnknown* pUnkOuter, HRESULT* phr) : CSource(nullptr, pUnkOuter, CLSID_QDXPB_SF, phr) {
    // The first failure is kept; later steps still run so the destructor sees a plain state.
    HRESULT hrFirst = m_StreamList.HasLockEvent() ? S_OK : E_OUTOFMEMORY;
    auto note = [&hrFirst](HRESULT hr) {
        if (SUCCEEDED(hrFirst) && FAILED(hr)) hrFirst = hr;
    };
    WriteLog("### QDXPB: AP_MAKEFILE. \n");

    for (int i = 0; i < kChannels; ++i) {
        HRESULT hr = S_OK;
        m_apPlayPin[i] = new (std::nothrow) CQDXPB_VOutPin(&hr, this, this);
        if (m_apPlayPin[i] == nullptr)
            hr = E_OUTOFMEMORY;
        else
            m_apPlayPin[i]->m_bChannel = static_cast<BYTE>(i + 1);
        note(hr);
    }

    m_hCloseEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hListLockEvent = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    if (m_hCloseEvent == nullptr || m_hListLockEvent == nullptr) note(E_OUTOFMEMORY);

    m_pWorker.reset(new (std::nothrow) CPushStreamWorker(this));
    if (!m_pWorker || !m_pWorker->Create()) {
        note(E_OUTOFMEMORY);
    } else {
        m_pWorker->CallWorker(WORKER_CMD_INIT);
    }

    for (int i = 0; i < kChannels; ++i) {
        HRESULT hr = S_OK;
        m_apDownloadPin[i] = new (std::nothrow) CQDXPB_VOutPin(&hr, this, this);
        if (m_apDownloadPin[i] == nullptr)
            hr = E_OUTOFMEMORY;
        else
            m_apDownloadPin[i]->m_bChannel = static_cast<BYTE>(i + 1);
        note(hr);
    }

    HRESULT hrAudio = S_OK;
    m_pAudioPin = new (std::nothrow) CQDXPB_AOutPin(&hrAudio, this, this);
    note(m_pAudioPin == nullptr ? E_OUTOFMEMORY : hrAudio);

    if (phr != nullptr) *phr = hrFirst;
}

CQDXPB_SF::~CQDXPB_SF() {
    // A host may release the filter without Exit: end what Exit ends first, so no thread of the
    // module outlives the object. Then the pins' streaming threads, which call into the pins.
    StopEverything();
    CBaseFilter::Stop();

    for (CQDXPB_VOutPin*& pPin : m_apPlayPin) {
        delete pPin;
        pPin = nullptr;
    }
    for (CQDXPB_VOutPin*& pPin : m_apDownloadPin) {
        delete pPin;
        pPin = nullptr;
    }
    delete m_pAudioPin;
    m_pAudioPin = nullptr;

    // Each stream's reader closes its files as the stream goes.
    m_StreamList.RemoveAllStreams();
    if (m_hCloseEvent != nullptr) CloseHandle(m_hCloseEvent);
    if (m_hListLockEvent != nullptr) CloseHandle(m_hListLockEvent);
    m_hCloseEvent = m_hListLockEvent = nullptr;
    // The list's own destructor removes all streams once more and closes its lock event.
}

HRESULT CQDXPB_SF::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IQDXPBControl) return GetInterface(static_cast<IQDXPBControl*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

void CQDXPB_SF::StopEverything() {
    if (m_bExited) return;
    m_bExited = true;
    // The close event ends every loop and wait of the filter, so the worker takes its exit
    // command at once even while the push loop runs.
    if (m_hCloseEvent != nullptr) SetEvent(m_hCloseEvent);
    m_pWorker.reset();
    // Every download is closed before anything it feeds goes: with the close event set, its
    // pin lock answers at once, and Close ends its threads and finishes its files.
    for (int i = 0; i < kChannels; ++i) {
        std::lock_guard<std::recursive_mutex> lock(m_amtxDownload[i]);
        if (m_apDownload[i]) m_apDownload[i]->Close();
        m_apDownload[i].reset();
    }
    // The repair job's destructor stops its thread.
    std::lock_guard<std::mutex> lock(m_mtxRepair);
    m_pRepair.reset();
}
