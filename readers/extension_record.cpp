/*
 * Walks the run of marked records in front of a payload and gathers what they say in one
 * RTPExState. ParserRTPExHeadOverRTSP cuts out a record with ReadExtensionRecord, hands it to
 * DecodeRecord, and moves on by the Step that comes back. Later records overwrite what earlier
 * ones stored, and nothing is undone when the walk ends early. The length record matters twice: it
 * gives the caller the payload's size and tells the walk where the records end.
 */
#include "readers/extension_record.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "readers/device_time.h"
#include "support/byte_order.h"
#include "support/log.h"

// A record is mark, length, tag, body. The length counts itself and the tag but not the mark:
// wLength 12 means 8 body bytes and 14 bytes in all.
int ReadExtensionRecord(const BYTE* pData, DWORD dwLen, ExtensionRecord* pRecord) {
    if (pData == nullptr || pRecord == nullptr || dwLen < kExtRecordHeadLen) return 0;
    if (GetShortFromBytePtr(pData) != kExtRecordMark) return 0;
    pRecord->wLength = GetShortFromBytePtr(pData + 2);
    pRecord->wTag = GetShortFromBytePtr(pData + 4);
    pRecord->pBody = pData + kExtRecordHeadLen;
    const DWORD dwDeclared = pRecord->wLength >= 4 ? pRecord->wLength - 4u : 0u;
    // A record cut off by the end of the data is still accepted with the body bytes present, so a
    // decoder must check dwBodyLen before it reads fixed offsets.
    pRecord->dwBodyLen = std::min(dwDeclared, dwLen - kExtRecordHeadLen);
    return 1;
}

// Bits 8 to 14 choose the kind: 0x0201 gives 2 and so kind 4. An unlisted value keeps the kind
// passed in.
BYTE FrameKindFromTypeWord(DWORD dwFrameTypeWord, BYTE bCurrent) {
    switch ((dwFrameTypeWord >> 8) & 0x7F) {
        case 0: return 3;
        case 1: return 2;
        case 2: return 4;
        default: return bCurrent;
    }
}

namespace {

// What the walk does after a record.
enum class Step { kNext, kSkipHead, kStop, kRefuse };

DWORD LittleWord(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8);
}

// A device time record whose seconds are not above 0 as a signed value is refused.
bool DecodeTime(const BYTE* pSeconds, RTPExState* pState) {
    const DWORD dwSeconds = GetLongFromBytePtr(pSeconds);
    if (static_cast<int32_t>(dwSeconds) <= 0) return false;
    pState->dwTimeMs = DeviceTimeToSystemTime(dwSeconds, GetLongFromBytePtr(pSeconds + 4), &pState->stTime);
    pState->bTimeSet = 1;
    return true;
}

// Copies at most cbField - 1 body bytes into a zeroed field.
void CopyCut(BYTE* pField, size_t cbField, const ExtensionRecord& rec) {
    // Clearing first and leaving the last byte out guarantees a terminating NUL, which
    // LogIpConflict relies on.
    std::memset(pField, 0, cbField);
    std::memcpy(pField, rec.pBody, std::min<size_t>(rec.dwBodyLen, cbField - 1));
}

// One row per event, so a single loop can fill different fields through their offsets. nKeyLen
// must match szKey, and the text field needs room for the pattern's width plus a NUL.
struct EventKey {
    const char* szKey;
    size_t nKeyLen;
    const char* szPattern;  // widths keep a long value inside its field
    size_t nFlag;           // offsets into RTPExState
    size_t nText;
};
constexpr EventKey kEventKeys[] = {
    {"ALARM", 5, "ALARM:%16[^;]", offsetof(RTPExState, bAlarm), offsetof(RTPExState, szAlarm)},
    {"MOTION", 6, "MOTION:%16[^;]", offsetof(RTPExState, bMotion), offsetof(RTPExState, szMotion)},
    {"VLOSS", 5, "VLOSS:%16[^;]", offsetof(RTPExState, bVideoLoss), offsetof(RTPExState, szVideoLoss)},
    {"MICROPHONE", 10, "MICROPHONE:%16[^;]", offsetof(RTPExState, bMicrophone), offsetof(RTPExState, szMicrophone)},
    {"VCOVER", 6, "VCOVER:%18[^;]", offsetof(RTPExState, bVideoCover), offsetof(RTPExState, szVideoCover)},
};

