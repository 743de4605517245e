#include <gtest/gtest.h>

#include <cstring>

#include "device/media_data_holder.h"
#include "device/product_family.h"
#include "platform/kernel.h"
#include "platform/winsock.h"

namespace {

TEST(ProductCodeToFamily, EveryCodeOfTheTable) {
    int want[58] = {};
    for (int c : {1, 4, 5, 6}) want[c] = 1;
    for (int c : {2, 7, 8, 9, 14, 15, 16}) want[c] = 2;
    for (int c : {3, 10, 11, 12, 13}) want[c] = 3;
    for (int c : {39, 40, 46, 47, 52, 53}) want[c] = 4;
    for (int c = 0; c < 58; ++c) EXPECT_EQ(ProductCodeToFamily(static_cast<WORD>(c)), want[c]) << c;
    EXPECT_EQ(ProductCodeToFamily(0xFFFF), 0);
}

bool IsOpenEvent(HANDLE h) {
    return h != nullptr && WaitForSingleObject(h, 0) != WAIT_FAILED;
}

class Sockets : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA d;
        ASSERT_EQ(WSAStartup(0x0202, &d), 0);
    }
    void TearDown() override { WSACleanup(); }
    static SOCKET NewSocket() { return socket(AF_INET, SOCK_STREAM, 0); }
    static bool IsOpen(SOCKET s) {
        // Closing an open socket succeeds; a test may close it only once, so this also ends it.
        return closesocket(s) == 0;
    }
};

TEST(MediaDataHolder, AllocTwiceAllocatesOnce) {
    MediaDataHolder h;
    EXPECT_EQ(h.Alloc(), 1);
    MediaDataRec* p = h.m_pMediaDataRec.get();
    ASSERT_NE(p, nullptr);
    HANDLE hEvent = p->hMediaEvent;
    EXPECT_TRUE(IsOpenEvent(hEvent));
    EXPECT_EQ(p->fFrameRate, 1.0f);
    EXPECT_EQ(p->stRecordState.dwTotalFrames, 0u);
    EXPECT_EQ(h.Alloc(), 1);
    EXPECT_EQ(h.m_pMediaDataRec.get(), p);
    EXPECT_EQ(p->hMediaEvent, hEvent);
}

TEST(MediaDataHolder, DerivedHoldersAllocTheirExtraRecordZeroed) {
    SessionDataHolder s;
    ASSERT_EQ(s.Alloc(), 1);
    ASSERT_NE(s.m_pDownloadRequest, nullptr);
    EXPECT_EQ(s.m_pDownloadRequest->dwMinFreeMB, 0u);
    CgiDataHolder c;
    ASSERT_EQ(c.Alloc(), 1);
    ASSERT_NE(c.m_pCgiLogin, nullptr);
    RtspDataHolder r;
    ASSERT_EQ(r.Alloc(), 1);
    ASSERT_NE(r.m_pRtspExtra, nullptr);
    s.m_pDownloadRequest->dwMinFreeMB = 7;
    s.m_pMediaDataRec->stRecordState.dwTotalFrames = 3;
    EXPECT_EQ(s.Reset(), 1);
    EXPECT_EQ(s.m_pDownloadRequest->dwMinFreeMB, 0u);
    EXPECT_EQ(s.m_pMediaDataRec->stRecordState.dwTotalFrames, 0u);
}

TEST(MediaDataHolder, ResetWithoutVideoAndAudioRecords) {
    MediaDataHolder h;
    ASSERT_EQ(h.Alloc(), 1);
    strcpy(h.m_pMediaDataRec->szHost, "10.0.0.1");
    EXPECT_EQ(h.Reset(), 1);
    EXPECT_EQ(h.m_pMediaDataRec->szHost[0], 0);
    EXPECT_EQ(h.m_pVideoDataRec, nullptr);
    EXPECT_TRUE(IsOpenEvent(h.m_pMediaDataRec->hMediaEvent)) << "the holder's own event survives";
}

