// The output pin that shows one channel's pictures: 16 serve the playback channels, 16 the
// download channels. Offers RGB32 video of 720x576 in a VIDEOINFOHEADER; its name is "Out".
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "filter/frame_ring.h"
#include "filter/pin_owner.h"
#include "platform/dshow.h"
#include "platform/kernel.h"

class CJpegDecoder;
class CMPEG4Ipp5Dec;
class CH264Ipp5Dec;

// A play-state byte shared between threads that producers also copy from atomics of their own.
struct SharedByte : std::atomic<BYTE> {
    using std::atomic<BYTE>::atomic;
    using std::atomic<BYTE>::operator=;
    SharedByte& operator=(const std::atomic<BYTE>& other) noexcept {
        store(other.load());
        return *this;
    }
};

class CQDXPB_VOutPin : public CSourceStream {
public:
    static constexpr DWORD kSlots = 50;
    static constexpr LONG kImageSize = 720 * 576 * 4;  // 1,658,880 bytes

    // phr gets E_OUTOFMEMORY when the pin cannot register or make its events. The pin starts
    // locked, without ring semaphores (SetRingSize makes them).
    CQDXPB_VOutPin(HRESULT* phr, CSource* pFilter, IPinOwner* pOwner);
    // Frees the slots' buffers, closes the semaphores and both listen events.
    ~CQDXPB_VOutPin() override;

    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // CSourceStream
    HRESULT FillBuffer(IMediaSample* pSample) override;  // V_FillBuffer
    HRESULT GetMediaType(CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Notify(IBaseFilter*, LONG) override { return E_FAIL; }  // quality messages refused

    // Decodes the slot into its pOutBuf (no more than m_dwOutCapacity bytes), fills the frame
    // descriptor, reports the forward end of local frames and calls the slot's frame callback.
    // Returns 1.
    virtual int QDX_GetRawImage(QDX_FRAME_SLOT* pSlot);
    // Zeroes the control members and the ring's requests, keeping the ring as it is; deletes
    // every decoder. Returns 1.
    virtual int ResetDecoders();

    // The ring operations of the pin beyond its ring's own. ClearRing also zeroes the pin's
    // control members (decoder options, play state, indices and times the producer copies);
    // ResetIndexInfo: m_bIndexed 0, m_dwLastIndex 0xFFFFFFFF. Each returns 1.
    int ClearRing();
    int ResetIndexInfo();

    bool IsConstructed() const { return m_ring.IsConstructed(); }
    // Extra-control commands 1..3 of a playback and of a download channel: the decode option
    // the next picture is decoded with; any other command changes nothing.
    void SetDecodeOption(DWORD dwCommand, BYTE bValue) {
        if (dwCommand == 1)
            m_bDecodeOption1 = bValue;
        else if (dwCommand == 2)
            m_bDecodeOption2 = bValue;
        else if (dwCommand == 3)
            m_bDecodeOption3 = bValue;
    }

    // Members in the order the filter, the producers and the controls share them. The play
    // state is written by the host's threads and the producer while the streaming thread reads
    // it, so each of those is an atomic.
    CRITICAL_SECTION m_csFill;        // held for the whole of every fill
    std::atomic<BYTE> m_bChannel{0};  // 1..16; a download pin adds 100 when it reports
    IPinOwner* m_pOwner;
    REFERENCE_TIME m_rtStart = 0;  // times of the last sample, from 0 for the pin's whole life
    REFERENCE_TIME m_rtStop = 0;
    std::atomic<BYTE> m_bDecodeOption1{0};
    std::atomic<BYTE> m_bDecodeOption2{0};
    std::atomic<BYTE> m_bDecodeOption3{0};
    SharedByte m_bAudioOn{0};
    std::atomic<BYTE> m_bControl{0};  // 0 play, 1 pause, 2 step, 3 remove
    std::atomic<BYTE> m_bSpeed{0};
    std::atomic<BYTE> m_bDirection{0};
    std::atomic<BYTE> m_bPlayEndSent{0};
    std::atomic<BYTE> m_bStepTaken{0};
    std::atomic<BYTE> m_bIndexed{0};
    std::atomic<DWORD> m_dwPosIndex{0};
    std::atomic<BYTE> m_bVideoOff{0};
    std::atomic<BYTE> m_bOutputFormat{1};
    std::atomic<DWORD> m_dwLastIndex{0};
    std::atomic<LONG> m_nDrift{0};
    std::atomic<DWORD> m_dwCurTime{0};
    std::atomic<DWORD> m_dwEndFrameNo{0};
    std::atomic<DWORD> m_dwEndKeyFrameNo{0};
    // The ring of 30 or 50 slots in use (SetRingSize), locked until Add or a download start
    // unlocks it.
    CFrameRingOf<kSlots> m_ring{false, kRingTexts, m_bChannel};
    // The decoders are made on the first frame of their codec and serve frame after frame.
    CJpegDecoder* m_pJpegDecoder = nullptr;
    CMPEG4Ipp5Dec* m_hMpeg4Decoder = nullptr;
    CH264Ipp5Dec* m_hH264Decoder = nullptr;

    // Bytes the sample being filled holds; no decoder writes past them.
    DWORD m_dwOutCapacity = kImageSize;
    // Serialises Add, Stop and the play controls of the pin's channel.
    std::mutex m_mtxChannelOp;

private:
    static constexpr RingTexts kRingTexts = {"V", "QDXPB CH%d: Send lock and wait V_FillBuffer. \n",
                                             "QDXPB CH%d: V_FillBuffer is locked and responded ok. \n",
                                             "QDXPB CH%d: QDXPB_Stop() get m_hCloseEvent. \n",
                                             "???#%d QDXPB CH%d: Wait m_hListenLockEvent error. \n"};

    HRESULT Filler(IMediaSample* pSample);
    // Zeroes the control members from the decoder options to the end frame numbers.
    void ClearControlMembers();
    // Times of the frame just taken, from its interval, the audio drift and the play speed.
    void StampFrame(IMediaSample* pSample, const QDX_FRAME_SLOT& stSlot);
    // The frame taken from the ring: stamps, decodes and describes it (its slot is freed after).
    void TakeFrame(IMediaSample* pSample, BYTE* pBuffer, QDX_FRAME_SLOT& stSlot);
    // The play ends through the filter's default event callback (code 1 forward, 2 rewind).
    void ReportPlayEnd(const QDX_FRAME_SLOT& stSlot, bool bForward);
    // The decoders; each returns whether the descriptor may show the picture.
    bool DecodeJpeg(QDX_FRAME_SLOT& stSlot, int nColour, BYTE bFlags);
    bool DecodeMpeg4(QDX_FRAME_SLOT& stSlot, int nColour, BYTE bFlags);
    bool DecodeH264(QDX_FRAME_SLOT& stSlot, int nColour, BYTE bFlags);
    int ReportChannel(const QDX_FRAME_SLOT& stSlot) const { return m_bChannel + (stSlot.bDownloadMark == 1 ? 100 : 0); }
};
