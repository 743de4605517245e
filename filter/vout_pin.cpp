/*
 * Sets up and tears down the pin that FillBuffer feeds, and agrees with the downstream filter on
 * one fixed picture format and a buffer large enough for it. GetMediaType offers the format, and
 * DecideBufferSize later reads the picture size back from the type the connection settled on. The
 * reset methods return play state, ring and decoders to a starting point in different
 * combinations. None of them touches the sample times, so the timeline runs on across files.
 */
#include "filter/vout_pin.h"

#include "codec/jpeg_decoder.h"
#include "filter/pin_alloc.h"
#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"
#include "support/log.h"

CQDXPB_VOutPin::CQDXPB_VOutPin(HRESULT* phr, CSource* pFilter, IPinOwner* pOwner)
    : CSourceStream(nullptr, phr, pFilter, L"Out"), m_pOwner(pOwner) {
    InitializeCriticalSection(&m_csFill);
    // An error already set by the base class is kept; only a success is turned into a failure.
    if (phr != nullptr && SUCCEEDED(*phr) && !IsConstructed()) *phr = E_OUTOFMEMORY;
}

CQDXPB_VOutPin::~CQDXPB_VOutPin() {
    // The ring frees its slots and closes its semaphores and events after this.
    CH264Ipp5Dec::Delete(&m_hH264Decoder);
    CMPEG4Ipp5Dec::Delete(&m_hMpeg4Decoder);
    delete m_pJpegDecoder;
    m_pJpegDecoder = nullptr;
    // FillBuffer holds this section for its whole run, so the streaming thread must have ended
    // before the pin is destroyed.
    DeleteCriticalSection(&m_csFill);
}

// Declaring only this form hides the ordinary operator new, so a pin must be created with new
// (std::nothrow), and a failed allocation gives null.
void* CQDXPB_VOutPin::operator new(size_t cb, const std::nothrow_t&) noexcept {
    return qdxfilter::AllocatePin(cb);
}
void CQDXPB_VOutPin::operator delete(void* p) noexcept {
    qdxfilter::FreePin(p);
}
void CQDXPB_VOutPin::operator delete(void* p, const std::nothrow_t&) noexcept {
    // C++ calls this form when the constructor throws after a nothrow allocation, so it must
    // release memory the same way as the plain delete.
    qdxfilter::FreePin(p);
}

HRESULT CQDXPB_VOutPin::GetMediaType(CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (pvi == nullptr) return E_OUTOFMEMORY;
    pvi->rcSource = RECT{0, 0, 720, 576};
    pvi->rcTarget = RECT{0, 0, 720, 576};
    pvi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pvi->bmiHeader.biWidth = 720;
    pvi->bmiHeader.biHeight = 576;
    pvi->bmiHeader.biPlanes = 1;
    pvi->bmiHeader.biBitCount = 32;
    pvi->bmiHeader.biCompression = BI_RGB;
    pvi->bmiHeader.biSizeImage = kImageSize;
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    pMediaType->SetTemporalCompression(FALSE);
    // The subtype is derived from the bit count and compression, so the header must be filled
    // first; 32 bits with BI_RGB give RGB32.
    GUID subtype = GetBitmapSubtype(&pvi->bmiHeader);
    pMediaType->SetSubtype(&subtype);
    pMediaType->SetSampleSize(kImageSize);
    return S_OK;
}

HRESULT CQDXPB_VOutPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    const CMediaType& mt = CurrentMediaType();
    // The format block is checked for type and length before it is read as a VIDEOINFOHEADER.
    if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return E_FAIL;
    const auto* pvi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    if (pRequest->cBuffers == 0) pRequest->cBuffers = 1;
    pRequest->cbBuffer = static_cast<LONG>(pvi->bmiHeader.biSizeImage);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties may succeed yet grant less than was asked, and a buffer smaller than one
    // picture is of no use.
    if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
    return S_OK;
}

void CQDXPB_VOutPin::ClearControlMembers() {
    m_bDecodeOption1 = m_bDecodeOption2 = m_bDecodeOption3 = 0;
    m_bAudioOn = m_bControl = m_bSpeed = m_bDirection = 0;
    m_bPlayEndSent = m_bStepTaken = m_bIndexed = 0;
    m_dwPosIndex = 0;
    m_bVideoOff = 0;
    m_bOutputFormat = 0;
    m_dwLastIndex = 0;
    m_nDrift = 0;
    m_dwCurTime = 0;
    m_dwEndFrameNo = m_dwEndKeyFrameNo = 0;
}

int CQDXPB_VOutPin::ClearRing() {
    m_ring.ClearRing();
    ClearControlMembers();
    return 1;
}

int CQDXPB_VOutPin::ResetIndexInfo() {
    m_bIndexed = 0;
    // The largest DWORD stands until TakeFrame stores the last index of the next frame.
    m_dwLastIndex = 0xFFFFFFFF;
    return 1;
}

int CQDXPB_VOutPin::ResetDecoders() {
    // The control members and the ring's requests; the ring keeps its size, indices and
    // semaphores, whose counts belong to the indices (a size of 0 under live semaphores would
    // leave the next frame without a slot to go to).
    ClearControlMembers();
    m_ring.m_bLockRequest = 0;
    m_ring.m_bResetRequest = 0;
    // A fill uses these decoders, so none may be running now. The next frame of each codec makes a
    // new one.
    delete m_pJpegDecoder;
    m_pJpegDecoder = nullptr;
    CMPEG4Ipp5Dec::Delete(&m_hMpeg4Decoder);
    CH264Ipp5Dec::Delete(&m_hH264Decoder);
    return 1;
}
