#include "record/repair_run.h"

#include <cstdio>
#include <cstring>

#include "codec/stream_probe.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/byte_order.h"
#include "record/file_family.h"
#include "record/file_names.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "record/record_codec.h"
#include "record/record_writer.h"
#include "support/log.h"
#include "support/time_convert.h"

QDX_REPAIR_RUN::QDX_REPAIR_RUN() : hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

QDX_REPAIR_RUN::~QDX_REPAIR_RUN() {
    if (hStopEvent != nullptr) CloseHandle(hStopEvent);
}

int SetRepairTarget(QDX_REPAIR_RUN& run, DWORD dwChannel, const char* szPath) {
    if (szPath == nullptr) {
        WriteLog("???#%d QDXRP: error, no path. \n", __LINE__);
        return 0;
    }
    size_t nLen = strnlen(szPath, MAX_PATH);
    if (nLen >= MAX_PATH) {
        WriteLog("???#%d QDXRP: error, the path is longer than %d characters. \n", __LINE__, MAX_PATH - 1);
        return 0;
    }
    run.dwChannel = dwChannel;
    memcpy(run.szPath, szPath, nLen + 1);
    return 1;
}

bool RepairIndexFileName(const char* szMediaPath, char* szOut, size_t nCap) {
    if (szMediaPath == nullptr || szOut == nullptr || nCap == 0) return false;
    if (MakeIndexFileName(szMediaPath, szOut, nCap)) return true;
    const char* pName = szMediaPath;
    for (const char* p = szMediaPath; *p; ++p)
        if (*p == '\\' || *p == '/') pName = p + 1;
    szOut[0] = '\0';
    if (strchr(pName, '.') != nullptr) return false;  // it has a base: the name did not fit
    int nLen = snprintf(szOut, nCap, "%s.idx", szMediaPath);
    if (nLen < 0 || static_cast<size_t>(nLen) >= nCap) {
        szOut[0] = '\0';
        return false;
    }
    return true;
}

int RepairPercent(unsigned long long qwPosition, unsigned long long qwFileLen) {
    if (qwFileLen == 0 || qwPosition >= qwFileLen) return 100;
    return static_cast<int>(static_cast<double>(qwPosition) * 100.0 / static_cast<double>(qwFileLen));
}

namespace {
constexpr DWORD kWorkBufferSize = 1024;
// Bytes kept in front of every scan block, so the header tail in front of a start code at the
// very beginning of a block is read from the file, not from before the buffer.
constexpr DWORD kScanCarry = 16;
// A gap of this many bytes or more takes a filler packet of its own.
constexpr uint64_t kFillerGapMin = 17;
// The most a single filler takes: readers refuse a payload above QDX_MAX_PAYLOAD, so a longer
// damaged stretch gets several fillers back to back.
constexpr uint64_t kFillerMaxTotal = QDX_MAX_PAYLOAD + QDX_FILLER_MIN;
// A header whose last fields are magic, header length and checksum.
constexpr DWORD kTailFlags = QDX_PKT_MAGIC | QDX_PKT_HEADERLEN | QDX_PKT_CHECKSUM;
// Every index record offset is 32 bits wide: a longer file cannot be indexed.
constexpr uint64_t kLongestFile = 0xFFFFFFFFull;

enum class Step { kNext, kEnd, kStopped, kFailed };

class CRepairRun {
public:
    explicit CRepairRun(QDX_REPAIR_RUN& run) : m_run(run) {}
    ~CRepairRun() {
        if (m_hIndex != nullptr) CloseHandle(m_hIndex);
        if (m_hMedia != nullptr) CloseHandle(m_hMedia);
    }
    CRepairRun(const CRepairRun&) = delete;
    CRepairRun& operator=(const CRepairRun&) = delete;

