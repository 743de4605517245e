#include "filter/push_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "codec/jpeg_decoder.h"
#include "codec/stream_probe.h"
#include "filter/frame_ring.h"
#include "filter/qdxpb_sf.h"
#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"
#include "support/log.h"
#include "support/text_convert.h"
#include "support/time_convert.h"

namespace {
CQDXPB_VOutPin* PlayPinOf(CQDXPB_SF& filter, DWORD dwChannel) {
    if (dwChannel < 1 || dwChannel > static_cast<DWORD>(CQDXPB_SF::kChannels)) return nullptr;
    return filter.m_apPlayPin[dwChannel - 1];
}

void EndOfData(CQDXPB_SF& filter, CCHStream& s, BYTE bControl, bool bAtPacket) {
    // Pause, unless Stop marked the stream for removal meanwhile: that mark is never lost.
    s.bPlayControl.compare_exchange_strong(bControl, 1);
    int nCode = 0;
    if (s.stAdd.bEndKind == 0) {
        WriteLog("QDXPB CH%d: GetCallError QDXPB_CALL_BREAK_FILE \n", s.dwChannel);
        nCode = QDXPB_CALL_BREAK_FILE;
    } else if (s.stAdd.bEndKind == 1) {
        WriteLog("QDXPB CH%d: GetCallError QDXPB_CALL_END_OF_STREAM \n", s.dwChannel);
        nCode = QDXPB_CALL_END_OF_STREAM;
    } else {
        return;
    }
    // Resuming retries the packet that could not be played; with none found, the same place.
    if (bAtPacket) s.m_Reader.BackToPacket();
    const QDXPB_CALLBACK& cb = filter.m_stDefaultCallback;
    if (cb.EventCallback != nullptr) cb.EventCallback(static_cast<int32_t>(s.dwChannel), nCode, nullptr, cb.UserValue);
}

// Serves the video pin's reset request. false ends the loop (semaphores not made).
bool ServeVideoReset(CQDXPB_VOutPin& pin, CCHStream& s, bool* pbServed) {
    *pbServed = false;
    switch (pin.m_ring.ServeResetRequest()) {
        case RingReset::kNone: return true;
        case RingReset::kIgnored:
            WriteLog("???#%d QDXPB CH%d: reset asked of an unlocked pin, ignored. \n", __LINE__, s.dwChannel);
            return true;
        case RingReset::kFailed:
            WriteLog("???#%d QDXPB CH%d: error, ResetRingSemaphores. \n", __LINE__, s.dwChannel);
            return false;
        case RingReset::kDone: break;
    }
    *pbServed = true;
    s.bFramePending = 0;
    s.dwPrevVideoTime = s.dwVideoTime = s.dwPrevAudioTime = s.dwAudioTime = 0;
    DWORD dwTarget = pin.m_dwPosIndex.load();
    // A target outside the play range (a pin that took no frame yet holds 0) is clamped to it.
    if (dwTarget < s.stAdd.dwFirstIndex) dwTarget = s.stAdd.dwFirstIndex;
    if (s.stAdd.dwLastIndex != 0 && dwTarget > s.stAdd.dwLastIndex) dwTarget = s.stAdd.dwLastIndex;
    s.m_Reader.SetCurrentIndex(dwTarget);
    WriteLog("QDXPB CH%d: Reset, update idx=%lu \n", s.dwChannel, static_cast<unsigned long>(dwTarget));
    // Repositioned before the pin is released: a failure leaves the pin locked, so the removal
    // that follows never tears down a ring its streaming thread is using. The reader drops the
    // reference frame of the frame before.
    const int nMoved = s.m_Reader.Reposition(s.bPlayDirection.load(), s.bPlaySpeed.load());
    if (nMoved != 1) {
        if (nMoved == -2) {
            pin.m_ring.m_bResetRequest = 1;  // the read is tried again in the next pass
        } else {
            WriteLog("???#%d QDXPB CH%d: reposition failed, stream removed. \n", __LINE__, s.dwChannel);
            BYTE bControl = s.bPlayControl.load();
            while (bControl != 3 && !s.bPlayControl.compare_exchange_weak(bControl, 3)) {
            }
        }
        return true;
    }
    // The pin stays locked until the frame at the new place is in its ring: a paused channel
    // steps to show that frame, and a step that found the ring empty would be spent on a filler.
    s.bUnlockPending = 1;
    return true;
}

// Releases a pin held since its reset, unless a controller asked for another reset meanwhile.
void ReleaseAfterReset(CQDXPB_VOutPin& pin, CCHStream& s) {
    if (s.bUnlockPending == 0) return;
    s.bUnlockPending = 0;
    pin.m_ring.UnlockUnlessResetAsked();
}

bool ServeAudioReset(CQDXPB_AOutPin& pin) {
    RingReset eReset = pin.m_ring.ServeResetRequest();
    if (eReset == RingReset::kFailed) return false;
    if (eReset != RingReset::kDone) return true;
    pin.m_ring.UnlockUnlessResetAsked();
    WriteLog("QDXPB: reset and unlock audio %d is ok. \n", static_cast<int>(pin.m_bChannel));
    return true;
}

void ComputeWallClocks(CCHStream& s) {
    const CRecordingReader& reader = s.m_Reader;
    const QDX_PACKET_INFO& packet = reader.Packet();
    auto elapsed = [&s, &reader]() -> DWORD {
        if (s.dwVideoTime >= s.dwFirstVideoTime) return s.dwVideoTime - s.dwFirstVideoTime;
        return reader.Options().dwTimeStampWrap - s.dwFirstVideoTime + s.dwVideoTime;
    };
    if (reader.DeviceClockValid() == 1) {
        if (packet.stDateTime2.wYear != 0) {
            s.stDeviceClock = packet.stDateTime2;
        } else {
            WallClockAfter(reader.MainHeader().stDeviceTime, elapsed(), &s.stDeviceClock);
        }
    }
    if (reader.CreateClockValid() == 1) {
        if (packet.stDateTime.wYear != 0) {
            s.stCreateClock = packet.stDateTime;
        } else {
            WallClockAfter(reader.MainHeader().stCreateTime, elapsed(), &s.stCreateClock);
        }
    }
}

void TimeFrame(CCHStream& s) {
    const DWORD dwFirst = s.stAdd.dwFirstIndex;
    const DWORD dwCurrent = s.m_Reader.CurrentIndex();
    if (dwCurrent == dwFirst) s.dwPrevVideoTime = s.dwVideoTime = s.dwPrevAudioTime = s.dwAudioTime = 0;
    BYTE bCodec = s.m_Reader.Packet().bStreamType;
    if (IsVideoCodec(bCodec))
        s.bVideoFrame = 1;
    else if (IsAudioCodec(bCodec))
        s.bVideoFrame = 0;
    CRecordingReader& reader = s.m_Reader;
    bool bStoreBack = false;
    DWORD dwTime = FrameTimeOf(reader.FileFamily(), reader.MainHeader().wVersion, reader.Packet().dwTimeStamp,
                               reader.Payload(), reader.PayloadLen(), &bStoreBack);
    if (bStoreBack) reader.StoreTimeStamp(dwTime);
    DWORD& dwNow = s.bVideoFrame ? s.dwVideoTime : s.dwAudioTime;
    DWORD& dwPrev = s.bVideoFrame ? s.dwPrevVideoTime : s.dwPrevAudioTime;
    dwNow = dwTime;
    if (dwPrev == 0) {
        dwPrev = dwNow;
        s.dwMediaTimeInterval = 0;
    } else {
        auto nDiff = static_cast<int32_t>(dwNow - dwPrev);
        DWORD dwInterval = nDiff < 0 ? static_cast<DWORD>(-static_cast<int64_t>(nDiff)) : static_cast<DWORD>(nDiff);
        if (s.bVideoFrame) {
            if (s.bPlayDirection == 0 && nDiff < 0)
                WriteLog("?#%d QDXPB CH%d: pCCHStream->dwMediaTimeInterval=%d. \n", __LINE__, s.dwChannel, nDiff);
            if (dwInterval > 60000)
                WriteLog("???#%d QDXPB CH%d: error, pCCHStream->dwMediaTimeInterval=%d. \n", __LINE__, s.dwChannel,
                         static_cast<int>(dwInterval));
        } else if (dwInterval > 3000) {
            dwInterval = 512;
        }
        s.dwMediaTimeInterval = dwInterval;
    }
    if (dwCurrent == dwFirst) s.dwFirstVideoTime = s.dwVideoTime;
    ComputeWallClocks(s);
    s.dwSlotPrevTime = dwPrev;
    s.dwSlotTime = dwNow;
    dwPrev = dwNow;
    s.bFramePending = 1;
}

bool FillSlot(CCHStream& s, QDX_FRAME_SLOT& slot, bool bToVideoRing) {
    CRecordingReader& reader = s.m_Reader;
    const QDX_PACKET_INFO& packet = reader.Packet();
    const QDX_MAIN_HEADER& head = reader.MainHeader();
    const DWORD dwLen = reader.PayloadLen();
    const BYTE* pPayload = reader.Payload();
    if (!CopyFrameIntoSlot(slot, pPayload, dwLen)) return false;
    s.bFramePending = 0;
    const BYTE bCodec = packet.bStreamType;
    if (bToVideoRing && s.bPlayDirection == 1 && bCodec == QDX_VIDEO_MPEG4_FAMILY1 && s.bPlaySpeed <= 2) {
        // The slot owns the reference frame from now on.
        std::free(slot.pRefFrame);
        slot.pRefFrame = reader.TakeRefFrame(&slot.dwRefFrameLen);
    }
    if (reader.FileFamily() == QDX_FILE_FAMILY_5) {
        if (bCodec == QDX_VIDEO_MPEG4 || bCodec == QDX_VIDEO_JPEG || bCodec == QDX_VIDEO_MPEG4_FAMILY1)
            slot.wPrivHeaderLen = dwLen > 20 && (pPayload[20] & 0x7F) == 0x53 ? 104 : 32;
    } else {
        slot.wPrivHeaderLen = 0;
    }
    const DWORD dwCurrent = packet.dwFrameNo;
    slot.dwFileFamily = reader.FileFamily();
    slot.dwFrameNo = dwCurrent;
    CopyText(slot.szFilePath, s.stAdd.szFilePath);
    if (s.stAdd.dwLastIndex != 0) {
        uint64_t qwPercent = dwCurrent <= s.stAdd.dwFirstIndex ? 0 : uint64_t{dwCurrent} * 100 / s.stAdd.dwLastIndex;
        slot.bPlayPercent = static_cast<BYTE>(qwPercent > 100 ? 100 : qwPercent);
    }
    slot.bStreamKind = head.bStreamKind;
    slot.bStreamType = bCodec;
    slot.wWidth = packet.wWidth;
    slot.wHeight = packet.wHeight;
    slot.bNonNtsc = packet.bNonNtsc;
    slot.bFullWidth = packet.bFullWidth;
    slot.bFrameOption = packet.bFrameOption;
    slot.bPktOpt5 = packet.bPktOpt5;
    slot.bPktOpt11 = packet.bPktOpt11;
    // The push loop's frames are never download frames, whatever the slot held before.
    slot.bDownloadMark = 0;
    slot.bDeviceClockValid = reader.DeviceClockValid();
    slot.MP4RefFlag = reader.RefFlag();
    CopyText(slot.szTitle, reader.Options().szTitle);
    slot.dwTime = s.dwSlotTime;
    slot.dwPrevTime = s.dwSlotPrevTime;
    slot.dwMediaTimeInterval = s.dwMediaTimeInterval;
    slot.stDuration = reader.Duration();
    slot.stDeviceClock = s.stDeviceClock;
    slot.bCreateClockValid = reader.CreateClockValid();
    slot.stCreateClock = s.stCreateClock;
    slot.dwFirstIndex = s.stAdd.dwFirstIndex;
    slot.dwLastIndex = s.stAdd.dwLastIndex;
    slot.dwIndexCount = head.dwIndexCount;
    slot.stCallback = s.stCallback;
    // Read on behind the payload.
    reader.SkipPayload();
    return true;
}

PushVisit QueueFrame(CQDXPB_SF& filter, CQDXPB_VOutPin& vpin, CCHStream& s) {
    const bool bVideo = s.bVideoFrame == 1;
    CQDXPB_AOutPin* pAudio = filter.m_pAudioPin;
    if (!bVideo && (pAudio == nullptr || s.bAudioOn == 0)) {
        s.bFramePending = 0;
        s.m_Reader.SkipPayload();
        return PushVisit::kNext;
    }
    auto fill = [&](QDX_FRAME_SLOT& slot) {
        if (!FillSlot(s, slot, bVideo)) return false;
        // Written before the slot is published: the streaming thread reads them for the very
        // frame it takes, the first of a play included.
        vpin.m_dwLastIndex = s.stAdd.dwLastIndex;
        vpin.m_dwEndFrameNo = s.m_Reader.LastVideoFrameNo();
        vpin.m_dwEndKeyFrameNo = s.m_Reader.LastKeyFrameNo();
        vpin.m_bAudioOn = s.bAudioOn;
        vpin.m_bOutputFormat = s.stAdd.bOutputFormat;
        return true;
    };
    RingPut put = bVideo ? vpin.m_ring.Put(filter.m_hCloseEvent, fill) : pAudio->m_ring.Put(filter.m_hCloseEvent, fill);
    switch (put) {
        case RingPut::kClosed: return PushVisit::kClosed;
        case RingPut::kFailed:
            WriteLog("???#%d QDXPB CH%d: Wait PushStreamControl error. \n", __LINE__, s.dwChannel);
            return PushVisit::kFailed;
        case RingPut::kNoMemory:
            WriteLog("???#%d QDXPB CH%d: error, no memory for the frame. \n", __LINE__, s.dwChannel);
            return PushVisit::kNext;
        case RingPut::kPut:
            if (bVideo) ReleaseAfterReset(vpin, s);
            break;
        case RingPut::kFull: break;
    }
    return PushVisit::kNext;
}
}  // namespace

