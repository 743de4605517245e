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

    // Links the stream and puts it in its slot (dwChannel 0 takes the lowest free slot and
    // writes it back). 0 when 256 streams exist, the slot is taken or out of range.
    int32_t InsertStream(CCHStream* pStream);
    // The lowest free slot into *pdwChannel when the value lies in 0..256; else 0, value kept.
    int32_t FindFreeSlot(DWORD* pdwChannel);
    // Unlinks and deletes the stream of slot s. 0 for a slot outside 1..256 or an empty one.
    int32_t RemoveStream(DWORD dwSlot);
    // Deletes every stream, clears the slots, the head and the count; 1.
    int32_t RemoveAllStreams();
    // The stream of slot s (1..256), or null.
    CCHStream* StreamOfSlot(DWORD dwSlot) const;
    bool HasLockEvent() const { return hLockEvent != nullptr; }

private:
    // The list lock, waited for without a time-out; a list without its event runs unlocked.
    bool Lock();
    void Unlock(bool bLocked);
    DWORD LowestFreeSlot() const;  // 0 when none

public:
    DWORD dwCount = 0;
    CCHStream* pHead = nullptr;
    CCHStream* apStreams[kSlots] = {};
    HANDLE hLockEvent = nullptr;
};