    int Run();

private:
    // Notifications and failures.
    void Notify(const char* szText);
    void NotifyError();
    void NotifyPercent(int nPercent);
    Step Fail(int nLine);
    Step PollStop();
    // File access at 64-bit positions.
    bool SeekTo(uint64_t qwPos);
    bool ReadAt(uint64_t qwPos, BYTE* pBuffer, DWORD dwLen, DWORD* pdwGot);
    bool WriteAllAt(uint64_t qwPos, const BYTE* pData, DWORD dwLen);
    int LoadHeaderAt(uint64_t qwPos, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen);
    bool WriteFillers(uint64_t qwPos, uint64_t qwTotal);
    // The steps of one run.
    int OpenAndCheck();
    bool CreateIndexFile();
    Step PacketLoop();
    Step Scan(uint64_t qwFrom, uint64_t* pqwFound, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen);
    Step MendGap(uint64_t* pqwOffset, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen);
    Step TakePacket(uint64_t qwOffset, QDX_PACKET_INFO* pInfo, DWORD dwHeaderLen);
    Step HandlePacket(uint64_t qwOffset, const QDX_PACKET_INFO& info, DWORD dwHeaderLen);
    DWORD IndexKind(const QDX_PACKET_INFO& info, DWORD dwGot) const;
    void IndexTime(const QDX_PACKET_INFO& info, QDX_INDEX_RECORD* pRec);
    bool RewriteHead();

