/*
 * Builds the writer's view of one frame from the channel record. Texts and plain values are
 * copied, while image, audio and writer state are passed as pointers, so the channel record has to
 * outlive the use of the frame record.
 */
#include "device/record_frame_fill.h"

#include <cstring>

#include "device/product_family.h"

namespace {
// The channel record's texts are bounded by their fields, not always terminated.
template <size_t N>
void CopyField(char (&szDst)[N], const char (&szSrc)[N]) {
    // Both arrays share one N, so fields of different sizes do not compile; the whole field is
    // copied, whatever stands behind a zero byte included.
    std::memcpy(szDst, szSrc, N);
}
}  // namespace

void FillRecordFrame(MediaDataRec* pRec, QDX_RECORD_FRAME* pFrame) {
    *pFrame = QDX_RECORD_FRAME{};
    pFrame->nDeviceFamily = ProductCodeToFamily(pRec->wProductCode);
    CopyField(pFrame->szUserName, pRec->szUserName);
    CopyField(pFrame->szHost, pRec->szHost);
    CopyField(pFrame->szChannelTitle, pRec->szChannelTitle);
    pFrame->bStreamMode = pRec->bStreamMode;
    pFrame->bStreamFormat = pRec->bStreamFormat;
    pFrame->bAudioCodec = pRec->bAudioCodec;
    pFrame->bFrameStream = pRec->bFrameStream;
    pFrame->bFrameType = pRec->bFrameType;
    pFrame->bDateTimeValid = pRec->bDateTimeValid;
    pFrame->stFrameTime = pRec->stFrameTime;
    pFrame->wFrameWidth = pRec->wFrameWidth;
    pFrame->wFrameHeight = pRec->wFrameHeight;
    pFrame->pImageFrame = pRec->pImageFrame;
    pFrame->dwImageStrmLen = pRec->dwImageStrmLen;
    pFrame->dwImageCurrTimeStamp = pRec->dwImageCurrTimeStamp;
    pFrame->dwImageTimeStampItva = pRec->dwImageTimeStampItva;
    pFrame->pAudioFrame = pRec->pAudioFrame;
    pFrame->dwAudioStrmLen = pRec->dwAudioStrmLen;
    pFrame->dwAudioCurrTimeStamp = pRec->dwAudioCurrTimeStamp;
    pFrame->dwFrameOption = pRec->dwFrameOption;
    pFrame->bAlarmEvent = pRec->bAlarmEvent;
    pFrame->bMotionEvent = pRec->bMotionEvent;
    pFrame->dwTimeStampWrap = pRec->dwTimeStampWrap;
    // Changes made through pState land in the channel record, so they last when the next fill
    // resets the frame record.
    pFrame->pState = &pRec->stRecordState;
}
