/*
 * Sends one command to the device on a new connection and fetches its reply, in one of two wire
 * forms chosen by product family. Family 3 sends the caller's bytes unchanged and reads a 14-byte
 * binary head with a payload; the others wrap the text in a GET with Basic credentials and read an
 * HTTP reply. One work buffer holds the outgoing HTTP request and then the reply, which is copied
 * out only when complete. The command socket lives in the channel record and is closed when the
 * exchange ends, except after NetworkBk, whose caller takes over the open connection.
 */
#include "device/http_exchange.h"

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/cgi_tables.h"
#include "device/credentials.h"
#include "device/device_text.h"
#include "device/http_reply.h"
#include "device/product_family.h"
#include "device/work_buffer.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {
// Together with the piece sizes this bounds an HTTP request's body: 900 bytes with the head, then
// 99 pieces of 1,400, or 139,500 bytes.
constexpr int kMaxSends = 100;
constexpr int kMaxHeadReceives = 100;
constexpr int kHeadPiece = 2000;
constexpr DWORD kFirstBodyPiece = 900;
constexpr int kSendPiece = 1400;
// Counts receives, not bytes: head and payload together must arrive within 30 pieces.
constexpr int kFamily3Receives = 30;
constexpr int kFamily3WaitSec = 15;
constexpr DWORD kFamily3HeadLen = 14;

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

// A request that begins with the whole path of command row nRow, letter case ignored.
bool BeginsWithCommand(const char* pRequest, DWORD dwLen, int nRow) {
    const char* szPath = CgiCommandTable[nRow].szPath;
    const size_t n = strlen(szPath);
    return pRequest != nullptr && dwLen >= n && strncasecmp(pRequest, szPath, n) == 0;
}

// The common failure exit once a connection has been attempted, so that no half-used socket stays
// in the record.
int Fail(MediaDataRec* r) {
    CloseCommandSocket(r);
    return 0;
}

// The HTTP request into the work buffer; its length, or 0 when it cannot be built.
DWORD BuildGetRequest(const MediaDataRec& r, const char* szRequest, const BYTE* pBody, DWORD dwBodyLen, char* pOut) {
    char szCredential[256];
    if (!BuildBasicCredential(r, szCredential, sizeof szCredential)) return 0;
    int n;
    if (pBody != nullptr && dwBodyLen > 0) {
        n = snprintf(pOut, kCommandWorkBuffer,
                     "GET %s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nContent-Length: %lu\r\n%s"
                     "User-Agent: %s\r\nHost: %s\r\nConnection: Keep-Alive\r\nAuthorization: Basic %s\r\n\r\n",
                     szRequest, static_cast<unsigned long>(dwBodyLen),
                     "Content-Type: application/x-www-form-urlencoded\r\n", kDeviceUserAgent, r.szHost, szCredential);
    } else {
        n = snprintf(pOut, kCommandWorkBuffer,
                     "GET %s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nUser-Agent: %s\r\n"
                     "Host: %s\r\nConnection: Keep-Alive\r\nAuthorization: Basic %s\r\n\r\n",
                     szRequest, kDeviceUserAgent, r.szHost, szCredential);
    }
    // Clears the local copy only; the request text in pOut still carries the credential for the
    // send.
    SecureWipe(szCredential, sizeof szCredential);
    if (n <= 0 || static_cast<DWORD>(n) + dwBodyLen > kCommandWorkBuffer) {
        WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, the request does not fit the work buffer. \n", __LINE__,
                 Channel(&r));
        return 0;
    }
    // The body is copied by length, not as text, so it may contain NUL bytes. From here on the
    // returned length, not a terminator, marks the end of the request.
    if (pBody != nullptr && dwBodyLen > 0) memcpy(pOut + n, pBody, dwBodyLen);
    return static_cast<DWORD>(n) + (pBody != nullptr ? dwBodyLen : 0);
}