    QDX_REPAIR_RUN& m_run;
    HANDLE m_hMedia = nullptr;
    HANDLE m_hIndex = nullptr;
    uint64_t m_qwFileLen = 0;
    QDX_MAIN_HEADER m_stHead = {};
    QDX_MAIN_OPTIONS m_stOptions;
    int m_nFamily = QDX_FILE_FAMILY_6;
    DWORD m_dwWrap = 0;           // where the device's millisecond stamps start again
    uint64_t m_qwExpected = 0;    // where the next packet must start
    uint64_t m_qwPrevOffset = 0;  // the packet handled last
    DWORD m_dwFrameCounter = 0;   // the number the next media packet must carry
    DWORD m_dwLastMediaNo = 0;
    DWORD m_dwFirstStamp = 0;
    DWORD m_dwPrevStamp = 0;
    bool m_bWrapped = false;
    DWORD m_dwLastStamp = 0;     // the last non-zero stamp read in place
    bool m_bVideoStamp = false;  // m_dwLastStamp is a picture's
    DWORD m_dwSubChannelMask = 0;
    int m_nLastPercent = -1;
    BYTE m_abWork[kWorkBufferSize] = {};
};

void CRepairRun::Notify(const char* szText) {
    // A stopped job tells the host nothing more: the host may be gone by then.
    if (m_run.bSilenced.load()) return;
    QDX_REPAIR_NOTIFY pfnNotify = m_run.pfnNotify;
    if (pfnNotify == nullptr) return;
    pfnNotify(static_cast<int32_t>(m_run.dwChannel), QDX_REPAIR_NOTIFY_CODE, szText, m_run.UserValue);
}

void CRepairRun::NotifyError() {
    const char* szText = "Status=error\n";
    WriteLog("CRepairPBFile.Fn_Thread: QDXPB_CALL_REPAIR_NOTIFY in, %s. _ _ ", szText);
    Notify(szText);
    WriteLog("QDXPB_CALL_REPAIR_NOTIFY out. \n");
}

void CRepairRun::NotifyPercent(int nPercent) {
    char szText[MAX_PATH + 80];
    snprintf(szText, sizeof(szText), "Status=normal\nFile.Path=%s\nRepair.Percent=%d\n", m_run.szPath, nPercent);
    Notify(szText);
    m_nLastPercent = nPercent;
}

Step CRepairRun::Fail(int nLine) {
    WriteLog("???#%d QDXRP: error. \n", nLine);
    NotifyError();
    return Step::kFailed;
}

Step CRepairRun::PollStop() {
    DWORD dwWait = WaitForSingleObject(m_run.hStopEvent, 0);
    if (dwWait == WAIT_OBJECT_0) {
        WriteLog("#%d CRepairPBFile::Fn_Thread: Wait m_hStopEvent ok. \n", __LINE__);
        return Step::kStopped;
    }
    if (dwWait != WAIT_TIMEOUT) {
        WriteLog("???#%d CRepairPBFile::Fn_Thread: Wait m_hStopEvent error. \n", __LINE__);
        NotifyError();
        return Step::kFailed;
    }
    return Step::kNext;
}

bool CRepairRun::SeekTo(uint64_t qwPos) {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(qwPos);
    return SetFilePointerEx(m_hMedia, li, nullptr, FILE_BEGIN) != FALSE;
}

bool CRepairRun::ReadAt(uint64_t qwPos, BYTE* pBuffer, DWORD dwLen, DWORD* pdwGot) {
    *pdwGot = 0;
    return SeekTo(qwPos) && ReadFile(m_hMedia, pBuffer, dwLen, pdwGot, nullptr) != FALSE;
}

bool CRepairRun::WriteAllAt(uint64_t qwPos, const BYTE* pData, DWORD dwLen) {
    DWORD dwDone = 0;
    return SeekTo(qwPos) && WriteFile(m_hMedia, pData, dwLen, &dwDone, nullptr) != FALSE && dwDone == dwLen;
}

int CRepairRun::LoadHeaderAt(uint64_t qwPos, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    if (!SeekTo(qwPos)) return 0;
    return LoadStreamPacketHeader(m_hMedia, pInfo, pdwHeaderLen);
}

bool CRepairRun::WriteFillers(uint64_t qwPos, uint64_t qwTotal) {
    while (qwTotal > 0) {
        uint64_t qwPiece = qwTotal < kFillerMaxTotal ? qwTotal : kFillerMaxTotal;
        // What is left must still hold a filler of its own.
        if (qwTotal - qwPiece != 0 && qwTotal - qwPiece < QDX_FILLER_MIN) qwPiece = qwTotal - QDX_FILLER_MIN;
        if (!SeekTo(qwPos) || !WriteFillerPacket(m_hMedia, static_cast<DWORD>(qwPiece))) return false;
        qwPos += qwPiece;
        qwTotal -= qwPiece;
    }
    return true;
}

int CRepairRun::OpenAndCheck() {
    HANDLE h = CreateFileA(m_run.szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail(__LINE__);
        return 0;
    }
    m_hMedia = h;
    LARGE_INTEGER liLen;
    if (!GetFileSizeEx(m_hMedia, &liLen)) {
        Fail(__LINE__);
        return 0;
    }
    m_qwFileLen = static_cast<uint64_t>(liLen.QuadPart);
    WriteLog("#%d QDXRP: dwTotalFileLen=%llu. \n", __LINE__, static_cast<unsigned long long>(m_qwFileLen));
    if (m_qwFileLen > kLongestFile) {
        WriteLog("???#%d QDXRP: error, the file is too long for its index. \n", __LINE__);
        NotifyError();
        return 0;
    }
    int nHead = LoadMainHeader(m_hMedia, &m_stHead, &m_stOptions);
    if (nHead == -2) return -2;
    if (nHead != 1) {
        Fail(__LINE__);
        return 0;
    }
    m_nFamily = FileFamilyForRepair(m_stHead.szModel);
    // Old files carry no trustworthy wrap value; the readers use the family's.
    if (m_stHead.wVersion < QDX_OLD_VERSION_LIMIT)
        m_dwWrap = m_nFamily == QDX_FILE_FAMILY_5 ? QDX_WRAP_FAMILY5 : 0xFFFFFFFFu;
    else
        m_dwWrap = m_stOptions.dwTimeStampWrap;
    return 1;
}

bool CRepairRun::CreateIndexFile() {
    char szIndex[MAX_PATH];
    if (!RepairIndexFileName(m_run.szPath, szIndex, sizeof(szIndex))) {
        Fail(__LINE__);
        return false;
    }
    if (GetFileAttributesA(szIndex) != INVALID_FILE_ATTRIBUTES) DeleteFileA(szIndex);
    HANDLE h = CreateFileA(szIndex, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        WriteLog("???#%d QDXRP: error=%d. \n", __LINE__, static_cast<int>(GetLastError()));
        NotifyError();
        return false;
    }
    m_hIndex = h;
    return true;
}

int CRepairRun::Run() {
    int nOpen = OpenAndCheck();
    if (nOpen != 1) return nOpen;
    if (!CreateIndexFile()) return 0;
    m_qwExpected = static_cast<uint64_t>(m_stHead.wHeaderLen) + 2;
    Step eEnd = PacketLoop();
    if (eEnd == Step::kStopped) return -1;
    if (eEnd == Step::kFailed) return 0;
    if (!RewriteHead()) {
        Fail(__LINE__);
        return 0;
    }
    if (m_dwLastMediaNo == 0) {
        NotifyError();
    } else if (m_nLastPercent != 100) {
        NotifyPercent(100);
        WriteLog("QDXRP: Repair.Percent=%d%%. \n", 100);
    }
    return 1;
}

Step CRepairRun::PacketLoop() {
    for (;;) {
        // With nothing left the data has ended: a stop that comes now no longer keeps the head
        // from being rewritten.
        if (m_qwExpected >= m_qwFileLen) return Step::kEnd;
        Step eStep = PollStop();
        if (eStep != Step::kNext) return eStep;
        ++m_dwFrameCounter;
        uint64_t qwOffset = m_qwExpected;
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        if (LoadHeaderAt(qwOffset, &info, &dwHeaderLen) == 1) {
            eStep = TakePacket(qwOffset, &info, dwHeaderLen);
        } else {
            eStep = MendGap(&qwOffset, &info, &dwHeaderLen);
        }
        if (eStep != Step::kNext) return eStep;
        eStep = HandlePacket(qwOffset, info, dwHeaderLen);
        if (eStep != Step::kNext) return eStep;
    }
}

Step CRepairRun::Scan(uint64_t qwFrom, uint64_t* pqwFound, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    BYTE abBlock[kScanCarry + kWorkBufferSize];
    for (uint64_t qwBlock = qwFrom;; qwBlock += kWorkBufferSize) {
        // A long damaged stretch must not keep the job from its stop.
        Step eStep = PollStop();
        if (eStep != Step::kNext) return eStep;
        if (qwBlock >= m_qwFileLen) return Step::kEnd;
        // The first packet never starts before wHeaderLen + 2 >= 82, so the carry lies in the file.
        const uint64_t qwRead = qwBlock - kScanCarry;
        const uint64_t qwLeft = m_qwFileLen - qwBlock;
        const DWORD dwWant = kScanCarry + static_cast<DWORD>(qwLeft < kWorkBufferSize ? qwLeft : kWorkBufferSize);
        DWORD dwGot = 0;
        // A failed read is not the end of the data: ending there would cut the index short.
        if (!ReadAt(qwRead, abBlock, dwWant, &dwGot)) return Fail(__LINE__);
        if (dwGot <= kScanCarry) return Step::kEnd;
        // From three bytes before the block, so a start code across the boundary is seen; every
        // start code of the block is tried, so a good packet behind a false one is not lost.
        int nFrom = static_cast<int>(kScanCarry) - 3;
        const int nEnd = static_cast<int>(dwGot);
        while (nFrom < nEnd) {
            // The search's window starts empty, so its first three bytes could complete a start
            // code with zeros that are not in the file; three bytes that belong to no start code
            // put in front of the search (and put back after) leave only whole codes to match.
            BYTE abKept[3];
            memcpy(abKept, abBlock + nFrom - 3, 3);
            memset(abBlock + nFrom - 3, 0x11, 3);
            int r = FindStartCode(m_nFamily, abBlock + nFrom - 3, nEnd - nFrom + 3);
            memcpy(abBlock + nFrom - 3, abKept, 3);
            if (r < 0) break;
            const int nCode = nFrom - 3 + r;
            if (nCode < nFrom) {  // cannot match inside the three bytes put in front; never loop
                ++nFrom;
                continue;
            }
            nFrom = nCode + 1;
            const BYTE* pTail = abBlock + nCode - 8;  // wMagic, wHeaderLen, wCheckSum, wEndMark
            WORD wMagic = LoadLe16(pTail);
            WORD wHeaderLen = LoadLe16(pTail + 2);
            if ((wMagic != QDX_PACKET_MAGIC && wMagic != QDX_FILLER_MAGIC) || LoadLe16(pTail + 6) != QDX_END_MARK)
                continue;
            const int64_t qwCandidate = static_cast<int64_t>(qwRead) + nCode - (static_cast<int64_t>(wHeaderLen) + 2);
            if (qwCandidate < static_cast<int64_t>(qwFrom)) continue;
            // Taken only when the bytes read as the header's tail are its magic, length and
            // checksum, and the start code lies in its own payload: a packet found through a
            // code beyond its end could not be found again once the bytes there are mended.
            if (LoadHeaderAt(static_cast<uint64_t>(qwCandidate), pInfo, pdwHeaderLen) == 1 &&
                (pInfo->dwFlags & kTailFlags) == kTailFlags && pInfo->dwPayloadLen >= 4) {
                *pqwFound = static_cast<uint64_t>(qwCandidate);
                return Step::kNext;
            }
        }
    }
}

Step CRepairRun::MendGap(uint64_t* pqwOffset, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    const uint64_t qwExpected = *pqwOffset;
    uint64_t qwFound = 0;
    Step eStep = Scan(qwExpected, &qwFound, pInfo, pdwHeaderLen);
    if (eStep != Step::kNext) return eStep;
    const uint64_t qwGap = qwFound - qwExpected;  // never negative: the scan takes none before
    uint64_t qwPacket = qwFound;
    if (qwGap == 0) {
        // The header reads now (the first read failed once): nothing to mend.
    } else if (qwGap >= kFillerGapMin) {
        if (!WriteFillers(qwExpected, qwGap)) return Fail(__LINE__);
        if (LoadHeaderAt(qwPacket, pInfo, pdwHeaderLen) != 1) return Fail(__LINE__);
    } else if (m_dwFrameCounter == 1) {
        // Nothing before to join the gap to: one filler covers the gap and the packet found.
        if (pInfo->dwPayloadLen > QDX_MAX_PAYLOAD) return Fail(__LINE__);
        const uint64_t qwCoveredEnd = qwFound + *pdwHeaderLen + 2 + pInfo->dwPayloadLen;
        // A filler must not grow the file, and the packet after must exist.
        if (qwCoveredEnd >= m_qwFileLen) return Step::kEnd;
        if (!WriteFillers(qwExpected, qwCoveredEnd - qwExpected)) return Fail(__LINE__);
        qwPacket = qwCoveredEnd;
        if (LoadHeaderAt(qwPacket, pInfo, pdwHeaderLen) != 1) return Fail(__LINE__);
    } else {
        // Too short for a filler: zeroed and counted into the packet before.
        static const BYTE abZero[kFillerGapMin] = {};
        if (!WriteAllAt(qwExpected, abZero, static_cast<DWORD>(qwGap))) return Fail(__LINE__);
        QDX_PACKET_INFO prev;
        DWORD dwPrevLen = 0;
        if (LoadHeaderAt(m_qwPrevOffset, &prev, &dwPrevLen) != 1) return Fail(__LINE__);
        // A payload grown past the largest the readers take would lose the packet before; such
        // a gap stays zeroed only.
        if (prev.dwPayloadLen + qwGap <= QDX_MAX_PAYLOAD) {
            prev.dwPayloadLen += static_cast<DWORD>(qwGap);
            DWORD dwWritten = 0;
            if (!SeekTo(m_qwPrevOffset) || !WriteStreamPacketHeader(m_hMedia, &prev, &dwWritten)) return Fail(__LINE__);
        }
        if (LoadHeaderAt(qwPacket, pInfo, pdwHeaderLen) != 1) return Fail(__LINE__);
    }
    *pqwOffset = qwPacket;
    return TakePacket(qwPacket, pInfo, *pdwHeaderLen);
}

Step CRepairRun::TakePacket(uint64_t qwOffset, QDX_PACKET_INFO* pInfo, DWORD dwHeaderLen) {
    if (pInfo->dwPayloadLen > QDX_MAX_PAYLOAD) return Fail(__LINE__);
    // A packet cut off by the end of the file is left as it is and gets no record: an index
    // must not point at a frame that cannot be read whole.
    if (qwOffset + dwHeaderLen + 2 + pInfo->dwPayloadLen > m_qwFileLen) return Step::kEnd;
    // The head's last stamp is that of the last picture; a file of sound only takes its last.
    if (pInfo->dwTimeStamp != 0) {
        bool bVideo = IsVideoCodec(pInfo->bStreamType);
        if (bVideo || !m_bVideoStamp) m_dwLastStamp = pInfo->dwTimeStamp;
        m_bVideoStamp |= bVideo;
    }
    if (pInfo->wMagic == QDX_FILLER_MAGIC) {
        // A filler takes no number.
        --m_dwFrameCounter;
        return Step::kNext;
    }
    if (pInfo->dwFrameNo != m_dwFrameCounter) {
        pInfo->dwFrameNo = m_dwFrameCounter;
        if (pInfo->dwFlags & QDX_PKT_FRAMENO) {
            DWORD dwWritten = 0;
            if (!SeekTo(qwOffset) || !WriteStreamPacketHeader(m_hMedia, pInfo, &dwWritten)) return Fail(__LINE__);
        }
    }
    return Step::kNext;
}

Step CRepairRun::HandlePacket(uint64_t qwOffset, const QDX_PACKET_INFO& info, DWORD dwHeaderLen) {
    const uint64_t qwPayload = qwOffset + dwHeaderLen + 2;
    const DWORD dwWant = info.dwPayloadLen < kWorkBufferSize ? info.dwPayloadLen : kWorkBufferSize;
    DWORD dwGot = 0;
    if (dwWant != 0 && !ReadAt(qwPayload, m_abWork, dwWant, &dwGot)) return Fail(__LINE__);
    const uint64_t qwNext = qwPayload + info.dwPayloadLen;
    m_qwPrevOffset = qwOffset;
    NotifyPercent(RepairPercent(qwNext, m_qwFileLen));
    m_qwExpected = qwNext;
    if (info.wMagic == QDX_FILLER_MAGIC) return Step::kNext;  // no time, no record

    QDX_INDEX_RECORD rec = {};
    rec.dwKind = IndexKind(info, dwGot);
    IndexTime(info, &rec);
    if (info.bPktOpt5 != 0 && info.bPktOpt5 <= 32) m_dwSubChannelMask |= 1u << (info.bPktOpt5 - 1);
    rec.bSubChannel = info.bPktOpt5;
    rec.dwFrameNo = info.dwFrameNo;
    rec.dwOffset = static_cast<DWORD>(qwOffset);  // the file is at most 4 GiB long
    BYTE abRec[QDX_INDEX_RECORD_SIZE];
    PutIndexRecord(rec, abRec);
    DWORD dwDone = 0;
    if (!WriteFile(m_hIndex, abRec, sizeof(abRec), &dwDone, nullptr)) {
        WriteLog("???#%d QDXRP: error=%d. \n", __LINE__, static_cast<int>(GetLastError()));
        NotifyError();
        return Step::kFailed;
    }
    if (dwDone != sizeof(abRec)) return Fail(__LINE__);
    m_dwLastMediaNo = info.dwFrameNo;
    return Step::kNext;
}

DWORD CRepairRun::IndexKind(const QDX_PACKET_INFO& info, DWORD dwGot) const {
    const BYTE* p = m_abWork;
    DWORD n = dwGot;
    auto skipPrefix = [&]() {
        if (m_nFamily != QDX_FILE_FAMILY_5) return;
        DWORD dwPrefix = (n > 20 && (p[20] & 0x7F) == 'S') ? 104 : 32;
        // Only the bytes read are looked at: a prefix longer than them leaves nothing.
        if (dwPrefix >= n) {
            n = 0;
        } else {
            p += dwPrefix;
            n -= dwPrefix;
        }
    };
    BYTE bType = 0;
    switch (info.bStreamType) {
        case QDX_VIDEO_MPEG4:
        case QDX_VIDEO_MPEG4_FAMILY1:
            skipPrefix();
            if (GetMpeg4VopType(p, n, &bType) != 1) return QDX_KIND_UNKNOWN;
            return bType == 1 ? QDX_KIND_KEY : QDX_KIND_INTER;
        case QDX_VIDEO_H264:
            skipPrefix();
            if (GetH264FrameType(p, n, &bType) != 1 || bType == 0) return QDX_KIND_UNKNOWN;
            return (bType == 1 || bType == 3) ? QDX_KIND_KEY : QDX_KIND_INTER;
        default: return AudioCodecToIndexKind(info.bStreamType);  // 0 for JPEG and any other byte
    }
}

void CRepairRun::IndexTime(const QDX_PACKET_INFO& info, QDX_INDEX_RECORD* pRec) {
    const DWORD dwStamp = info.dwTimeStamp;
    int64_t llElapsedMs;
    if (info.dwFrameNo == 1) {
        llElapsedMs = 0;
        m_dwFirstStamp = dwStamp;
        m_bWrapped = false;
    } else {
        // Only a step back of more than half the wrap value is the device's stamps starting
        // again; sound and pictures interleave with small steps back.
        if (dwStamp < m_dwPrevStamp && m_dwWrap != 0 && m_dwPrevStamp - dwStamp > m_dwWrap / 2) m_bWrapped = true;
        llElapsedMs = m_bWrapped ? static_cast<int64_t>(m_dwWrap) - m_dwFirstStamp + dwStamp
                                 : static_cast<int64_t>(dwStamp) - m_dwFirstStamp;
    }
    m_dwPrevStamp = dwStamp;
    if (IsZeroSystemTime(m_stHead.stDeviceTime) || !IsValidSystemTime(&m_stHead.stDeviceTime)) return;
    QDX_TIME1900 stBase = {};
    SystemTimeToSecondsSince1900(&stBase, &m_stHead.stDeviceTime);
    const int64_t llSeconds = static_cast<int64_t>(stBase.dwSeconds) + llElapsedMs / 1000;
    if (llSeconds < 0 || llSeconds > static_cast<int64_t>(0xFFFFFFFFu)) return;
    QDX_TIME1900 stValue = {0, static_cast<DWORD>(llSeconds)};
    SecondsSince1900ToSystemTime(&stValue, &pRec->stDeviceTime);
    pRec->stDeviceTime.wMilliseconds = 0;
}

bool CRepairRun::RewriteHead() {
    m_stHead.dwIndexCount = m_dwLastMediaNo;
    m_stHead.dwLastTimeStamp = m_dwLastStamp;
    BYTE abHead[QDX_MAIN_HEADER_SIZE];
    PutMainHeader(m_stHead, abHead);
    if (!WriteAllAt(0, abHead, sizeof(abHead))) return false;
    if (m_stHead.wHeaderLen > QDX_MAIN_HEADER_SIZE && (m_stHead.dwOptionFlags & QDX_OPT_SUBCHANNEL)) {
        DWORD dwAt = QDX_MAIN_HEADER_SIZE + ((m_stHead.dwOptionFlags & QDX_OPT_WRAP) ? 8 : 0);
        // The item must lie inside the option block, never over the end mark or a packet.
        if (dwAt + 4 <= m_stHead.wHeaderLen) {
            BYTE abMask[4];
            StoreLe32(abMask, m_dwSubChannelMask);
            if (!WriteAllAt(dwAt, abMask, sizeof(abMask))) return false;
        }
    }
    return true;
}
}  // namespace

int RunRepair(QDX_REPAIR_RUN& run) {
    CRepairRun oRun(run);
    return oRun.Run();
}
