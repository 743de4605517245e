#include "filter/stream_list.h"

CCHStreamList::CCHStreamList() : hLockEvent(CreateEvent(nullptr, FALSE, TRUE, nullptr)) {}

CCHStreamList::~CCHStreamList() {
    RemoveAllStreams();
    if (hLockEvent != nullptr) CloseHandle(hLockEvent);
    hLockEvent = nullptr;
}

int32_t CCHStreamList::RemoveAllStreams() {
    // The list's lock is waited for without a time-out; a list that never got its event runs
    // unlocked (only its destructor can reach it then).
    bool bLocked = hLockEvent != nullptr && WaitForSingleObject(hLockEvent, INFINITE) == WAIT_OBJECT_0;
    for (CCHStream*& pStream : apStreams) {
        delete pStream;
        pStream = nullptr;
    }
    pHead = nullptr;
    dwCount = 0;
    if (bLocked) SetEvent(hLockEvent);
    return 1;
}

CCHStream* CCHStreamList::StreamOfSlot(DWORD dwSlot) const {
    if (dwSlot < 1 || dwSlot > kSlots) return nullptr;
    return apStreams[dwSlot - 1];
}
