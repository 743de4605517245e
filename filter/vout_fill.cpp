// The video pin's streaming side: one media sample per call, a frame from the ring or a filler.
#include <cstdio>
#include <cstring>

#include "codec/jpeg_decoder.h"
#include "filter/aout_pin.h"
#include "filter/frame_ring.h"
#include "filter/vout_pin.h"
#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"
#include "record/record_types.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace {
constexpr REFERENCE_TIME kFillerTime = 2000000;  // 200 ms in 100 ns units

// Fast play paces MPEG-4 of most devices and H.264 by a fixed table, the other kinds by their
// frames' intervals.
bool KindHasFixedFastPace(BYTE bKind) {
    return bKind == QDX_STREAM_MPEG4 || bKind == QDX_STREAM_MPEG4_AUDIO || StreamKindIsH264(bKind);
}
// Pictures with sound report the forward end as the frame is taken.
bool KindReportsAtTake(BYTE bKind) {
    return StreamKindHasAudio(bKind) && bKind != QDX_STREAM_AUDIO;
}
}  // namespace

// Holds m_csFill until the sample is done, so the host callbacks made while a frame is decoded
// also run inside it. A frame and a filler both give S_OK. Only the closing event or a failed take
// gives E_FAIL, which ends the DirectShow streaming loop.
HRESULT CQDXPB_VOutPin::FillBuffer(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    EnterCriticalSection(&m_csFill);
    BYTE* pBuffer = nullptr;
    pSample->GetPointer(&pBuffer);
    // Paused: the times move on, the picture shown stays. A step takes one frame; the step is
    // spent even when no frame waits.
    auto fnGate = [this] {
        if (m_bControl == 1) return false;
        if (m_bControl == 2) {
            // One step lets one call through; later calls are refused until m_bStepTaken is back
            // at 0.
            if (m_bStepTaken == 1) return false;
            m_bStepTaken = 1;
        }
        return true;
    };
    // TakeFrame runs inside Take, while the slot still belongs to this call; the slot is freed
    // afterwards, so nothing may keep a pointer into it.
    RingTake eTake = m_ring.Take(m_pOwner->CloseEvent(), m_bChannel, fnGate,
                                 [&](QDX_FRAME_SLOT& stSlot) { TakeFrame(pSample, pBuffer, stSlot); });
    HRESULT hr = S_OK;
    switch (eTake) {
        case RingTake::kFrame: break;
        case RingTake::kFiller: hr = Filler(pSample); break;
        case RingTake::kClosing:
            WriteLog("QDXPB CH%d: FillBuffer get m_hCloseEvent, exit. \n", static_cast<int>(m_bChannel));
            hr = E_FAIL;
            break;
        case RingTake::kFailed: hr = E_FAIL; break;
    }
    LeaveCriticalSection(&m_csFill);
    return hr;
}

HRESULT CQDXPB_VOutPin::Filler(IMediaSample* pSample) {
    // The graph never starves: without a frame the times move on by 200 ms, contents unchanged.
    m_rtStart = m_rtStop;
    // The new start is the old stop, so the timeline has no gap: a stop of 5,000,000 gives a
    // sample from 5,000,000 to 7,000,000.
    m_rtStop += kFillerTime;
    pSample->SetTime(&m_rtStart, &m_rtStop);
    return S_OK;
}