DWORD FrameTimeOf(DWORD dwFileFamily, WORD wVersion, DWORD dwTimeStamp, const BYTE* pPayload, DWORD dwPayloadLen,
                  bool* pbStoreBack) {
    *pbStoreBack = false;
    DWORD t = dwTimeStamp;
    const bool bFamily5 = dwFileFamily == QDX_FILE_FAMILY_5;
    const bool bOld = wVersion < QDX_OLD_VERSION_LIMIT;
    if (bFamily5 && t == 0) {
        DWORD dwProbe = 0;
        if (QDXBrid_GetTimestamp(pPayload, dwPayloadLen, &dwProbe, nullptr) == 1) {
            t = dwProbe;
            if (!bOld) {
                t = dwProbe / 90;
                *pbStoreBack = true;
            }
        }
    }
    return bFamily5 && bOld ? t / 90 : t;
}

bool WallClockAfter(const SYSTEMTIME& stBase, DWORD dwElapsedMs, SYSTEMTIME* pClock) {
    time_t tBase = 0;
    if (stBase.wYear >= 1900) {
        std::tm tmBase = TmFromSystemTime(stBase);
        tBase = std::mktime(&tmBase);
        if (tBase == static_cast<time_t>(-1)) return false;
    }
    time_t tNow = tBase + static_cast<time_t>(dwElapsedMs / 1000);
    std::tm tmNow{};
    if (localtime_r(&tNow, &tmNow) == nullptr) return false;
    *pClock = SystemTimeFromTm(tmNow);
    return true;
}

