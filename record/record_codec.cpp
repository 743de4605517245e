/*
 * Converts a recording's head, options, index records and group head between structs and stored
 * bytes. Each Put function has a Get twin using the same offsets, so a layout change has to be
 * made in both. The option block carries no item tags: the head's flags alone tell which items
 * follow, so OptionBlockSize, ParseOptionBlock and BuildOptionBlock must agree on order and sizes.
 * No state is kept between calls and no file is touched.
 */
#include "record/record_codec.h"

#include <cstdio>
#include <cstring>

#include "record/byte_order.h"

// Fields are stored one at a time, so struct padding and host byte order never reach the file.
// Each time takes 16 bytes (8 to 23, 24 to 39), and the flags at 76 end the 80-byte layout.
void PutMainHeader(const QDX_MAIN_HEADER& stHead, BYTE abOut[QDX_MAIN_HEADER_SIZE]) {
    StoreLe16(abOut + 0, stHead.wMagic);
    StoreLe16(abOut + 2, stHead.wHeaderLen);
    memcpy(abOut + 4, stHead.szModel, 4);
    StoreSystemTime(abOut + 8, stHead.stDeviceTime);
    StoreSystemTime(abOut + 24, stHead.stCreateTime);
    StoreLe32(abOut + 40, stHead.dwFirstTimeStamp);
    StoreLe32(abOut + 44, stHead.dwLastTimeStamp);
    StoreLe32(abOut + 48, stHead.dwIndexCount);
    memcpy(abOut + 52, stHead.abDeviceIP, 4);
    StoreLe16(abOut + 56, stHead.wVersion);
    abOut[58] = stHead.bStreamKind;
    abOut[59] = stHead.bReserved;
    memcpy(abOut + 60, stHead.szRecUser, 16);
    StoreLe32(abOut + 76, stHead.dwOptionFlags);
}

void GetMainHeader(const BYTE abIn[QDX_MAIN_HEADER_SIZE], QDX_MAIN_HEADER* pHead) {
    pHead->wMagic = LoadLe16(abIn + 0);
    pHead->wHeaderLen = LoadLe16(abIn + 2);
    memcpy(pHead->szModel, abIn + 4, 4);
    LoadSystemTime(abIn + 8, &pHead->stDeviceTime);
    LoadSystemTime(abIn + 24, &pHead->stCreateTime);
    pHead->dwFirstTimeStamp = LoadLe32(abIn + 40);
    pHead->dwLastTimeStamp = LoadLe32(abIn + 44);
    pHead->dwIndexCount = LoadLe32(abIn + 48);
    memcpy(pHead->abDeviceIP, abIn + 52, 4);
    pHead->wVersion = LoadLe16(abIn + 56);
    pHead->bStreamKind = abIn[58];
    pHead->bReserved = abIn[59];
    memcpy(pHead->szRecUser, abIn + 60, 16);
    pHead->dwOptionFlags = LoadLe32(abIn + 76);
}

// For example, wrap, a title of 5 bytes and duration give 8 + (2 + 5) + 4 = 19. QDX_OPT_FLAG0 is a
// bare flag without bytes, so it is not counted.
DWORD OptionBlockSize(DWORD dwOptionFlags, WORD wTitleLen) {
    DWORD dwSize = 0;
    if (dwOptionFlags & QDX_OPT_WRAP) dwSize += 8;
    if (dwOptionFlags & QDX_OPT_SUBCHANNEL) dwSize += 4;
    if (dwOptionFlags & QDX_OPT_TITLE) dwSize += 2u + wTitleLen;
    if (dwOptionFlags & QDX_OPT_DURATION) dwSize += 4;
    return dwSize;
}

// Example: 93,784,005 ms gives day 1, 02:03:04 and 5 ms. Days are a plain count, 0 for anything
// under 24 hours, so the result is not a calendar date. The largest DWORD is 49 days, which fits
// wDay.
SYSTEMTIME DurationToSystemTime(DWORD dwDurationMs) {
    SYSTEMTIME st = {};
    st.wMilliseconds = static_cast<WORD>(dwDurationMs % 1000);
    DWORD dwSeconds = dwDurationMs / 1000;
    st.wSecond = static_cast<WORD>(dwSeconds % 60);
    st.wMinute = static_cast<WORD>((dwSeconds / 60) % 60);
    st.wHour = static_cast<WORD>((dwSeconds / 3600) % 24);
    st.wDay = static_cast<WORD>(dwSeconds / 86400);
    return st;
}