TEST(MediaDataHolder, VideoAndAudioRecords) {
    MediaDataHolder h;
    EXPECT_EQ(h.AllocVideoDataRec(), 0) << "no channel record yet";
    ASSERT_EQ(h.Alloc(), 1);
    ASSERT_EQ(h.AllocVideoDataRec(), 1);
    HANDLE hVideo = h.m_pMediaDataRec->hVideoEvent;
    EXPECT_TRUE(IsOpenEvent(hVideo));
    ASSERT_EQ(h.AllocVideoDataRec(), 1);
    EXPECT_EQ(h.m_pMediaDataRec->hVideoEvent, hVideo) << "one event";
    ASSERT_EQ(h.AllocAudioDataRec(), 1);
    ASSERT_NE(h.m_pMediaDataRec->pAudioOutDataRec, nullptr);
    BYTE zero[QDX_AUDIO_OUT_BUFFER] = {};
    EXPECT_EQ(memcmp(h.m_pMediaDataRec->pAudioOutDataRec->baSendBuffer, zero, sizeof(zero)), 0);
}

TEST_F(Sockets, DestructorClosesSocketsAndEvents) {
    HANDLE hMedia, hVideo;
    SOCKET s1 = NewSocket(), s2 = NewSocket();
    ASSERT_NE(s1, INVALID_SOCKET);
    {
        MediaDataHolder h;
        ASSERT_EQ(h.Alloc(), 1);
        ASSERT_EQ(h.AllocVideoDataRec(), 1);
        ASSERT_EQ(h.AllocAudioDataRec(), 1);
        h.m_pMediaDataRec->hCmdSocket = s1;
        h.m_pMediaDataRec->hVideoSocket = s2;
        hMedia = h.m_pMediaDataRec->hMediaEvent;
        hVideo = h.m_pMediaDataRec->hVideoEvent;
        strcpy(h.m_pMediaDataRec->szPassword, "secret");
    }
    EXPECT_FALSE(IsOpen(s1));
    EXPECT_FALSE(IsOpen(s2));
    EXPECT_EQ(WaitForSingleObject(hMedia, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(hVideo, 0), WAIT_FAILED);
}

TEST_F(Sockets, CopyFromMovesDeviceStateAndKeepsOwnHandles) {
    SOCKET s = NewSocket();
    MediaDataHolder dst;
    ASSERT_EQ(dst.Alloc(), 1);
    HANDLE hDstEvent = dst.m_pMediaDataRec->hMediaEvent;
    HANDLE hSrcEvent;
    {
        MediaDataHolder src;
        ASSERT_EQ(src.Alloc(), 1);
        ASSERT_EQ(src.AllocVideoDataRec(), 1);
        hSrcEvent = src.m_pMediaDataRec->hMediaEvent;
        src.m_pMediaDataRec->hVideoSocket = s;
        src.m_pMediaDataRec->wProductCode = 16;
        strcpy(src.m_pMediaDataRec->szSessionID, "abc");
        src.m_pMediaDataRec->pImageFrame = src.m_pVideoDataRec->baFrameBuffer;
        src.m_pVideoDataRec->baFrameBuffer[0] = 0x77;
        // dst has no VideoDataRec: only the parts both have are copied.
        dst.CopyFrom(src);
        EXPECT_EQ(dst.m_pVideoDataRec, nullptr);
        EXPECT_EQ(dst.m_pMediaDataRec->hVideoSocket, s);
        EXPECT_EQ(dst.m_pMediaDataRec->wProductCode, 16);
        EXPECT_STREQ(dst.m_pMediaDataRec->szSessionID, "abc");
        EXPECT_EQ(dst.m_pMediaDataRec->hMediaEvent, hDstEvent) << "the copy keeps its own event";
        EXPECT_EQ(dst.m_pMediaDataRec->pImageFrame, nullptr) << "no pointer into the source's records";
        src.Reset();  // as the download start does: the socket now belongs to dst
    }
    EXPECT_EQ(WaitForSingleObject(hSrcEvent, 0), WAIT_FAILED) << "the source closed its own event";
    EXPECT_TRUE(IsOpenEvent(hDstEvent));
    EXPECT_TRUE(IsOpen(s)) << "the moved socket stayed open";
    dst.m_pMediaDataRec->hVideoSocket = 0;
}

TEST(MediaDataHolder, ClearFrameTableFreesFrames) {
    MediaDataHolder h;
    ASSERT_EQ(h.Alloc(), 1);
    h.m_pMediaDataRec->stFrameTable.apFrames[3] = new BYTE[10];
    h.m_pMediaDataRec->stFrameTable.dwCount1 = 4;
    EXPECT_EQ(h.ClearFrameTable(), 1);
    EXPECT_EQ(h.m_pMediaDataRec->stFrameTable.apFrames[3], nullptr);
    EXPECT_EQ(h.m_pMediaDataRec->stFrameTable.dwCount1, 0u);
}

}  // namespace