// Head and the first 900 body bytes, then pieces of at most 1,400 bytes; at most 100 sends.
bool SendRequest(SocketAPI& api, SOCKET s, const char* pData, DWORD dwHeadLen, DWORD dwTotal, WORD wSendTimeout) {
    DWORD dwSent = 0;
    for (int nSends = 0; dwSent < dwTotal; ++nSends) {
        if (nSends == kMaxSends) return false;
        // With a 300-byte head and a 3,000-byte body the pieces are 1,200, 1,400 and 700 bytes.
        DWORD dwPiece = nSends == 0 ? dwHeadLen + std::min<DWORD>(dwTotal - dwHeadLen, kFirstBodyPiece)
                                    : std::min<DWORD>(dwTotal - dwSent, kSendPiece);
        if (api.SendWithTimeout(s, pData + dwSent, static_cast<int>(dwPiece), wSendTimeout) == 0) return false;
        dwSent += dwPiece;
    }
    return true;
}

// Runs in two phases over one counter: dwWanted first counts down the 14 head bytes, then the
// payload length read from that head. Never asking for more than dwWanted keeps payload bytes out
// of the head phase. The wait is the fixed 15 seconds, not the caller's receive timeout.
int ReceiveFamily3(SocketAPI& api, MediaDataRec* r, BYTE* pWork, BYTE* pReply, DWORD* pdwReplyLen, DWORD dwCapacity) {
    DWORD dwHeld = 0, dwWanted = kFamily3HeadLen;
    bool bPayload = false, bComplete = false;
    WORD wPayloadLen = 0;
    for (int i = 0; i < kFamily3Receives && !bComplete; ++i) {
        const int n = api.RecvWithTimeout(r->hCmdSocket, reinterpret_cast<char*>(pWork) + dwHeld,
                                          static_cast<int>(dwWanted), kFamily3WaitSec);
        if (n <= 0) {
            WriteLog("??#%d QDX CH%d: RequestAndRespondCmd, no reply. \n", __LINE__, Channel(r));
            return Fail(r);
        }
        dwHeld += static_cast<DWORD>(n);
        dwWanted -= static_cast<DWORD>(n);
        // A short receive just continues with the remainder: 10 of 14 head bytes leave 4 wanted.
        if (dwWanted > 0) continue;
        if (bPayload) {
            bComplete = true;
        } else {
            wPayloadLen = Family3PayloadLen(pWork);
            // A head announcing no payload ends the exchange as a success with length 0; another
            // receive would wait for bytes that are not coming.
            if (wPayloadLen == 0) {
                *pdwReplyLen = 0;
                CloseCommandSocket(r);
                return 1;
            }
            bPayload = true;
            dwWanted = wPayloadLen;
        }
    }
    // A reply whose payload did not arrive within the receives is a failure, not a success
    // without its payload.
    if (!bComplete || !Family3HeadValid(pWork)) {
        WriteLog("??#%d QDX CH%d: RequestAndRespondCmd, reply refused. \n", __LINE__, Channel(r));
        return Fail(r);
    }
    // Refused whole rather than cut, so the caller never takes part of a payload for all of it.
    if (wPayloadLen > dwCapacity) {
        WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, reply of %u bytes beyond its buffer. \n", __LINE__, Channel(r),
                 static_cast<unsigned>(wPayloadLen));
        *pdwReplyLen = 0;
        return Fail(r);
    }
    memcpy(pReply, pWork + kFamily3HeadLen, wPayloadLen);
    *pdwReplyLen = wPayloadLen;
    CloseCommandSocket(r);
    return 1;
}