bool RemoveMarkedStream(CQDXPB_SF& filter) {
    CCHStream* pStream = filter.m_StreamList.pHead;
    // A stream a control still holds is removed in a later pass.
    while (pStream != nullptr && (pStream->bPlayControl.load() != 3 || pStream->nControlRefs.load() != 0))
        pStream = pStream->pNext;
    if (pStream == nullptr) return false;
    const DWORD dwChannel = pStream->dwChannel;
    CQDXPB_VOutPin* pPin = PlayPinOf(filter, dwChannel);
    // Only a locked ring is torn down: its streaming thread is on fillers and out of the ring.
    if (pPin != nullptr && pPin->m_ring.IsLocked() == 1) {
        pPin->m_ring.ReleaseFrames();
        // A new stream on the channel starts with fresh decoders, whatever its codec.
        delete pPin->m_pJpegDecoder;
        pPin->m_pJpegDecoder = nullptr;
        CMPEG4Ipp5Dec::Delete(&pPin->m_hMpeg4Decoder);
        CH264Ipp5Dec::Delete(&pPin->m_hH264Decoder);
    } else if (pPin != nullptr) {
        WriteLog("???#%d QDXPB CH%d: ring of an unlocked pin kept at removal. \n", __LINE__, dwChannel);
    }
    // The event outlives the stream: whoever waits for it holds it too.
    SharedEvent spRemoved = std::move(pStream->hRemoveEvent);
    filter.m_StreamList.RemoveStream(dwChannel);
    if (spRemoved) SetEvent(spRemoved.get());
    return true;
}