void DecodeEvents(const ExtensionRecord& rec, RTPExState* pState) {
    // The body as a text that ends with a NUL, split at ';' (the re-entrant form: several
    // channels walk at once).
    std::string text(reinterpret_cast<const char*>(rec.pBody), rec.dwBodyLen);
    char* pSave = nullptr;
    // strtok_r writes into the text, hence the copy of the body. It skips empty items and stops at
    // the first NUL inside the body.
    for (char* pItem = strtok_r(text.data(), ";", &pSave); pItem != nullptr; pItem = strtok_r(nullptr, ";", &pSave)) {
        for (const EventKey& key : kEventKeys) {
            if (strncasecmp(pItem, key.szKey, key.nKeyLen) != 0) continue;
            BYTE* pBase = reinterpret_cast<BYTE*>(pState);
            char* szValue = reinterpret_cast<char*>(pBase + key.nText);
            // "ALARM:1" sets the flag and stores "1". "ALARM:" has no character for the pattern to
            // take, so the flag becomes 0 and the text stays as it was.
            pBase[key.nFlag] = std::sscanf(pItem, key.szPattern, szValue) == 1 ? 1 : 0;
            break;
        }
    }
}

// The device's text goes to the log with anything unprintable escaped, so it cannot break lines.
void LogIpConflict(const char* szText) {
    // An escaped byte takes four characters, such as \x0A, so four times the field plus a NUL
    // holds the worst case.
    char szShown[sizeof(RTPExState::chIPConflict) * 4 + 1];
    size_t n = 0;
    for (const char* p = szText; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F) {
            szShown[n++] = static_cast<char>(c);
        } else {
            n += static_cast<size_t>(std::snprintf(szShown + n, sizeof(szShown) - n, "\\x%02X", c));
        }
    }
    szShown[n] = '\0';
    WriteLog("#%d ParserRTPExHeadOverRTSP: chIPConflict=%s", __LINE__, szShown);
}

Step DecodeRecord(const ExtensionRecord& rec, RTPExState* pState) {
    const BYTE* b = rec.pBody;
    const DWORD n = rec.dwBodyLen;
    switch (rec.wTag) {
        case kExtTagPicture:
            if (n < 6) return Step::kStop;
            pState->bVideoMode = b[0];
            pState->wVideoWidth = GetShortFromBytePtr(b + 1);
            pState->wVideoHeight = GetShortFromBytePtr(b + 3);
            pState->bVideoQuality = b[5];
            // The time counts as valid unless a seventh body byte says otherwise; bodies of 6 to
            // 11 bytes fill as many of the later fields as they reach.
            pState->bTimeValid = 1;
            if (n > 6) pState->bTimeValid = b[6];
            if (n > 7) pState->bVideoByte7 = b[7];
            if (n > 8) pState->bVideoByte8 = b[8];
            if (n > 9) pState->dwFrameKindCode = b[9];
            if (n > 10) pState->dwVideoByte10 = b[10];
            // An oversized picture is the one case that makes the whole parse return 0. The fields
            // above are already stored by then.
            if (pState->wVideoWidth > kExtMaxWidth || pState->wVideoHeight > kExtMaxHeight) {
                WriteLog("???#%d ParserRTPExHeadOverRTSP: load RTPHeader, wVideoWidth or wVideoHeight is error. \n",
                         __LINE__);
                return Step::kRefuse;
            }
            return Step::kNext;
        case kExtTagDateTime:
            if (n < 8) return Step::kStop;
            // A bad time ends the walk, yet the parser still returns 1; a length record behind it
            // is not read, which leaves dwPayloadLen as it was.
            if (!DecodeTime(b, pState)) {
                WriteLog("???#%d ParserRTPExHeadOverRTSP: ParserRTPHeadOverRTSP() error. \n", __LINE__);
                return Step::kStop;
            }
            return Step::kNext;
        case kExtTagEvents: DecodeEvents(rec, pState); return Step::kNext;
        case kExtTag0F03:
            pState->bTag0F03 = 1;
            CopyCut(pState->abTag0F03, sizeof(pState->abTag0F03), rec);
            return Step::kNext;
        case kExtTag0F04:
            pState->bTag0F04 = 1;
            CopyCut(pState->abTag0F04, sizeof(pState->abTag0F04), rec);
            return Step::kNext;
        case kExtTag0F05:
            pState->bTag0F05 = 1;
            CopyCut(pState->abTag0F05, sizeof(pState->abTag0F05), rec);
            return Step::kNext;
        case kExtTag0F08:
            pState->dwTag0F08 = 1;
            CopyCut(pState->abTag0F08, sizeof(pState->abTag0F08), rec);
            return Step::kNext;
        // The composer takes codecs 6, 7 and 9 as sound and skips the payload probe for them.
        case kExtTagAudioPcm: pState->dwStreamCodec = 7; return Step::kNext;
        case kExtTagAudioG726: pState->dwStreamCodec = 9; return Step::kNext;
        case kExtTagAudioMulaw: pState->dwStreamCodec = 6; return Step::kNext;
        case kExtTagH264Time:
            // The type word sits at offsets 1 and 2 and the eight time bytes at 5 to 12, hence the
            // minimum of 13.
            if (n < 13) return Step::kStop;
            pState->dwFrameTypeWord = LittleWord(b + 1);
            // Unlike 0x0F01, a bad time here skips only this record.
            if (DecodeTime(b + 5, pState)) {
                pState->dwStreamCodec = 8;
            } else {
                WriteLog("???#%d ParserRTPExHeadOverRTSP: ParserRTPHeadOverRTSP() error. \n", __LINE__);
            }
            return Step::kNext;
        case kExtTagIpConflict:
            pState->dwIPConflict = 1;
            CopyCut(reinterpret_cast<BYTE*>(pState->chIPConflict), sizeof(pState->chIPConflict), rec);
            LogIpConflict(pState->chIPConflict);
            return Step::kNext;
        case kExtTagLengths:
            if (n < 6) return Step::kStop;
            // From here on the walk is bounded by wExtHeaderLen. The payload length is kept
            // signed, so the caller has to reject negative values.
            pState->wExtHeaderLen = GetShortFromBytePtr(b);
            pState->dwPayloadLen = static_cast<int32_t>(GetLongFromBytePtr(b + 2));
            return Step::kNext;
        case kExtTagFrameType:
            if (n < 2) return Step::kStop;
            pState->dwFrameTypeWord = LittleWord(b);
            return Step::kNext;
        default:
            // The devices' own walk steps into the body of a record it does not know, where a
            // record mark is rarely found.
            return Step::kSkipHead;
    }
}

}  // namespace