void CQDXPB_VOutPin::TakeFrame(IMediaSample* pSample, BYTE* pBuffer, QDX_FRAME_SLOT& stSlot) {
    // The position is published before decoding, so it moves on even when the picture turns out to
    // be undecodable.
    m_dwCurTime.store(stSlot.dwTime);
    m_dwPosIndex.store(stSlot.dwFrameNo);
    m_dwLastIndex.store(stSlot.dwLastIndex);
    StampFrame(pSample, stSlot);

    // The decoders write straight into the sample's memory, and the capacity set next is their
    // limit. A sample that reports no size gives a capacity of 0.
    stSlot.pOutBuf = pBuffer;
    m_dwOutCapacity = pSample->GetSize() > 0 ? static_cast<DWORD>(pSample->GetSize()) : 0;
    // Reporting here raises m_bPlayEndSent before the decode, which keeps the two later forward
    // checks, in QDX_GetRawImage and below, from reporting this frame again.
    if (KindReportsAtTake(stSlot.bStreamKind) && stSlot.dwFrameNo >= stSlot.dwLastIndex && m_bDirection == 0) {
        ReportPlayEnd(stSlot, true);
        // Set before QDX_GetRawImage copies the slot into the descriptor, so the host's frame
        // callback sees 100 as well.
        stSlot.bPlayPercent = 100;
    }
    if (QDX_GetRawImage(&stSlot) != 1)
        WriteLog("?#%d QDXPB CH%d: QDX_GetRawImage, skip frame. \n", __LINE__, static_cast<int>(m_bChannel));
    // Forward ends not yet reported at the take or in QDX_GetRawImage are reported here, after the
    // frame callback has run.
    if (m_bPlayEndSent == 0 && stSlot.dwFrameNo >= stSlot.dwLastIndex && m_bDirection == 0)
        ReportPlayEnd(stSlot, true);
    else if (stSlot.dwFrameNo <= stSlot.dwFirstIndex && m_bDirection == 1)
        ReportPlayEnd(stSlot, false);
}

void CQDXPB_VOutPin::StampFrame(IMediaSample* pSample, const QDX_FRAME_SLOT& stSlot) {
    // The interval passes through the range limit, the audio drift and then the play speed. With
    // 40 ms, a drift of -10 and normal speed, the sample lasts 30 ms, or 300,000 units.
    DWORD dwInterval = stSlot.dwMediaTimeInterval;
    // Leaving here also leaves m_nDrift untouched, so the correction waits for the next frame that
    // has an interval.
    if (dwInterval == 0) {
        // Shown with the frame before: no times, length or flags.
        m_rtStart = m_rtStop;
        return;
    }
    // An interval of 2000 ms is kept, while 2001 becomes 1000.
    if (dwInterval > 2000) dwInterval = 1000;
    // One exchange, so a correction the audio pin writes meanwhile is not lost.
    LONG nSum = static_cast<LONG>(dwInterval) + m_nDrift.exchange(0);
    // A correction larger than the interval gives a length of zero, not a negative one: 40 ms with
    // a drift of -50 becomes 0.
    dwInterval = nSum < 0 ? 0 : static_cast<DWORD>(nSum);
    // Fast pacing applies only while the audio is off. Speed 0 and speeds above 4 keep the
    // corrected interval.
    if (m_bAudioOn == 0 && m_bSpeed >= 1 && m_bSpeed <= 4) {
        if (KindHasFixedFastPace(stSlot.bStreamKind)) {
            // The table replaces the interval altogether, so the drift taken above has no effect
            // on these frames.
            static constexpr DWORD kFast[4] = {300, 150, 70, 10};
            dwInterval = kFast[m_bSpeed - 1];
        } else if (m_bSpeed == 1) {
            dwInterval = m_bIndexed ? 88 : dwInterval / 2;
        } else if (m_bSpeed == 2) {
            // Integer division: 40 ms becomes 6 ms here, and 20 ms at speed 1.
            dwInterval = m_bIndexed ? 88 : dwInterval / 6;
        } else {
            dwInterval = m_bSpeed == 3 ? 88 : 44;
        }
    }
    m_rtStart = m_rtStop;
    m_rtStop = m_rtStart + static_cast<REFERENCE_TIME>(dwInterval) * 10000;
    // 3 bytes a pixel of the producer's size, whatever the announced type says.
    LONG lLength = static_cast<LONG>(stSlot.wWidth) * stSlot.wHeight * 3;
    // A 720x576 picture needs 1,244,160 bytes and fits a sample of 1,658,880. A 1280x720 one needs
    // 2,764,800, so the sample keeps its earlier length but still gets its times and flags.
    if (lLength <= pSample->GetSize())
        pSample->SetActualDataLength(lLength);
    else
        WriteLog("?#%d QDXPB CH%d: picture %ux%u larger than the sample. \n", __LINE__, static_cast<int>(m_bChannel),
                 stSlot.wWidth, stSlot.wHeight);
    pSample->SetTime(&m_rtStart, &m_rtStop);
    pSample->SetDiscontinuity(TRUE);
    pSample->SetSyncPoint(TRUE);
}