PushVisit VisitStream(CQDXPB_SF& filter, CCHStream& s) {
    // A control changing the channel asks for its reset before it has written the rest of the
    // play state (the step of a seek, the sound of an audio switch): the stream waits for a later
    // pass, so what the loop repositions and queues follows the control's whole change, and the
    // control has returned before the pin shows any of it.
    if (s.nControlRefs.load() != 0) return PushVisit::kNext;
    const BYTE bControl = s.bPlayControl.load();
    if (bControl != 0 && bControl != 2) return PushVisit::kNext;  // paused, or marked for removal
    CQDXPB_VOutPin* pPin = PlayPinOf(filter, s.dwChannel);
    if (pPin == nullptr) return PushVisit::kNext;
    CQDXPB_VOutPin& pin = *pPin;

    if (s.bReplay.load() == 1 && bControl == 0) {
        s.bReplay = 0;
        pin.m_bPlayEndSent = 0;
        s.bFramePending = 0;
        DWORD dwStart = s.bPlayDirection == 1 && s.stAdd.dwLastIndex != 0 ? s.stAdd.dwLastIndex : s.stAdd.dwFirstIndex;
        pin.m_dwPosIndex = dwStart;
        s.m_Reader.Replay(dwStart);
        WriteLog("QDXPB CH%d: Replay is ok. \n", s.dwChannel);
    }

    bool bReset = false;
    if (!ServeVideoReset(pin, s, &bReset)) return PushVisit::kFailed;
    if (bReset && s.bPlayControl.load() == 3) return PushVisit::kNext;
    if (bReset && pin.m_ring.m_bResetRequest.load() == 1) return PushVisit::kNext;  // retried next pass

    if (!bReset && s.bFramePending == 0 && s.m_Reader.AtEndOfRange(s.bPlayDirection.load(), s.bPlaySpeed.load())) {
        ReleaseAfterReset(pin, s);  // no frame follows at the end of the range
        return PushVisit::kNext;
    }

    if (filter.m_pAudioPin != nullptr && !ServeAudioReset(*filter.m_pAudioPin)) {
        WriteLog("???#%d QDXPB CH%d: error, audio ResetRingSemaphores. \n", __LINE__, s.dwChannel);
        return PushVisit::kFailed;
    }

    if (s.bFramePending == 0) {
        const RecordingRead eRead = s.m_Reader.ReadNextFrame(s.bPlayDirection.load(), s.bPlaySpeed.load());
        if (eRead == RecordingRead::kRetry) return PushVisit::kNext;
        if (eRead == RecordingRead::kEnd || eRead == RecordingRead::kEndAtPacket) {
            ReleaseAfterReset(pin, s);
            EndOfData(filter, s, bControl, eRead == RecordingRead::kEndAtPacket);
            return PushVisit::kNext;
        }
        const BYTE bSub = s.stAdd.bSubChannel;
        const QDX_PACKET_INFO& packet = s.m_Reader.Packet();
        if ((bSub != 0 && bSub != packet.bPktOpt5) || packet.wMagic == QDX_FILLER_MAGIC) {
            s.m_Reader.SkipPayload();
            return PushVisit::kNext;
        }
        TimeFrame(s);
    }
    return QueueFrame(filter, pin, s);
}