// Items are decoded straight into pOptions, so after a result of 0 or -1 the earlier items are
// already stored while *pdwUsed is untouched.
int ParseOptionBlock(const BYTE* pData, DWORD dwLen, DWORD dwOptionFlags, QDX_MAIN_OPTIONS* pOptions, DWORD* pdwUsed) {
    DWORD dwPos = 0;
    // dwPos never passes dwLen, so the subtraction cannot wrap; testing dwPos + n against dwLen
    // could overflow.
    auto fits = [&](DWORD n) { return n <= dwLen - dwPos; };
    if (dwOptionFlags & QDX_OPT_FLAG0) pOptions->bOption0 = 1;
    if (dwOptionFlags & QDX_OPT_WRAP) {
        if (!fits(8)) return 0;
        pOptions->dwTimeStampWrap = LoadLe32(pData + dwPos);
        pOptions->dwTimeStampWrapHigh = LoadLe32(pData + dwPos + 4);
        dwPos += 8;
    }
    if (dwOptionFlags & QDX_OPT_SUBCHANNEL) {
        if (!fits(4)) return 0;
        pOptions->dwSubChannelMask = LoadLe32(pData + dwPos);
        dwPos += 4;
    }
    if (dwOptionFlags & QDX_OPT_TITLE) {
        if (!fits(2)) return 0;
        WORD wTitleLen = LoadLe16(pData + dwPos);
        dwPos += 2;
        // Tested before the length check, so an oversized title yields -1 even when its bytes are
        // also cut off.
        if (wTitleLen > QDX_TITLE_MAX) return -1;
        if (!fits(wTitleLen)) return 0;
        pOptions->wTitleLen = wTitleLen;
        memcpy(pOptions->szTitle, pData + dwPos, wTitleLen);
        // The file holds no terminator, so one is added here; szTitle needs room for QDX_TITLE_MAX
        // bytes plus this one.
        pOptions->szTitle[wTitleLen] = '\0';
        dwPos += wTitleLen;
    }
    if (dwOptionFlags & QDX_OPT_DURATION) {
        if (!fits(4)) return 0;
        pOptions->stDuration = DurationToSystemTime(LoadLe32(pData + dwPos));
        dwPos += 4;
    }
    *pdwUsed = dwPos;
    return 1;
}

// Size and title length are checked before the first store, so a refused block leaves pOut
// unchanged. A return of 0 also results when the flags announce no item that has bytes. The
// duration comes from dwDurationMs, not from stOptions.
DWORD BuildOptionBlock(DWORD dwOptionFlags, const QDX_MAIN_OPTIONS& stOptions, DWORD dwDurationMs, BYTE* pOut,
                       DWORD dwCap) {
    // Without the title flag the length counts as 0, so a leftover wTitleLen cannot cause a
    // refusal.
    WORD wTitleLen = (dwOptionFlags & QDX_OPT_TITLE) ? stOptions.wTitleLen : 0;
    if (wTitleLen > QDX_TITLE_MAX) return 0;
    DWORD dwSize = OptionBlockSize(dwOptionFlags, wTitleLen);
    if (dwSize > dwCap) return 0;
    DWORD dwPos = 0;
    if (dwOptionFlags & QDX_OPT_WRAP) {
        StoreLe32(pOut + dwPos, stOptions.dwTimeStampWrap);
        StoreLe32(pOut + dwPos + 4, 0);
        dwPos += 8;
    }
    if (dwOptionFlags & QDX_OPT_SUBCHANNEL) {
        StoreLe32(pOut + dwPos, stOptions.dwSubChannelMask);
        dwPos += 4;
    }
    if (dwOptionFlags & QDX_OPT_TITLE) {
        StoreLe16(pOut + dwPos, wTitleLen);
        memcpy(pOut + dwPos + 2, stOptions.szTitle, wTitleLen);
        dwPos += 2u + wTitleLen;
    }
    if (dwOptionFlags & QDX_OPT_DURATION) {
        StoreLe32(pOut + dwPos, dwDurationMs);
        dwPos += 4;
    }
    return dwPos;
}

