// The command exchange of LiveReader (reader slot 18) and of every reader that inherits it:
// one TCP connection per command (connect, send the request, read one reply, close), as an
// HTTP/1.1 GET with a pre-emptive Basic credential, or the binary form of device family 3.
// It uses nothing of the reader but the holder it is given, so the Hask download login and the
// configuration objects call it directly where the devices' code built a temporary reader.
//
// Bounds: every receive is bounded by the room left in the 131,072-byte work buffer and by the
// caller's reply capacity; a head that does not end, a CONTENT-LENGTH beyond either, a status
// field past its scratch text or more body bytes than announced fail with 0 and one log line.
// Every step waits at most its time-out (scaled in tests through the platform's wait scale).
// The work buffer held the Authorization line, so it is wiped before it is freed.
#pragma once

#include "device/media_data_holder.h"

// Results: 1 success; 0 failure; -1..-16 for HTTP statuses 201..216 and -2 for 401.
// *pdwReplyLen: the capacity of pReply on entry; the body (or family-3 payload) length on
// success. It is left unchanged on connect, send and receive failures and on a status other
// than 200; it becomes 0 for a success without a body and for a body beyond the capacity.
// Requests that begin with "/RebootServer.cgi" or "/Reboot.cgi" (any letter case) return 1
// after the send without reading; "/NetworkBk.cgi" returns 1 after the send with the command
// connection left open and unread, for the caller.
int HttpRequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen, const BYTE* pBody,
                             DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout, WORD wRecvTimeout,
                             DWORD dwFlag);

// The 14-byte head of a family-3 reply: the tag "QDXIrveS", a status word below 0x8000, two
// bytes not read and the payload length (little-endian). 1 when tag and status hold.
int Family3HeadValid(const BYTE* pHead14);
WORD Family3PayloadLen(const BYTE* pHead14);

// Closes the record's command socket when it is open and sets it to 0.
void CloseCommandSocket(MediaDataRec* pRec);
