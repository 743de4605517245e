// What the device client needs of a reader. The exchanges and the configuration objects live in
// device/ and call back into the reader that owns a channel (its command exchange, slot 18, and
// the callback and exit-message slots the Tarn exchange consults); LiveReader in readers/
// implements this interface, so device/ links without readers/.
#pragma once

#include "platform/win_types.h"

class MediaDataHolder;

// The callback a controller installs with SetCallback: called as (kind, value, extra, context).
using ReaderCallback = int (*)(DWORD dwKind, DWORD dwValue, DWORD dwExtra, void* pContext);

// Kinds the Tarn exchange reports through DoCallback.
enum : DWORD {
    kCallbackSendProgress = 1,  // value: percent of the request sent; extra: page class
    kCallbackDone = 2,          // value: 100; extra: page class
    kCallbackFailed = 3,        // value: the reader's GetFailCode; extra: page class
};

// The exit message a controller posts to a reader's loop.
inline constexpr DWORD kReaderExitMessage = 1;

class IDeviceReader {
public:
    // One command exchange with the device on the holder's command connection (the reader's
    // slot 18). The reply length holds the capacity on entry and the bytes delivered on return.
    virtual int RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen,
                                     const BYTE* pBody, DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen,
                                     WORD wSendTimeout, WORD wRecvTimeout, DWORD dwFlag) = 0;
    virtual ReaderCallback GetCallback() = 0;
    virtual int DoCallback(DWORD dwKind, DWORD dwValue, DWORD dwExtra) = 0;
    // 1 and *pdwMessage = the exit message when a controller asked the reader to stop.
    virtual int PeekMessage(DWORD* pdwMessage) = 0;
    virtual int GetFailCode(BYTE bRequestKind, MediaDataHolder* pHolder) = 0;

protected:
    ~IDeviceReader() = default;
};