// Collects bytes until the head ends, decides from the head whether a body follows, then reads
// exactly the announced length. Body bytes that arrived along with the head are kept and count
// towards that length.
int ReceiveHttp(SocketAPI& api, MediaDataRec* r, BYTE* pWork, BYTE* pReply, DWORD* pdwReplyLen, DWORD dwCapacity,
                WORD wRecvTimeout) {
    DWORD dwHeld = 0, dwHeadEnd = 0;
    for (int i = 0; i < kMaxHeadReceives && dwHeadEnd == 0; ++i) {
        const DWORD dwRoom = kCommandWorkBuffer - 1 - dwHeld;  // one zero byte always stays
        if (dwRoom == 0) break;
        const int n = api.RecvWithTimeout(r->hCmdSocket, reinterpret_cast<char*>(pWork) + dwHeld,
                                          static_cast<int>(std::min<DWORD>(dwRoom, kHeadPiece)), wRecvTimeout);
        if (n <= 0) {
            WriteLog("??#%d QDX CH%d: RequestAndRespondCmd, no reply. \n", __LINE__, Channel(r));
            return Fail(r);
        }
        // The blank line ending the head is four bytes and may be split between receives.
        // Searching from three bytes back finds it: with 2,000 bytes held, the next search starts
        // at 1,997.
        const DWORD dwFrom = dwHeld > 3 ? dwHeld - 3 : 0;
        dwHeld += static_cast<DWORD>(n);
        dwHeadEnd = FindReplyHeadEnd(pWork, dwHeld, dwFrom);
    }
    if (dwHeadEnd == 0) {
        WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, the reply head does not end. \n", __LINE__, Channel(r));
        return Fail(r);
    }
    HttpReplyHead head;
    ParseReplyHead(pWork, dwHeadEnd, &head);
    // Any other status is turned into a result code without reading the body, so the caller can
    // tell a refusal by the device from a broken exchange, which gives 0.
    if (head.nStatus != 200) {
        CloseCommandSocket(r);
        return HttpStatusResult(head.nStatus);
    }
    // No announced length is treated like a length of 0: success with an empty reply, and any
    // bytes after the head are dropped.
    if (!head.bHasContentLength || (head.bLengthReadable && head.dwContentLength == 0)) {
        *pdwReplyLen = 0;
        CloseCommandSocket(r);
        return 1;
    }
    if (!head.bLengthReadable) {
        WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, unreadable CONTENT-LENGTH. \n", __LINE__, Channel(r));
        return Fail(r);
    }
    // Only ever set here, never cleared, and only for a reply with a body. The login parser uses
    // it to decide whether to expect the status lines.
    if (head.bServerTag) r->bServerTag = 1;
    const DWORD dwLength = head.dwContentLength;
    DWORD dwBody = dwHeld - dwHeadEnd;
    // Also keeps the subtraction dwLength - dwBody below from wrapping around, as both are
    // unsigned.
    if (dwBody > dwLength) {
        WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, more body bytes than announced. \n", __LINE__, Channel(r));
        return Fail(r);
    }
    // Tested before the rest of the body is received, since both the work buffer and the caller's
    // buffer must hold all of it.
    if (dwLength > dwCapacity || dwLength >= kCommandWorkBuffer) {
        WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, reply of %u bytes beyond its buffer. \n", __LINE__, Channel(r),
                 static_cast<unsigned>(dwLength));
        *pdwReplyLen = 0;
        return Fail(r);
    }
    // Moving the body to the front gives it the whole buffer, so the head's size does not reduce
    // the room checked above. Source and target can overlap, hence memmove.
    memmove(pWork, pWork + dwHeadEnd, dwBody);
    while (dwBody < dwLength) {
        const int n = api.RecvWithTimeout(r->hCmdSocket, reinterpret_cast<char*>(pWork) + dwBody,
                                          static_cast<int>(dwLength - dwBody), wRecvTimeout);
        if (n <= 0) {
            WriteLog("??#%d QDX CH%d: RequestAndRespondCmd, the reply ended early. \n", __LINE__, Channel(r));
            return Fail(r);
        }
        dwBody += static_cast<DWORD>(n);
    }
    memcpy(pReply, pWork, dwLength);
    *pdwReplyLen = dwLength;
    CloseCommandSocket(r);
    return 1;
}
}  // namespace

// Zero marks a closed socket, so calling this twice is harmless and the handle is not closed again
// after the system has reused it.
void CloseCommandSocket(MediaDataRec* pRec) {
    if (pRec->hCmdSocket != 0) {
        closesocket(pRec->hCmdSocket);
        pRec->hCmdSocket = 0;
    }
}

// The status is stored low byte first: FF 7F reads as 0x7FFF and passes, 00 80 reads as 0x8000 and
// is refused. All ten leading bytes must have been received.
int Family3HeadValid(const BYTE* pHead14) {
    const WORD wStatus = static_cast<WORD>(pHead14[8] | (pHead14[9] << 8));
    return memcmp(pHead14, "QDXIrveS", 8) == 0 && wStatus < 0x8000 ? 1 : 0;
}