void CQDXPB_VOutPin::ReportPlayEnd(const QDX_FRAME_SLOT& stSlot, bool bForward) {
    // Raised even when the host has no event callback, and for either direction. The forward
    // checks that test it then stay quiet until the control members are cleared.
    m_bPlayEndSent = 1;
    char szPath[sizeof stSlot.szFilePath];
    CopyText(szPath, stSlot.szFilePath);
    char szText[1024] = {};
    std::snprintf(szText, sizeof szText, "File.Path=%s\n", szPath);
    WriteLog(
        bForward ? "QDXPB CH%d: QDXPB_CALL_PLAY_FORWARD_END, %s. \n" : "QDXPB CH%d: QDXPB_CALL_PLAY_REWIND_END, %s. \n",
        static_cast<int>(m_bChannel), szText);
    // End events go to the filter's default block, while pictures go to the callback stored in the
    // slot. The text is a local buffer, valid only during the call.
    const QDXPB_CALLBACK& stDefault = m_pOwner->DefaultCallback();
    if (stDefault.EventCallback != nullptr)
        stDefault.EventCallback(ReportChannel(stSlot),
                                bForward ? QDXPB_CALL_PLAY_FORWARD_END : QDXPB_CALL_PLAY_REWIND_END, szText,
                                stDefault.UserValue);
}

int CQDXPB_VOutPin::QDX_GetRawImage(QDX_FRAME_SLOT* pSlot) {
    QDX_FRAME_SLOT& stSlot = *pSlot;
    QDXPB_FRAME_INFO stInfo{};
    const BYTE bCodec = stSlot.bStreamType;
    const bool bMpeg4 = bCodec == QDX_VIDEO_MPEG4 || bCodec == QDX_VIDEO_MPEG4_FAMILY1;
    // With video off nothing is decoded and the descriptor carries no picture, but the host still
    // gets its callback. The MPEG-4 or H.264 decoder is dropped because skipped frames would leave
    // its reference pictures out of date.
    if (m_bVideoOff == 1) {
        if (bMpeg4) CMPEG4Ipp5Dec::Delete(&m_hMpeg4Decoder);
        if (bCodec == QDX_VIDEO_H264) CH264Ipp5Dec::Delete(&m_hH264Decoder);
    } else {
        // Each option is its own bit, so options 1 and 3 together give 0x09. The 0x04 bit comes
        // from the slot, the others from the pin.
        BYTE bFlags = 0;
        if (m_bDecodeOption1 == 1) bFlags |= 0x01;
        if (m_bDecodeOption2 == 1) bFlags |= 0x02;
        if (stSlot.bFrameOption == 1) bFlags |= 0x04;
        if (m_bDecodeOption3 == 1) bFlags |= 0x08;
        const int nColour = m_bOutputFormat == 0 ? 1 : 0;
        bool bPicture = true;
        if (bCodec == QDX_VIDEO_JPEG)
            bPicture = DecodeJpeg(stSlot, nColour, bFlags);
        else if (bMpeg4)
            bPicture = DecodeMpeg4(stSlot, nColour, bFlags);
        else if (bCodec == QDX_VIDEO_H264)
            bPicture = DecodeH264(stSlot, nColour, bFlags);
        // The size is read after decoding because the decoder may have changed it. Without a
        // picture these three fields stay zero, and the rest of the descriptor is still filled.
        if (bPicture) {
            stInfo.pPicture = stSlot.pOutBuf;
            stInfo.dwWidth = stSlot.wWidth;
            stInfo.dwHeight = stSlot.wHeight;
        }
    }
    stInfo.bDownloadPercent = stSlot.bDownloadPercent;
    stInfo.bPlayPercent = stSlot.bPlayPercent;
    stInfo.bDeviceClockValid = stSlot.bDeviceClockValid;
    stInfo.bCreateClockValid = stSlot.bCreateClockValid;
    stInfo.bNonNtsc = stSlot.bNonNtsc;
    stInfo.bFullWidth = stSlot.bFullWidth;
    stInfo.bPktOpt5 = stSlot.bPktOpt5;
    stInfo.dwFrameNo = stSlot.dwFrameNo;
    // A clock that is not valid stays zeroed in the descriptor.
    if (stSlot.bDeviceClockValid == 1) stInfo.stDeviceClock = stSlot.stDeviceClock;
    if (stSlot.bCreateClockValid == 1) stInfo.stCreateClock = stSlot.stCreateClock;
    stInfo.stDuration = stSlot.stDuration;
    CopyText(stInfo.szFilePath, stSlot.szFilePath);
    CopyText(stInfo.szTitle, stSlot.szTitle);
    stInfo.bPktOpt11 = stSlot.bPktOpt11;

    // The host's callback and the audio conversion never run at once.
    CQDXPB_AOutPin* pAudio = m_pOwner->AudioPin();
    // The guard is held across both the end event and the frame callback. bGuarded makes sure it
    // is released only if it was taken; without an audio pin there is nothing to wait for.
    bool bGuarded = pAudio != nullptr && WaitForSingleObject(pAudio->m_hCallbackGuard, INFINITE) == WAIT_OBJECT_0;
    if (stSlot.bDownloadMark == 0) {
        // In fast play, pause or step, inter-coded streams end at their last key frame. With a
        // last key frame of 976 and an end frame of 1000, fast play ends at 976 and normal play at
        // 1000.
        bool bFastOrHeld = m_bSpeed != 0 || m_bControl == 1 || m_bControl == 2;
        DWORD dwEnd = StreamKindIsInterCoded(stSlot.bStreamKind) && bFastOrHeld ? m_dwEndKeyFrameNo : m_dwEndFrameNo;
        // 0: the producer has not said where the channel ends yet (it writes the end frame
        // after it hands a frame over), so no frame can be past it.
        if (dwEnd != 0 && stSlot.dwFrameNo >= dwEnd && m_bPlayEndSent == 0) {
            // The descriptor was filled above, so the slot and the descriptor both need the new
            // value.
            stSlot.bPlayPercent = 100;
            stInfo.bPlayPercent = 100;
            ReportPlayEnd(stSlot, true);
        }
    }
    // stInfo lives on this stack and its picture is the sample's own memory, so the host must copy
    // what it wants to keep before returning.
    if (stSlot.stCallback.FrameCallback != nullptr)
        stSlot.stCallback.FrameCallback(ReportChannel(stSlot), &stInfo, stSlot.stCallback.UserValue);
    if (bGuarded) SetEvent(pAudio->m_hCallbackGuard);
    return 1;
}