// The caller must zero the state first, because wExtHeaderLen is tested before any record is read.
// A result of 1 does not prove a complete head, since short or unmarked data gives it too; the
// composer looks at dwPayloadLen for that.
int ParserRTPExHeadOverRTSP(const BYTE* pBuffer, DWORD dwLength, RTPExState* pState) {
    if (dwLength == 0 || pBuffer == nullptr || pState == nullptr) return 1;
    uint64_t qwPos = 0;
    while (dwLength - qwPos > 4) {
        // Stops payload bytes from being read as records. A 14-byte time record and a 12-byte
        // length record announcing 26 end the walk at position 26.
        if (pState->wExtHeaderLen != 0 && qwPos >= pState->wExtHeaderLen) return 1;
        // Five bytes are too few for a record head: treated like the short tail below.
        if (dwLength - qwPos < kExtRecordHeadLen) break;
        ExtensionRecord rec;
        if (!ReadExtensionRecord(pBuffer + qwPos, static_cast<DWORD>(dwLength - qwPos), &rec)) return 1;
        switch (DecodeRecord(rec, pState)) {
            // The 2 added is the mark, which wLength leaves out; it also keeps the walk moving
            // when wLength is 0.
            case Step::kNext: qwPos += static_cast<uint64_t>(rec.wLength) + 2; break;
            case Step::kSkipHead: qwPos += kExtRecordHeadLen; break;
            case Step::kStop: return 1;
            case Step::kRefuse: return 0;
        }
        // Keeps qwPos below dwLength at the loop test, where the unsigned subtraction would
        // otherwise wrap.
        if (qwPos >= dwLength) return 1;
    }
    // Only a tail too short for a record head gets here; a mark in it means a record was cut off,
    // which is logged but not reported as a failure.
    if (dwLength - qwPos >= 2 && pBuffer[qwPos] == 0xFF && pBuffer[qwPos + 1] == 0xFE) {
        WriteLog("??#%d ParserRTPExHeadOverRTSP: It confused to get the RTP header. \n", __LINE__);
    }
    return 1;
}