// Four 32-bit values, a 16-byte time and four single bytes make 36 bytes per record; readers that
// step through records rely on this fixed size.
void PutIndexRecord(const QDX_INDEX_RECORD& stRec, BYTE abOut[QDX_INDEX_RECORD_SIZE]) {
    StoreLe32(abOut + 0, stRec.dwSegmentNo);
    StoreLe32(abOut + 4, stRec.dwFrameNo);
    StoreLe32(abOut + 8, stRec.dwOffset);
    StoreLe32(abOut + 12, stRec.dwKind);
    StoreSystemTime(abOut + 16, stRec.stDeviceTime);
    abOut[32] = stRec.bAlarm;
    abOut[33] = stRec.bMotion;
    abOut[34] = stRec.bSubChannel;
    abOut[35] = stRec.bReserved;
}

void GetIndexRecord(const BYTE abIn[QDX_INDEX_RECORD_SIZE], QDX_INDEX_RECORD* pRec) {
    pRec->dwSegmentNo = LoadLe32(abIn + 0);
    pRec->dwFrameNo = LoadLe32(abIn + 4);
    pRec->dwOffset = LoadLe32(abIn + 8);
    pRec->dwKind = LoadLe32(abIn + 12);
    LoadSystemTime(abIn + 16, &pRec->stDeviceTime);
    pRec->bAlarm = abIn[32];
    pRec->bMotion = abIn[33];
    pRec->bSubChannel = abIn[34];
    pRec->bReserved = abIn[35];
}

void PutGroupHead(const QDX_GRP_HEAD& stHead, BYTE abOut[QDX_GRP_HEAD_SIZE]) {
    StoreLe32(abOut + 0, stHead.dwTotalFrames);
    StoreLe32(abOut + 4, stHead.dwSegmentCount);
    StoreLe32(abOut + 8, stHead.dwVersionLen);
    memcpy(abOut + 12, stHead.szVersion, sizeof(stHead.szVersion));
}

void GetGroupHead(const BYTE abIn[QDX_GRP_HEAD_SIZE], QDX_GRP_HEAD* pHead) {
    pHead->dwTotalFrames = LoadLe32(abIn + 0);
    pHead->dwSegmentCount = LoadLe32(abIn + 4);
    pHead->dwVersionLen = LoadLe32(abIn + 8);
    memcpy(pHead->szVersion, abIn + 12, sizeof(pHead->szVersion));
}

// The version text is copied without a terminator, so szVersion must be read together with
// dwVersionLen.
QDX_GRP_HEAD MakeGroupHead(DWORD dwTotalFrames, DWORD dwSegmentCount) {
    QDX_GRP_HEAD stHead = {};
    stHead.dwTotalFrames = dwTotalFrames;
    stHead.dwSegmentCount = dwSegmentCount;
    stHead.dwVersionLen = QDX_GRP_VERSION_LEN;
    memcpy(stHead.szVersion, QDX_GRP_VERSION_TEXT, QDX_GRP_VERSION_LEN);
    return stHead;
}

bool GroupHeadIsValid(const QDX_GRP_HEAD& stHead) {
    // The text has no NUL in the file; a terminated copy keeps the scan inside it.
    char szText[sizeof(stHead.szVersion) + 1] = {};
    // dwVersionLen comes from the file and may be any value, so it is capped at the field size
    // before the copy.
    DWORD dwLen = stHead.dwVersionLen < sizeof(stHead.szVersion) ? stHead.dwVersionLen : sizeof(stHead.szVersion);
    memcpy(szText, stHead.szVersion, dwLen);
    char szName[sizeof(szText)] = {};
    unsigned int uVerify = 0;
    // Both conversions must succeed: at least one character before the comma, then Verify=
    // directly after it. "Version=1.0,Verify=FFFFFFFF" passes; a dwVersionLen one short drops the
    // last F, reads 0xFFFFFFF and is rejected.
    if (sscanf(szText, "Version=%37[^,]%*cVerify=%x", szName, &uVerify) != 2) return false;
    return uVerify == 0xFFFFFFFFu;
}
