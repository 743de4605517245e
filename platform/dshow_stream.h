// DirectShow subset: an output pin with its own streaming thread. Stands in for the base
// classes' CSourceStream (with the output-pin and connection logic it inherits there).
//
// While the filter is paused or running, the streaming thread repeats: get a sample from the
// allocator, FillBuffer, deliver. FillBuffer's S_OK delivers the sample; S_FALSE ends the
// stream with end-of-stream; an error ends it with end-of-stream too and the loop returns the
// error. The thread then waits for the next command.
#pragma once

#include "platform/dshow_filter.h"
#include "platform/dshow_interfaces.h"
#include "platform/dshow_mediatype.h"
#include "platform/dshow_thread.h"

class CSourceStream : public CAMThread, public IPin {
public:
    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    // Registers the pin with pParent (phr gets E_OUTOFMEMORY when that fails).
    CSourceStream(const wchar_t* pObjectName, HRESULT* phr, CSource* pParent, const wchar_t* pPinName);
    // Leaves the parent's pin array. The streaming thread must have ended (Inactive).
    ~CSourceStream() override;

    // IUnknown: a pin lives inside its filter and counts references there.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IPin (output side)
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** ppPin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT QueryDirection(PIN_DIRECTION* pDir) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // What the derived pin provides.
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    virtual HRESULT GetMediaType(CMediaType* pMediaType);  // the single type; E_UNEXPECTED here
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual HRESULT CheckMediaType(const CMediaType* pMediaType);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // Quality messages from downstream; the base accepts and ignores them.
    virtual HRESULT Notify(IBaseFilter* pSelf, LONG lQuality);

    // Filter-side state changes.
    HRESULT Active();                    // commits the allocator and starts the streaming thread
    HRESULT Inactive();                  // decommits the allocator and ends the streaming thread
    HRESULT Run(REFERENCE_TIME tStart);  // nothing more to start: the loop runs since Active

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    CSource* Filter() const { return m_pFilter; }
    const wchar_t* PinName() const { return m_pName; }

    // Streaming-thread side.
    HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd, DWORD dwFlags);
    HRESULT Deliver(IMediaSample* pSample);
    HRESULT DeliverEndOfStream();
    virtual HRESULT DoBufferProcessingLoop();

protected:
    DWORD ThreadProc() override;

    CSource* m_pFilter;
    CCritSec m_cSharedState;  // guards the connection against the streaming thread

private:
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType& mt);
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    void ReleaseConnection();

    const wchar_t* m_pName;
    IPin* m_Connected = nullptr;
    IMemInputPin* m_pInputPin = nullptr;
    IMemAllocator* m_pAllocator = nullptr;
    CMediaType m_mt;
    bool m_bRegistered = false;
};