// Low byte first: 10 02 in bytes 12 and 13 means 0x0210, or 528 payload bytes.
WORD Family3PayloadLen(const BYTE* pHead14) {
    return static_cast<WORD>(pHead14[12] | (pHead14[13] << 8));
}

int HttpRequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen, const BYTE* pBody,
                             DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout, WORD wRecvTimeout,
                             DWORD /*dwFlag*/) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || szRequest == nullptr || pdwReplyLen == nullptr) return 0;
    // Without a reply buffer the capacity is 0, so a reply with content is refused at the size
    // check instead of being copied to a null pointer.
    const DWORD dwCapacity = pReply != nullptr ? *pdwReplyLen : 0;
    CommandWorkBuffer work;
    if (work.Get() == nullptr) {
        WriteLog("???#%d QDX CH%d: malloc faild, ::GetLastError()=%d. \n", __LINE__, Channel(r), errno);
        *pdwReplyLen = 0;
        return 0;
    }
    if (!CheckHostField(*r)) return 0;
    const bool bFamily3 = ProductCodeToFamily(r->wProductCode) == 3;
    const char* pSend = szRequest;
    DWORD dwHeadLen = dwRequestLen, dwTotal = dwRequestLen;
    // Family 3 skips this block: its request is binary, may contain control bytes and is sent
    // straight from the caller's memory, without pBody.
    if (!bFamily3) {
        if (!IsRequestSafeText(szRequest, strlen(szRequest))) {
            WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, the request holds a control byte. \n", __LINE__,
                     Channel(r));
            return 0;
        }
        dwTotal = BuildGetRequest(*r, szRequest, pBody, dwBodyLen, work.Text());
        if (dwTotal == 0) return 0;
        // The head length tells SendRequest where the body begins, so that the first piece carries
        // the whole head.
        dwHeadLen = dwTotal - (pBody != nullptr ? dwBodyLen : 0);
        pSend = work.Text();
    }

    SocketAPI api;
    // The connect wait uses the receive timeout; the send timeout applies only to the request
    // itself.
    if (api.connect(&r->hCmdSocket, r->szHost, static_cast<uint16_t>(r->dwPort), 1, wRecvTimeout,
                    static_cast<int>(r->bNatConnect)) != 1)
        return Fail(r);
    const bool bSent = bFamily3
                           ? api.SendWithTimeout(r->hCmdSocket, pSend, static_cast<int>(dwTotal), wSendTimeout) != 0
                           : SendRequest(api, r->hCmdSocket, pSend, dwHeadLen, dwTotal, wSendTimeout);
    if (!bSent) {
        WriteLog("??#%d QDX CH%d: RequestAndRespondCmd, the request could not be sent. \n", __LINE__, Channel(r));
        return Fail(r);
    }

    // The HTTP request text is NUL-terminated; only the binary form counts its length.
    const DWORD dwCompareLen = bFamily3 ? dwRequestLen : static_cast<DWORD>(strlen(szRequest));
    if (BeginsWithCommand(szRequest, dwCompareLen, kCgiRebootServer) ||
        BeginsWithCommand(szRequest, dwCompareLen, kCgiReboot)) {
        // No reply is awaited after a reboot command: having sent it counts as success, and
        // *pdwReplyLen keeps the value it had on entry.
        CloseCommandSocket(r);
        return 1;
    }
    // This success leaves hCmdSocket open; the caller must move it elsewhere or close it.
    if (BeginsWithCommand(szRequest, dwCompareLen, kCgiNetworkBk)) return 1;  // the caller reads the stream

    // The buffer still holds the request with its credential, and the reply is received into the
    // same memory. pSend may point there, so it must not be used after this.
    work.Clear();
    return bFamily3 ? ReceiveFamily3(api, r, work.Get(), pReply, pdwReplyLen, dwCapacity)
                    : ReceiveHttp(api, r, work.Get(), pReply, pdwReplyLen, dwCapacity, wRecvTimeout);
}
