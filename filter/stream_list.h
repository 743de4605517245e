// The filter's playback streams: 256 slots numbered like the channels, linked from a head, with
// the list's own lock (an auto-reset event created signalled: waiting takes it, setting it
// releases it).
#pragma once

#include "filter/ch_stream.h"

class CCHStreamList {
public:
    static constexpr DWORD kSlots = 256;

    CCHStreamList();   // creates hLockEvent, clears the slots
    ~CCHStreamList();  // RemoveAllStreams, then closes hLockEvent

    // Deletes every stream, clears the slots, the head and the count; 1.
    int32_t RemoveAllStreams();
    // The stream of slot s (1..256), or null.
    CCHStream* StreamOfSlot(DWORD dwSlot) const;
    bool HasLockEvent() const { return hLockEvent != nullptr; }

    DWORD dwCount = 0;
    CCHStream* pHead = nullptr;
    CCHStream* apStreams[kSlots] = {};
    HANDLE hLockEvent = nullptr;
};