bool CQDXPB_VOutPin::DecodeJpeg(QDX_FRAME_SLOT& stSlot, int nColour, BYTE bFlags) {
    int nResult = 0;
    // The lengths are unsigned: a 10-byte frame with a 16-byte header would otherwise wrap to a
    // length of nearly 4 GB.
    if (stSlot.pFrameBuf == nullptr || stSlot.dwFrameLen <= stSlot.wPrivHeaderLen) {
        nResult = -1;  // nothing behind the private header
    } else {
        if (m_pJpegDecoder == nullptr) m_pJpegDecoder = new (std::nothrow) CJpegDecoder();
        if (m_pJpegDecoder != nullptr)
            nResult =
                m_pJpegDecoder->DecodeJpegFrame(static_cast<DWORD>(nColour), stSlot.pFrameBuf + stSlot.wPrivHeaderLen,
                                                stSlot.dwFrameLen - stSlot.wPrivHeaderLen, stSlot.pOutBuf,
                                                &stSlot.wWidth, &stSlot.wHeight, bFlags, m_dwOutCapacity);
    }
    // Zero or less is a failure here, including a decoder that could not be allocated, whereas the
    // other two codecs succeed only with 1.
    if (nResult <= 0)
        WriteLog("?#%d QDXPB CH%d: JPEG decoder error is %d \n", __LINE__, static_cast<int>(m_bChannel), nResult);
    return true;  // the host gets the buffer as the library left it
}

