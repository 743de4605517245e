// An input pin that takes what an output pin delivers: the stand-in for a renderer. It records
// every sample (length, times or none, flags, attached type, the first bytes), can refuse media
// types, set the answers of QueryAccept and DynamicQueryAccept, and block in Receive. In clocked
// mode Receive waits until the sample's start time has come on the graph's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dshow.h"

struct RecordedSample {
    LONG lLength = 0;
    bool bHasTime = false;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tEnd = 0;
    bool bSyncPoint = false;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    std::optional<CMediaType> mtAttached;
    std::vector<BYTE> abBytes;  // the first bytes of the data (see SetBytesKept)
};

class CSinkPin : public IPin, public IMemInputPin, public IPinConnection {
public:
    CSinkPin();
    virtual ~CSinkPin();

    // IUnknown: the sink is an object of its own.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IPin (input side)
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** ppPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pDir) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin: no allocator of its own, so the output pin brings one.
    HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Receive(IMediaSample* pSample) override;

    // IPinConnection
    HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) override;

    // Behaviour knobs, set before the graph runs.
    void SetAcceptConnection(std::function<bool(const CMediaType&)> fnAccept);
    void SetQueryAcceptResult(HRESULT hr) { m_hrQueryAccept = hr; }
    void SetDynamicQueryAcceptResult(HRESULT hr) { m_hrDynamicQueryAccept = hr; }
    void SetBytesKept(size_t cb) { m_cbKeep = cb; }
    // Samples beyond this many are counted, not recorded (fast runs deliver fillers quickly).
    void SetMaxRecorded(size_t n) { m_nMaxRecorded = n; }
    // While blocking, Receive waits until Unblock or Stop.
    void SetBlocking(bool bBlock);

    // Graph side.
    void Run(IReferenceClock* pClock, REFERENCE_TIME tBase);  // null clock: as fast as possible
    void Stop();                                              // Receive refuses samples and blocked calls return

    // Results.
    std::vector<RecordedSample> Samples() const;
    size_t SampleCount() const;                                   // every sample taken, recorded or only counted
    bool WaitForSamples(size_t nCount, DWORD dwTimeoutMs) const;  // false on time-out
    int EndOfStreamCount() const { return m_nEndOfStream.load(); }
    bool IsConnected() const { return m_pConnected != nullptr; }
    const CMediaType& ConnectedType() const { return m_mt; }

protected:
    // For sinks that hold a sample as a renderer does: waits until due, waking early on Stop.
    // False when the sink was stopped (the sample is then not to be held any longer).
    bool WaitUntil(std::chrono::steady_clock::time_point due);

private:
    std::atomic<LONG> m_cRef{0};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    IPin* m_pConnected = nullptr;
    IMemAllocator* m_pAllocator = nullptr;
    CMediaType m_mt;
    std::function<bool(const CMediaType&)> m_fnAccept;
    HRESULT m_hrQueryAccept = S_OK;
    HRESULT m_hrDynamicQueryAccept = S_OK;
    size_t m_cbKeep = 64;
    bool m_bBlocking = false;
    bool m_bRunning = false;
    IReferenceClock* m_pClock = nullptr;
    REFERENCE_TIME m_tBase = 0;
    size_t m_nMaxRecorded = 10000;
    size_t m_nReceived = 0;
    std::vector<RecordedSample> m_aSamples;
    std::atomic<int> m_nEndOfStream{0};
};
