// The source filter CQDXPB_SF: 16 playback video pins, 16 download video pins and the audio pin,
// the stream list, the close and list-lock events, the worker thread, and the control interface
// the host drives it through.
#pragma once

#include <memory>
#include <mutex>

#include "filter/aout_pin.h"
#include "filter/download_session.h"
#include "filter/pin_owner.h"
#include "filter/push_worker.h"
#include "filter/repair_job.h"
#include "filter/stream_list.h"
#include "filter/vout_pin.h"
#include "include/qdxpb.h"
#include "platform/dshow.h"

class CQDXPB_SF : public CSource, public IQDXPBControl, public IPinOwner {
public:
    static constexpr int kChannels = 16;

    // The factory template's create function: the filter, or null with E_OUTOFMEMORY in *phr
    // when the object or any of its parts (pins, events, worker thread) could not be made.
    static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

    // IUnknown of both the filter and the control interface, delegating to the owner.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    // IQDXPBControl through GetInterface (one reference added); the rest from CSource.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IQDXPBControl: set-up and channels.
    int32_t Initial(QDXPB_CALLBACK* pCallback) override;
    int32_t Add(DWORD* pdwChannel, QDXPB_ADD* pAdd, DWORD dwValue, QDXPB_CALLBACK* pCallback) override;
    int32_t Stop(BYTE bChannel) override;
    // The graph's Stop of the filter stays reachable beside the channel's.
    using CSource::Stop;
    int32_t Exit() override;
    int32_t Resize(BYTE bPixelSize, BYTE bInterpolation, BYTE* pSrc, WORD wSrcWidth, WORD wSrcHeight, BYTE* pDst,
                   WORD wDstWidth, WORD wDstHeight, int32_t nSrcStep, int32_t nDstStep) override;
    int32_t GetFrame(BYTE bChannel, DWORD dwValue1, DWORD dwValue2) override;
    int32_t PostProcess(BYTE bChannel, DWORD dwValue) override;
    int32_t SetLogFlag(BYTE bFlag) override;
    int32_t Repair(DWORD dwChannel, const char* szPath, DWORD dwValue1, DWORD dwValue2) override;
    int32_t QDXPB_Repair_Stop(DWORD dwValue) override;
    int32_t Reserved9(DWORD dwValue1, DWORD dwValue2) override;
    int32_t Reserved16(DWORD dwValue1, DWORD dwValue2) override;
    int32_t Reserved17(DWORD dwValue1, DWORD dwValue2, DWORD dwValue3, DWORD dwValue4) override;

    // IQDXPBControl: play, stream and download controls.
    int32_t QDXPB_PlayControl(BYTE bChannel, BYTE bControl, BYTE bDirection, BYTE bSpeed) override;
    int32_t QDXPB_AVControl(BYTE bChannel, BYTE bFlags) override;
    int32_t QDXPB_ExtraControl(BYTE bChannel, DWORD dwCommand, DWORD dwValue, DWORD dwValue2, DWORD dwValue3) override;
    int32_t QDXPB_DL_Add(DWORD* pdwChannel, tagQDXPB_DL* pParam, DWORD dwSize, DWORD dwValue) override;
    int32_t QDXPB_DL_PlayControl(DWORD dwChannel, DWORD dwControl, DWORD dwDirection, DWORD dwSpeed) override;
    int32_t QDXPB_DL_Stop(DWORD dwChannel) override;
    int32_t QDXPB_DL_ExtraControl(DWORD dwChannel, DWORD dwCommand, DWORD dwValue, DWORD dwValue2) override;
    int32_t QDXPB_DL_AVControl(DWORD dwChannel, BYTE bFlags, DWORD dwValue1, DWORD dwValue2) override;

    // IPinOwner: what the pins see of the filter.
    HANDLE CloseEvent() const override { return m_hCloseEvent; }
    const QDXPB_CALLBACK& DefaultCallback() const override { return m_stDefaultCallback; }
    CQDXPB_AOutPin* AudioPin() const override { return m_pAudioPin; }
    CQDXPB_VOutPin* VideoPin(BYTE bChannel, bool bDownload) const override {
        if (bChannel < 1 || bChannel > kChannels) return nullptr;
        return bDownload ? m_apDownloadPin[bChannel - 1] : m_apPlayPin[bChannel - 1];
    }

    // Members in declaration order of the filter's own state.
    CQDXPB_VOutPin* m_apPlayPin[kChannels] = {};      // entry i: playback channel i+1
    CQDXPB_VOutPin* m_apDownloadPin[kChannels] = {};  // entry i: download channel 101+i
    CQDXPB_AOutPin* m_pAudioPin = nullptr;            // null after Initial removed it
    QDXPB_CALLBACK m_stDefaultCallback{};
    CCHStreamList m_StreamList;
    HANDLE m_hCloseEvent = nullptr;     // manual reset; set once, by Exit
    HANDLE m_hListLockEvent = nullptr;  // auto reset, created signalled: the list lock
    std::unique_ptr<CPushStreamWorker> m_pWorker;
    // Download sessions of channels 101..116 (entry i: channel 101+i), made by QDXPB_DL_Add and
    // freed by QDXPB_DL_Stop and Exit; none exists before. m_amtxDownload[i] keeps those three
    // and the channel's controls from making, stopping, freeing or driving entry i at once (held
    // while a session logs in or stops, each bounded). It is recursive: a play control's "back to
    // the first frame" is the channel's own seek. A session's own threads share it, so it lives
    // until they have ended.
    std::shared_ptr<IDownloadSession> m_apDownload[kChannels];
    std::recursive_mutex m_amtxDownload[kChannels];
    // The repair job is made by its operation; none exists before.
    // The repair job; m_mtxRepair keeps Repair, QDXPB_Repair_Stop and Exit from making or
    // freeing it at once (held while a stop waits for the job's thread).
    std::unique_ptr<CRepairPBFile> m_pRepair;
    std::mutex m_mtxRepair;

private:
    CQDXPB_SF(IUnknown* pUnkOuter, HRESULT* phr);
    ~CQDXPB_SF() override;

    // Exit's stopping steps: close event, worker, download sessions, repair job. Runs once.
    void StopEverything();
    // The download channel 101..116 as its entry 0..15; -1 outside.
    static int DownloadEntry(DWORD dwChannel);
    // Takes the filter's list lock for the host: 1 held; 0 the filter is closing; -1 time-out or
    // a failed wait (logged).
    int TakeListLock();
    // The seek of QDXPB_ExtraControl on a stream the caller holds, its channel's lock taken.
    int32_t SeekStream(CQDXPB_VOutPin& pin, CCHStream& stream, DWORD dwPercent);

    bool m_bExited = false;
};