bool CQDXPB_VOutPin::DecodeMpeg4(QDX_FRAME_SLOT& stSlot, int nColour, BYTE bFlags) {
    if (stSlot.dwFrameNo == 1) CMPEG4Ipp5Dec::Delete(&m_hMpeg4Decoder);  // a new file
    CMPEG4Ipp5Dec::Create(&m_hMpeg4Decoder);
    CMPEG4Ipp5Dec* pDecoder = m_hMpeg4Decoder;
    // This value stands if no decoder could be made, so the failure branch returns before pDecoder
    // is used again below.
    int nResult = QDX_DEC_ERR_OPEN;
    if (pDecoder != nullptr) {
        pDecoder->m_bVariant = stSlot.bStreamType == QDX_VIDEO_MPEG4_FAMILY1 ? 1 : 0;
        pDecoder->m_wWidth = stSlot.wWidth;
        pDecoder->m_wHeight = stSlot.wHeight;
        // A previous size of 0 means the decoder has had no frame yet. The comparison must come
        // before the previous size is overwritten below.
        if (pDecoder->m_wPrevWidth != 0 && pDecoder->m_wPrevHeight != 0 &&
            (pDecoder->m_wPrevWidth != stSlot.wWidth || pDecoder->m_wPrevHeight != stSlot.wHeight))
            pDecoder->m_bSizeValid = 0;
        pDecoder->m_wPrevWidth = stSlot.wWidth;
        pDecoder->m_wPrevHeight = stSlot.wHeight;
        // Backward play: the key frame this frame predicts from goes first.
        if (m_bDirection == 1 && stSlot.MP4RefFlag == 2 && m_bSpeed <= 2 && stSlot.pRefFrame != nullptr &&
            stSlot.dwRefFrameLen > stSlot.wPrivHeaderLen)
            pDecoder->QDX_Decoder(0, stSlot.pRefFrame + stSlot.wPrivHeaderLen,
                                  stSlot.dwRefFrameLen - stSlot.wPrivHeaderLen, stSlot.pOutBuf, &pDecoder->m_wWidth,
                                  &pDecoder->m_wHeight, 0, m_dwOutCapacity);
        // Decodes into the same buffer as the reference frame, so that picture is replaced and
        // only its effect on the decoder remains.
        if (stSlot.pFrameBuf == nullptr || stSlot.dwFrameLen <= stSlot.wPrivHeaderLen)
            nResult = QDX_DEC_ERR_ARGUMENT;  // shorter than its private header
        else
            nResult = pDecoder->QDX_Decoder(nColour, stSlot.pFrameBuf + stSlot.wPrivHeaderLen,
                                            stSlot.dwFrameLen - stSlot.wPrivHeaderLen, stSlot.pOutBuf,
                                            &pDecoder->m_wWidth, &pDecoder->m_wHeight, bFlags, m_dwOutCapacity);
    }
    if (nResult != 1) {
        WriteLog("?#%d QDXPB CH%d: MPEG4 decoder error is %d \n", __LINE__, static_cast<int>(m_bChannel), nResult);
        return false;
    }
    // The decoder works on its own size members, so a failed frame leaves the producer's size in
    // the slot.
    stSlot.wWidth = pDecoder->m_wWidth;
    stSlot.wHeight = pDecoder->m_wHeight;
    return true;
}

// Unlike DecodeMpeg4, this hands the slot's own size fields to the decoder and decodes no
// reference frame first in backward play.
bool CQDXPB_VOutPin::DecodeH264(QDX_FRAME_SLOT& stSlot, int nColour, BYTE bFlags) {
    if (stSlot.dwFrameNo == 1) CH264Ipp5Dec::Delete(&m_hH264Decoder);  // a new file
    CH264Ipp5Dec::Create(&m_hH264Decoder);
    int nResult = QDX_DEC_ERR_OPEN;
    if (m_hH264Decoder != nullptr) {
        if (stSlot.pFrameBuf == nullptr || stSlot.dwFrameLen <= stSlot.wPrivHeaderLen)
            nResult = QDX_DEC_ERR_ARGUMENT;  // shorter than its private header
        else
            nResult = m_hH264Decoder->QDX_Decoder(nColour, stSlot.pFrameBuf + stSlot.wPrivHeaderLen,
                                                  stSlot.dwFrameLen - stSlot.wPrivHeaderLen, stSlot.pOutBuf,
                                                  &stSlot.wWidth, &stSlot.wHeight, bFlags, m_dwOutCapacity);
    }
    if (nResult != 1) {
        WriteLog("?#%d QDXPB CH%d: H264 decoder error is %d \n", __LINE__, static_cast<int>(m_bChannel), nResult);
        return false;
    }
    return true;
}
