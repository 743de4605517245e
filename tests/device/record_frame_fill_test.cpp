/*
 * Checks that FillRecordFrame carries the facts of a MediaDataRec into a QDX_RECORD_FRAME. A
 * zeroed record gets its fields set, the target frame is first filled with junk, and after one
 * call the frame is compared with the record field by field. Texts and the time are copied, while
 * the image, the audio and the record state are passed as pointers. A filled frame therefore stays
 * usable just as long as the record and its buffers live.
 */
#include "device/record_frame_fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The record comes from calloc, so it has to go back through free; the default deleter of
// unique_ptr would call delete on it.
struct Freed {
    void operator()(MediaDataRec* p) const { std::free(p); }
};

// No constructor runs: the fields start as zero bytes, and a test sets what it needs.
std::unique_ptr<MediaDataRec, Freed> ZeroRecord() {
    return std::unique_ptr<MediaDataRec, Freed>(static_cast<MediaDataRec*>(std::calloc(1, sizeof(MediaDataRec))));
}

TEST(FillRecordFrame, CarriesEveryFactTheWriterReadsAndPointsAtTheRecordsState) {
    auto rec = ZeroRecord();
    BYTE abVideo[4] = {1, 2, 3, 4};
    BYTE abAudio[2] = {5, 6};
    rec->wProductCode = 7;
    std::memset(rec->szUserName, 'u', sizeof rec->szUserName);  // no terminator: the writer cuts
    std::strcpy(rec->szHost, "10.1.2.3");
    std::memset(rec->szChannelTitle, 't', sizeof rec->szChannelTitle);
    rec->bStreamMode = 1;
    rec->bStreamFormat = 2;
    rec->bAudioCodec = 9;
    rec->bFrameStream = 1;
    rec->bFrameType = 3;
    rec->bDateTimeValid = 1;
    rec->stFrameTime = {2026, 12, 0, 27, 15, 4, 5, 0};
    rec->wFrameWidth = 704;
    rec->wFrameHeight = 576;
    // Image and audio get different pointers, lengths and stamps (4 and 2 bytes, 4000 and 4010),
    // so a mix-up of the two shows.
    rec->pImageFrame = abVideo;
    rec->dwImageStrmLen = 4;
    rec->dwImageCurrTimeStamp = 4000;
    rec->dwImageTimeStampItva = 40;
    rec->pAudioFrame = abAudio;
    rec->dwAudioStrmLen = 2;
    rec->dwAudioCurrTimeStamp = 4010;
    rec->dwFrameOption = 1;
    // The value has a bit above the low byte: a copy cut to one byte would arrive as 1 instead of
    // 0x101.
    rec->bAlarmEvent = 0x101;
    rec->bMotionEvent = 0x1;
    rec->dwTimeStampWrap = 47721858;

    QDX_RECORD_FRAME f;
    std::memset(&f, 0xCC, sizeof f);  // nothing of a previous frame may survive
    FillRecordFrame(rec.get(), &f);
    // The family is derived, not copied: product code 7 belongs to family 2.
    EXPECT_EQ(f.nDeviceFamily, 2);
    // Compared as raw bytes, because the field is full and has no terminator at which a string
    // comparison could stop.
    EXPECT_EQ(std::memcmp(f.szUserName, rec->szUserName, sizeof f.szUserName), 0);
    EXPECT_STREQ(f.szHost, "10.1.2.3");
    EXPECT_EQ(std::memcmp(f.szChannelTitle, rec->szChannelTitle, sizeof f.szChannelTitle), 0);
    EXPECT_EQ(f.bStreamMode, 1);
    EXPECT_EQ(f.bStreamFormat, 2);
    EXPECT_EQ(f.bAudioCodec, 9);
    EXPECT_EQ(f.bFrameStream, 1);
    EXPECT_EQ(f.bFrameType, 3);
    EXPECT_EQ(f.bDateTimeValid, 1u);
    EXPECT_EQ(std::memcmp(&f.stFrameTime, &rec->stFrameTime, sizeof f.stFrameTime), 0);
    EXPECT_EQ(f.wFrameWidth, 704);
    EXPECT_EQ(f.wFrameHeight, 576);
    EXPECT_EQ(f.pImageFrame, abVideo);
    EXPECT_EQ(f.dwImageStrmLen, 4u);
    EXPECT_EQ(f.dwImageCurrTimeStamp, 4000u);
    EXPECT_EQ(f.dwImageTimeStampItva, 40u);
    EXPECT_EQ(f.pAudioFrame, abAudio);
    EXPECT_EQ(f.dwAudioStrmLen, 2u);
    EXPECT_EQ(f.dwAudioCurrTimeStamp, 4010u);
    EXPECT_EQ(f.dwFrameOption, 1u);
    EXPECT_EQ(f.bAlarmEvent, 0x101u);
    EXPECT_EQ(f.bMotionEvent, 1u);
    EXPECT_EQ(f.dwTimeStampWrap, 47721858u);
    // The frame must hold the address of the record's own state, so that changes made through it
    // stay with the record from one frame to the next.
    EXPECT_EQ(f.pState, &rec->stRecordState);
}

}  // namespace
