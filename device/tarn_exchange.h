// The command exchange and the logins of the Tarn-family readers (QDXTarnLiveReader and the
// four download readers built on it): requests go out as form POSTs to "/cgi-bin/" pages with
// the query as the body, and the reply is treated by page class. The download readers' login
// sends the download request for the time range; its connection stays open as the video socket.
//
// Bounds: every receive is bounded by the 131,072-byte work buffer and every copy by the
// caller's reply capacity (the reply length on entry); a reply that would pass either fails
// with 0 and one log line. Every step waits at most its time-out (scaled in tests).
#pragma once

#include "device/device_reader.h"
#include "device/media_data_holder.h"

// Slot 18 of the family. The reply length holds the capacity on entry, is set to 0 first and
// holds the bytes delivered on return. Results: 1; 0; -3 for a failed head receive or a status
// other than 200 (the reply is then "-3\nERROR: Unknown action.\n", 26 bytes, when it fits);
// or the device's negative status number. The reader's callback and exit message are
// consulted as the devices' exchange did (GetCallback, DoCallback, PeekMessage, GetFailCode).
int TarnRequestAndRespondCmd(IDeviceReader& reader, MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen,
                             const BYTE* pBody, DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout,
                             WORD wRecvTimeout, DWORD dwFlag);

// Login of the download readers: the download request by the holder's DownloadRequestRec.
// 1 when the device answered "0" and a word beginning "OK": the connection moves from
// hCmdSocket to hVideoSocket, and the stream bytes that arrived behind the answer are kept in
// the record's baRecvResideBuffer / dwRecvResideLen (bRecvResideFlag kLoginStreamBytes), in the
// order they came off the wire, for the frame composition to take before it receives. 0 for an
// exchange failure, an unreadable answer, "0" with another word, and the answer 1 (which would
// start a download without its stream); any other number is returned as it is.
int TarnDownloadLogin(IDeviceReader& reader, MediaDataHolder* pHolder);
inline constexpr BYTE kLoginStreamBytes = 1;

// Login of QDXTarnLiveReader (no path of the download uses it): the keep-view page, or the live
// video and audio pages by bStreamMode, each connection moved to its socket with the bytes
// behind its reply head in that stream's receive buffer. 1 when every request made returned 1.
int TarnLiveLogin(IDeviceReader& reader, MediaDataHolder* pHolder);

// ParserRespondHead (slots 13 and 14): the CONTENT-LENGTH value (from behind its colon, blanks
// skipped) and the head length into dwReplyBodyLen, wReplyHeadLen and dwReplyTotalLen. 1; 0
// with wReplyHeadLen 0 when the head has no CONTENT-LENGTH or does not end.
int TarnParserRespondHead(const char* szHead, MediaDataHolder* pHolder);

// The device's answer to the download request, "<number> <word>" with any white space, as the
// devices' "%d %s" read it. bComplete: the bytes hold the whole answer (the word has ended), so
// nothing more need be received for it. dwUsed: the answer's bytes with the line end behind the
// word; what follows is the stream.
struct DownloadAnswer {
    int bComplete = 0;
    int bParsed = 0;  // a number and a word were read
    int nNumber = 0;
    char szWord[16] = {};  // the word's first characters
    DWORD dwUsed = 0;
};
void ParseDownloadAnswer(const BYTE* p, DWORD n, DownloadAnswer* pOut);
