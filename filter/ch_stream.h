// The playback stream of one recorded file on one channel, as far as the filter's set-up and
// teardown need it: its file handles, its removal event and its list links. The reading state
// joins it with the operations that open and play files.
#pragma once

#include "include/qdxpb.h"
#include "platform/kernel.h"

class CCHStream {
public:
    CCHStream();           // creates hRemoveEvent (auto reset, unsignalled)
    virtual ~CCHStream();  // closes hRemoveEvent (unless taken over), hMediaFile and hIndexFile

    HANDLE hIndexFile = nullptr;
    HANDLE hMediaFile = nullptr;
    DWORD dwChannel = 0;  // the stream's slot in the list = its channel number
    HANDLE hRemoveEvent = nullptr;
    QDXPB_CALLBACK stCallback{};
    CCHStream* pPrev = nullptr;
    CCHStream* pNext = nullptr;
};
