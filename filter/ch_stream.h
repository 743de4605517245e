// The playback stream of one recorded file on one channel: the host's request, the play state
// the controls set, the push loop's time keeping and the channel's callback block, with the
// recording reader that owns the files, the read-ahead buffer and the index cache.
// About 1.5 MB: allocate it with new (std::nothrow).
#pragma once

#include <atomic>
#include <memory>
#include <new>

#include "include/qdxpb.h"
#include "platform/kernel.h"
#include "record/recording_reader.h"
#include "support/stopwatch.h"

// An event shared by the stream and whoever waits for its removal: the last holder closes it,
// so the push loop may delete the stream and set the event while Stop still waits, and a Stop
// that gave up leaks nothing.
using SharedEvent = std::shared_ptr<void>;
SharedEvent MakeSharedEvent(BOOL bManualReset, BOOL bInitialState);

class CCHStream {
public:
    CCHStream();           // creates hRemoveEvent (auto reset, unsignalled)
    virtual ~CCHStream();  // the reader closes the files and frees a reference frame still held

    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;

    bool IsConstructed() const { return hRemoveEvent != nullptr; }

    // The stream's slot in the list = its channel number; 0 before insertion asks the list for
    // the first free slot.
    DWORD dwChannel = 0;
    // Play state: written by the host's threads, read by the worker.
    std::atomic<BYTE> bPlayControl{0};  // 0 play, 1 pause, 2 step, 3 remove
    std::atomic<BYTE> bPlayDirection{0};
    std::atomic<BYTE> bPlaySpeed{0};
    std::atomic<BYTE> bAudioOn{0};
    std::atomic<BYTE> bReplay{0};
    // The caller's record after Add's write-backs; bAudioMode follows QDXPB_AVControl.
    QDXPB_ADD stAdd{};
    // Time keeping of the push loop (ms).
    DWORD dwPrevVideoTime = 0;
    DWORD dwVideoTime = 0;
    DWORD dwPrevAudioTime = 0;
    DWORD dwAudioTime = 0;
    DWORD dwMediaTimeInterval = 0;
    DWORD dwFirstVideoTime = 0;
    DWORD dwSlotPrevTime = 0;  // the pending frame's time pair, kept until a slot is free
    DWORD dwSlotTime = 0;
    BYTE bFramePending = 0;   // the current frame is read and waits for a free ring slot
    BYTE bUnlockPending = 0;  // repositioned; the video pin is released with the next frame queued
    BYTE bVideoFrame = 0;
    // Wall-clock times of the current frame (valid as the reader's DeviceClockValid and
    // CreateClockValid say).
    SYSTEMTIME stDeviceClock{};
    SYSTEMTIME stCreateClock{};
    SharedEvent hRemoveEvent;  // set by the push loop once the stream is gone
    // Host threads inside a play control on this stream: taken under the list lock; the push
    // loop visits and removes a stream only while none holds it.
    std::atomic<int> nControlRefs{0};
    CStopWatch swRead;
    QDXPB_CALLBACK stCallback{};
    CCHStream* pPrev = nullptr;
    CCHStream* pNext = nullptr;
    // The recorded file; the push loop alone reads and moves it.
    CRecordingReader m_Reader;
};
