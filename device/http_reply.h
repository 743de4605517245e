// Reading a device's reply head: where it ends, its status code, its CONTENT-LENGTH and the
// server tag. Both command exchanges (the GET form and the Tarn devices' POST form) read heads
// the same way; these functions are pure, so the fuzz target runs them without a socket.
//
// Every field is read within the head (up to and including the blank line) and within its
// scratch bound, never in the body: a body that happens to hold "Content-Length" must not be
// taken for a header.
#pragma once

#include "platform/win_types.h"

// The work buffer of one exchange; everything a device sends in reply must fit in it.
inline constexpr DWORD kCommandWorkBuffer = 131072;
// The scratch texts of the Part's exchanges: a status or a length longer than this is unreadable.
inline constexpr DWORD kReplyScratchText = 128;

struct HttpReplyHead {
    DWORD dwHeadLen = 0;        // bytes of the head, blank line included
    int nStatus = -1;           // the code between the first and second blank; -1 unreadable
    int bHasContentLength = 0;  // a CONTENT-LENGTH key is in the head
    int bLengthReadable = 0;    // and its value is a number
    DWORD dwContentLength = 0;
    int bServerTag = 0;  // "NSERVER: KORVAN" (letter case ignored) is in the head
};

// The offset just after the first "\r\n\r\n" in [p, p + n); 0 when the head has not ended.
// nFrom lets a receive loop search only the bytes that are new (minus three).
DWORD FindReplyHeadEnd(const BYTE* p, DWORD n, DWORD nFrom = 0);

// Reads the head's fields; the head's text ends at its first zero byte, as the devices' texts
// do. The status code is the leading decimal number of the text between the first and the
// second blank (a field of more than 127 characters is unreadable). The CONTENT-LENGTH value is
// read from the 16th character after the start of the key (the key, its colon and one blank)
// up to the next "\r\n": a value written without the blank loses its first digit, as on the
// devices this module talks to.
void ParseReplyHead(const BYTE* pHead, DWORD dwHeadLen, HttpReplyHead* pOut);

// The result of the GET exchange for a status other than 200: 201 -1, 202 -2, 203..216 their
// difference from 200 negated, 401 -2, anything else 0. 200 gives 1.
int HttpStatusResult(int nStatus);

// The device's text reply status (the Tarn exchange and the configuration parse): 1 for a first
// line beginning "0" and a second beginning "OK" (letter case ignored); a device's negative
// error number from a first line that does not begin "0"; 0 for an empty reply, a first line
// without a number, a missing second line, and a positive number. A positive status is no
// success: taking "1" for one would let a failed request pass with an empty record.
int JudgeCgiReplyStatus(const BYTE* pReply, DWORD dwLen);
