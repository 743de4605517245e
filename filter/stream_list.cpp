#include "filter/stream_list.h"

CCHStreamList::CCHStreamList() : hLockEvent(CreateEvent(nullptr, FALSE, TRUE, nullptr)) {}

CCHStreamList::~CCHStreamList() {
    RemoveAllStreams();
    // Closed once, here, and the handle forgotten.
    if (hLockEvent != nullptr) CloseHandle(hLockEvent);
    hLockEvent = nullptr;
}

bool CCHStreamList::Lock() {
    return hLockEvent != nullptr && WaitForSingleObject(hLockEvent, INFINITE) == WAIT_OBJECT_0;
}

void CCHStreamList::Unlock(bool bLocked) {
    if (bLocked) SetEvent(hLockEvent);
}

DWORD CCHStreamList::LowestFreeSlot() const {
    for (DWORD s = 1; s <= kSlots; ++s)
        if (apStreams[s - 1] == nullptr) return s;
    return 0;
}

int32_t CCHStreamList::InsertStream(CCHStream* pStream) {
    if (pStream == nullptr) return 0;
    bool bLocked = Lock();
    int32_t nResult = 0;
    DWORD dwSlot = pStream->dwChannel == 0 ? LowestFreeSlot() : pStream->dwChannel;
    if (dwCount < kSlots && dwSlot >= 1 && dwSlot <= kSlots && apStreams[dwSlot - 1] == nullptr) {
        pStream->dwChannel = dwSlot;
        // The new stream goes directly behind the head.
        if (pHead == nullptr) {
            pStream->pPrev = pStream->pNext = nullptr;
            pHead = pStream;
        } else {
            pStream->pPrev = pHead;
            pStream->pNext = pHead->pNext;
            if (pHead->pNext != nullptr) pHead->pNext->pPrev = pStream;
            pHead->pNext = pStream;
        }
        apStreams[dwSlot - 1] = pStream;
        ++dwCount;
        nResult = 1;
    }
    Unlock(bLocked);
    return nResult;
}

int32_t CCHStreamList::FindFreeSlot(DWORD* pdwChannel) {
    if (pdwChannel == nullptr || *pdwChannel > kSlots) return 0;
    bool bLocked = Lock();
    DWORD dwSlot = LowestFreeSlot();
    if (dwSlot != 0) *pdwChannel = dwSlot;
    Unlock(bLocked);
    return dwSlot != 0 ? 1 : 0;
}

int32_t CCHStreamList::RemoveStream(DWORD dwSlot) {
    if (dwSlot < 1 || dwSlot > kSlots) return 0;
    bool bLocked = Lock();
    CCHStream* pStream = apStreams[dwSlot - 1];
    if (pStream == nullptr) {
        Unlock(bLocked);
        return 0;
    }
    if (pStream == pHead) {
        pHead = pStream->pNext;
        if (pHead != nullptr) pHead->pPrev = nullptr;
    } else {
        if (pStream->pPrev != nullptr) pStream->pPrev->pNext = pStream->pNext;
        if (pStream->pNext != nullptr) pStream->pNext->pPrev = pStream->pPrev;
    }
    apStreams[dwSlot - 1] = nullptr;
    --dwCount;
    delete pStream;
    Unlock(bLocked);
    return 1;
}

int32_t CCHStreamList::RemoveAllStreams() {
    bool bLocked = Lock();
    for (CCHStream*& pStream : apStreams) {
        delete pStream;
        pStream = nullptr;
    }
    pHead = nullptr;
    dwCount = 0;
    Unlock(bLocked);
    return 1;
}

CCHStream* CCHStreamList::StreamOfSlot(DWORD dwSlot) const {
    if (dwSlot < 1 || dwSlot > kSlots) return nullptr;
    return apStreams[dwSlot - 1];
}
