// The playback stream of one recorded file on one channel: the open media and index files, the
// head, the read-ahead buffer and index cache (the navigation's part, QDX_NAV_STREAM), the play
// state the controls set, the push loop's time keeping, and the channel's callback block.
// About 1.5 MB: allocate it with new (std::nothrow).
#pragma once

#include <memory>
#include <new>

#include "include/qdxpb.h"
#include "platform/kernel.h"
#include "record/playback_nav.h"
#include "support/stopwatch.h"

// An event shared by the stream and whoever waits for its removal: the last holder closes it,
// so the push loop may delete the stream and set the event while Stop still waits, and a Stop
// that gave up leaks nothing.
using SharedEvent = std::shared_ptr<void>;
SharedEvent MakeSharedEvent(BOOL bManualReset, BOOL bInitialState);

class CCHStream : public QDX_NAV_STREAM {
public:
    CCHStream();           // creates hRemoveEvent (auto reset, unsignalled)
    virtual ~CCHStream();  // closes hMediaFile and hIndexFile; frees a reference frame still held

    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;

    bool IsConstructed() const { return hRemoveEvent != nullptr; }

    // Time keeping of the push loop (ms).
    DWORD dwPrevVideoTime = 0;
    DWORD dwVideoTime = 0;
    DWORD dwPrevAudioTime = 0;
    DWORD dwAudioTime = 0;
    DWORD dwMediaTimeInterval = 0;
    DWORD dwFirstVideoTime = 0;
    DWORD dwSlotPrevTime = 0;  // the pending frame's time pair, kept until a slot is free
    DWORD dwSlotTime = 0;
    BYTE bFramePending = 0;  // the current frame is read and waits for a free ring slot
    BYTE bUnlockPending = 0;  // repositioned; the video pin is released with the next frame queued
    BYTE bVideoFrame = 0;
    BYTE bDeviceClockValid = 0;
    SYSTEMTIME stDeviceClock{};
    BYTE bCreateClockValid = 0;
    SYSTEMTIME stCreateClock{};
    SYSTEMTIME stDuration{};
    SharedEvent hRemoveEvent;  // set by the push loop once the stream is gone
    // Host threads inside a play control on this stream: taken under the list lock, and the push
    // loop removes a marked stream only while none holds it.
    std::atomic<int> nControlRefs{0};
    CStopWatch swRead;
    QDXPB_CALLBACK stCallback{};
    CCHStream* pPrev = nullptr;
    CCHStream* pNext = nullptr;
};
