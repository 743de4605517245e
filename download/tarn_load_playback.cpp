#include "download/tarn_load_playback.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "device/channel_titles.h"
#include "device/device_text.h"
#include "device/reader_choice.h"
#include "download/download_texts.h"
#include "filter/qdxpb_sf.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "readers/tarn_readers.h"
#include "record/file_names.h"
#include "support/log.h"
#include "support/time_convert.h"

namespace {
constexpr DWORD kDownloadRingSlots = 50;
// The temporary destination of a download that names none; its folder stands under the root
// that stands for C:\, which is the user's own.
constexpr const char kTempFolder[] = "C:\\tempvideo\\";
constexpr const char kTempPathFormat[] = "C:\\tempvideo\\test%d.qdx";
// The longest suffix a later media file adds to the base ("_9999.qdx"): a path is refused
// before anything is sent when its derived names could not be formed within MAX_PATH.
constexpr size_t kLongestSuffix = sizeof("_9999.qdx") - 1;

template <size_t N>
void EndField(char (&szField)[N]) {
    szField[N - 1] = '\0';
}

// The path up to its last folder separator (empty when it has none); szPath ends within
// MAX_PATH.
void FolderOf(const char* szPath, char (&szFolder)[MAX_PATH]) {
    const char* pLast = nullptr;
    for (const char* p = szPath; *p; ++p)
        if (*p == '\\' || *p == '/') pLast = p;
    const size_t n = pLast != nullptr ? static_cast<size_t>(pLast - szPath) : 0;
    std::memcpy(szFolder, szPath, n);
    szFolder[n] = '\0';
}

// Deletes whatever has the name, then makes it anew for reading and writing. The new file must
// be the one this call made: CREATE_NEW never opens what someone put under the name meanwhile,
// nor follows a link.
HANDLE CreateNewFile(const char* szName) {
    DeleteFileA(szName);
    HANDLE h = CreateFileA(szName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        WriteLog("???#%d QDX: CreateDWFile, cannot create %s (error %lu). \n", __LINE__, szName,
                 static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    return h;
}

void CloseFile(HANDLE* ph) {
    if (*ph != nullptr) CloseHandle(*ph);
    *ph = nullptr;
}
}  // namespace

struct CTarnLoadPlayback::RunScratch {
    // The temporary reader of the first login; destroying it closes nothing the download's
    // reader holds.
    std::unique_ptr<LiveReader> pTmp;
    DownloadReaderKind eKind = DownloadReaderKind::DWReader1;
};

CTarnLoadPlayback::CTarnLoadPlayback(CQDXPB_SF* pOwner) : m_pOwner(pOwner) {}

CTarnLoadPlayback::~CTarnLoadPlayback() {
    // The host closes its sessions before it lets them go. What is left here belongs to a
    // thread that was abandoned and has now ended: the owner may be gone, so only what the
    // session itself holds is released.
    if (m_pDWReader) ReleaseDownload();
    if (m_hDW_Thread != nullptr) CloseHandle(m_hDW_Thread);
    if (m_hPlaybackLoad_Thread != nullptr) CloseHandle(m_hPlaybackLoad_Thread);
}

std::shared_ptr<IDownloadSession> CreateTarnLoadPlayback(CQDXPB_SF* pOwner) {
    return std::shared_ptr<CTarnLoadPlayback>(new (std::nothrow) CTarnLoadPlayback(pOwner));
}

void RegisterDownloadSessions() {
    SetDownloadSessionFactory(&CreateTarnLoadPlayback);
}

SessionDataHolder* CTarnLoadPlayback::Holder() const {
    return m_pDWReader ? static_cast<SessionDataHolder*>(m_pDWReader->m_pHolder.get()) : nullptr;
}

MediaDataRec* CTarnLoadPlayback::Record() const {
    SessionDataHolder* p = Holder();
    return p != nullptr ? p->m_pMediaDataRec.get() : nullptr;
}

int CTarnLoadPlayback::InitSession() {
    m_DLParam = tagQDXPB_DL{};
    FreeSegments();
    m_dwNextSegNo = 0;
    m_szFolder[0] = m_szGroupPath[0] = '\0';
    CloseFile(&m_hGroupFile);
    m_dwFramesRecorded = 0;
    m_dwLastPercent = 0xFFFFFFFF;
    m_dwPercent = 0;
    m_pGroupPathReady = nullptr;
    m_dwFirstIndex = m_dwLastIndex = m_dwIndexCount = m_dwReadLimit = m_dwSharedPercent = 0;
    m_bDownloadEnded = 0;
    m_bAudioCodec = 0;
    m_stTotalTime = SYSTEMTIME{};
    for (std::atomic<BYTE>* p :
         {&m_stPlay.m_bPlayControl, &m_stPlay.m_bPlayDirection, &m_stPlay.m_bPlaySpeed, &m_stPlay.m_bReplay,
          &m_stPlay.m_bAudioOn, &m_stPlay.m_bAudioState, &m_stPlay.m_bStreamMode})
        *p = 0;
    m_qwTotalMs = m_qwDoneMs = 0;
    m_bFirstPublished = false;
    m_dwLastVideoStamp = 0;
    ResetPlayState();
    m_bDeleteFiles = 0;
    for (HANDLE* ph : {&m_hStopDLEvent, &m_hStopPDEvent, &ahStartPlaybackLoadControl})
        if (*ph == nullptr) *ph = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    return m_hStopDLEvent != nullptr && m_hStopPDEvent != nullptr && ahStartPlaybackLoadControl != nullptr ? 1 : 0;
}

int32_t CTarnLoadPlayback::Run(tagQDXPB_DL* pParam, DWORD) {
    int32_t nResult = 0;
    if (m_pDWReader) {
        WriteLog("???#%d Run: error. \n", __LINE__);
    } else {
        RunScratch scratch;
        nResult = RunSteps(pParam, scratch);
        // Whatever the end, the session keeps no copy of the password.
        SecureWipe(m_DLParam.szPassword, sizeof m_DLParam.szPassword);
    }
    WriteLog("QDXPB CH%d: CTarnLoadPlayback.Run, Login out, %d. \n", m_nChannel, static_cast<int>(nResult));
    return nResult;
}

int32_t CTarnLoadPlayback::RunSteps(tagQDXPB_DL* pParam, RunScratch& scratch) {
    if (pParam == nullptr || InitSession() != 1) {
        WriteLog("???#%d CTarnLoadPlayback.Run: error.\n", __LINE__);
        return 0;
    }
    // The host's texts end inside their fields, whatever the host left in the last byte.
    m_DLParam = *pParam;
    EndField(m_DLParam.szUserName);
    EndField(m_DLParam.szPassword);
    EndField(m_DLParam.szHost);
    EndField(m_DLParam.szStartTime);
    EndField(m_DLParam.szEndTime);
    EndField(m_DLParam.szFilePath);
    if (PrepareDestination() != 1) return 0;

    const int32_t nLogin = LoginAndChooseReader(scratch);
    if (nLogin != 1) return nLogin;
    SessionDataHolder* pHolder = Holder();
    MediaDataRec& r = *pHolder->m_pMediaDataRec;

    // The temporary folder, when the host gave no destination.
    if (m_bDeleteFiles == 1 && !CreateDirectoryA(kTempFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const std::string strWhy = platform::CheckFileRoot();
        WriteLog("???#%d CTarnLoadPlayback.Run: error, the temporary folder cannot be made (%s).\n", __LINE__,
                 strWhy.empty() ? "no such folder" : strWhy.c_str());
        return 0;
    }

    if (FillDownloadRequest() != 1) return 0;

    WriteLog("QDXPB CH%d: CTarnLoadPlayback.Run, Request channel title. \n", m_nChannel);
    int32_t nResult = RequestChannelTitles(pHolder, m_DLParam.bDeviceChannel);
    if (nResult != 1) return nResult;

    WriteLog("QDXPB CH%d: CTarnLoadPlayback.Run, Login. \n", m_nChannel);
    nResult = m_pDWReader->Login(pHolder);
    // No later request of a download carries the password.
    SecureWipe(r.szPassword, sizeof r.szPassword);
    if (nResult != 1) return nResult;

    PreparePins();

    WriteLog("QDXPB CH%d: BeginThread(). \n", m_nChannel);
    if (BeginThread() != 1) return 0;
    if (m_DLParam.bPlayWhileDownload == 1) {
        if (BeginPlaybackLoadThread() == 1) {
            if (CQDXPB_VOutPin* pPin =
                    m_pOwner != nullptr ? m_pOwner->VideoPin(static_cast<BYTE>(m_nChannel), true) : nullptr)
                pPin->m_ring.Unlock();
            // The audio pin only when this download took it: a playback channel's pin is its own.
            CQDXPB_AOutPin* pAudio = m_pOwner != nullptr ? m_pOwner->AudioPin() : nullptr;
            if (pAudio != nullptr && pAudio->Follows(static_cast<BYTE>(m_nChannel), true)) pAudio->m_ring.Unlock();
        } else {
            WriteLog("??#%d QDXPB CH%d: the download is recorded, not played while it arrives. \n", __LINE__,
                     m_nChannel);
        }
    }

    // The caller sees its record as the session uses it; its password stays its own bytes.
    tagQDXPB_DL stBack = m_DLParam;
    std::memcpy(stBack.szPassword, pParam->szPassword, sizeof stBack.szPassword);
    *pParam = stBack;
    SecureWipe(&stBack, sizeof stBack);
    return 1;
}

int CTarnLoadPlayback::PrepareDestination() {
    if (m_DLParam.szFilePath[0] == '\0') {
        std::snprintf(m_DLParam.szFilePath, sizeof m_DLParam.szFilePath, kTempPathFormat, m_nChannel);
        m_bDeleteFiles = 1;
    }
    // A '.' is looked for in the file's own name only: one in a folder's name would move the
    // index, group and later media files, and the deletions before each, out of the folder.
    char szBase[MAX_PATH];
    if (!GetRecordBaseName(m_DLParam.szFilePath, szBase, sizeof szBase) ||
        std::strlen(szBase) + kLongestSuffix >= MAX_PATH) {
        WriteLog(
            "???#%d CTarnLoadPlayback.Run: error, the destination %s has no extension or is too long for its "
            "index and group names.\n",
            __LINE__, m_DLParam.szFilePath);
        return 0;
    }
    // The folder is known now: the free-space test before the first frame must look at its
    // volume, not at the current folder's.
    FolderOf(m_DLParam.szFilePath, m_szFolder);
    // A folder that is not there would fail the first frame; the temporary one is made later.
    if (m_bDeleteFiles == 0 && m_szFolder[0] != '\0' && GetFileAttributesA(m_szFolder) != FILE_ATTRIBUTE_DIRECTORY) {
        WriteLog("???#%d CTarnLoadPlayback.Run: error, the destination folder %s does not exist.\n", __LINE__,
                 m_szFolder);
        return 0;
    }
    return 1;
}

int32_t CTarnLoadPlayback::LoginAndChooseReader(RunScratch& scratch) {
    scratch.pTmp.reset(new (std::nothrow) LiveReader);
    if (!scratch.pTmp || scratch.pTmp->Init() != 1) {
        WriteLog("???#%d CTarnLoadPlayback.Run: error.\n", __LINE__);
        return 0;
    }
    int nNat = 0;
    if (const char* pNat = std::strstr(m_DLParam.szHost, "NAT:")) {
        std::memmove(m_DLParam.szHost, pNat + 4, std::strlen(pNat + 4) + 1);
        nNat = 1;
    }
    auto fillLogin = [&](MediaDataRec& rec) {
        std::memcpy(rec.szUserName, m_DLParam.szUserName, sizeof rec.szUserName);
        std::memcpy(rec.szPassword, m_DLParam.szPassword, sizeof rec.szPassword);
        std::memcpy(rec.szHost, m_DLParam.szHost, sizeof rec.szHost);
        rec.dwPort = m_DLParam.wPort;
        rec.bNatConnect = static_cast<DWORD>(nNat);
        rec.dwChannel = static_cast<DWORD>(m_nChannel + 100);
    };
    MediaDataHolder& tmpHolder = *scratch.pTmp->m_pHolder;
    MediaDataRec& t = *tmpHolder.m_pMediaDataRec;
    fillLogin(t);
    const int nLogin = scratch.pTmp->Login(&tmpHolder);
    if (nLogin != 1) {
        WriteLog("?#%d (nResult=LiveReaderTmp.Login(pMediaData)) != TRUE. \n", __LINE__);
        return 0;
    }

    const WORD wProductCode = t.wProductCode;
    char szProductName[sizeof t.szProductName];
    std::memcpy(szProductName, t.szProductName, sizeof szProductName);
    scratch.eKind = ChooseDownloadReader(wProductCode, szProductName, sizeof szProductName);
    m_pDWReader = CreateDownloadReader(scratch.eKind);
    if (!m_pDWReader || m_pDWReader->Init() != 1) {
        WriteLog("???#%d CTarnLoadPlayback.Run: error.\n", __LINE__);
        return 0;
    }
    SessionDataHolder* pHolder = Holder();
    if (scratch.eKind == DownloadReaderKind::HaskDWReader) {
        // The Hask reader goes on with the login's session; the temporary keeps no socket.
        pHolder->CopyFrom(tmpHolder);
        tmpHolder.Reset();
    }
    MediaDataRec& r = *pHolder->m_pMediaDataRec;
    r.wProductCode = wProductCode;
    std::memcpy(r.szProductName, szProductName, sizeof r.szProductName);
    // Set after the copy: the login's own Stream-Format must not decide how the stream is read.
    r.bStreamFormat = DownloadStreamFormat(scratch.eKind);
    r.bAudioCodec = DownloadAudioCodec(szProductName, sizeof szProductName);
    r.bUdpTransport = 0;
    r.bTransportProtocol = 0;
    r.bStreamMode = 0;
    if (pHolder->AllocVideoDataRec() != 1 || pHolder->AllocAudioDataRec() != 1) {
        WriteLog("???#%d CTarnLoadPlayback.Run: error.\n", __LINE__);
        return 0;
    }
    fillLogin(r);
    return 1;
}

int CTarnLoadPlayback::FillDownloadRequest() {
    DownloadRequestRec& d = *Holder()->m_pDownloadRequest;
    d.stStartTime = SYSTEMTIME{};
    d.stEndTime = SYSTEMTIME{};
    ParseDateTimeText(m_DLParam.szStartTime, &d.stStartTime, sizeof m_DLParam.szStartTime);
    ParseDateTimeText(m_DLParam.szEndTime, &d.stEndTime, sizeof m_DLParam.szEndTime);
    if (std::memcmp(&d.stStartTime, &d.stEndTime, sizeof(SYSTEMTIME)) == 0) {
        WriteLog("???#%d CTarnLoadPlayback.Run: error.\n", __LINE__);
        return 0;
    }
    FILETIME ftStart{}, ftEnd{};
    if (!SystemTimeToFileTime(&d.stStartTime, &ftStart) || !SystemTimeToFileTime(&d.stEndTime, &ftEnd)) return 0;
    const ULONGLONG qwStart = (static_cast<ULONGLONG>(ftStart.dwHighDateTime) << 32) | ftStart.dwLowDateTime;
    const ULONGLONG qwEnd = (static_cast<ULONGLONG>(ftEnd.dwHighDateTime) << 32) | ftEnd.dwLowDateTime;
    // An end before the start is not refused: its length is the unsigned difference, which the
    // progress never reaches (it shows 0 until the end).
    m_qwTotalMs = (qwEnd - qwStart) / 10000;
    const DWORD dwTotalMs = static_cast<DWORD>(m_qwTotalMs);
    d.dwTotalMs = dwTotalMs;
    d.dwDoneMs = 0;
    d.stTotalTime = SYSTEMTIME{};
    d.stTotalTime.wDay = static_cast<WORD>(dwTotalMs / 86400000u);
    d.stTotalTime.wHour = static_cast<WORD>((dwTotalMs / 3600000u) % 24);
    d.stTotalTime.wMinute = static_cast<WORD>((dwTotalMs / 60000u) % 60);
    d.stTotalTime.wSecond = static_cast<WORD>((dwTotalMs / 1000u) % 60);
    d.bDownloadNum = m_DLParam.bDownloadOption;
    d.bDownloadChannel = m_DLParam.bDeviceChannel;
    d.dwMinFreeMB = m_DLParam.dwMinFreeMB;
    return 1;
}

void CTarnLoadPlayback::PreparePins() {
    if (m_pOwner == nullptr) return;
    CQDXPB_VOutPin* pPin = m_pOwner->VideoPin(static_cast<BYTE>(m_nChannel), true);
    if (pPin != nullptr) pPin->ClearRing();
    // The audio pin plays one channel's sound: the download takes it when no channel has it yet;
    // otherwise the audio control gives it to the download when the host asks.
    if (CQDXPB_AOutPin* pAudio = m_pOwner->AudioPin(); pAudio != nullptr && pAudio->m_bChannel.load() == 0)
        pAudio->FollowChannel(static_cast<BYTE>(m_nChannel), true);
    if (pPin != nullptr) {
        pPin->m_ring.SetRingSize(kDownloadRingSlots);
        pPin->ResetIndexInfo();
    }
}

int CTarnLoadPlayback::CreateDWFile() {
    char szBase[MAX_PATH];
    if (!GetRecordBaseName(m_DLParam.szFilePath, szBase, sizeof szBase)) return 0;
    std::unique_ptr<QDX_SEGMENT_NODE> pNode(new (std::nothrow) QDX_SEGMENT_NODE);
    if (!pNode) return 0;
    const bool bFirst = m_pSegHead == nullptr;
    pNode->dwSegmentNo = m_dwNextSegNo;
    bool bNamed;
    if (bFirst) {
        bNamed = MakeSegmentIndexName(szBase, 0, pNode->szIndexName, sizeof pNode->szIndexName) &&
                 MakeGroupFileName(m_DLParam.szFilePath, m_szGroupPath, sizeof m_szGroupPath);
        std::memcpy(pNode->szMediaName, m_DLParam.szFilePath, sizeof pNode->szMediaName);
        FolderOf(m_DLParam.szFilePath, m_szFolder);
    } else {
        bNamed = MakeSegmentMediaName(szBase, m_dwNextSegNo, pNode->szMediaName, sizeof pNode->szMediaName) &&
                 MakeSegmentIndexName(szBase, m_dwNextSegNo, pNode->szIndexName, sizeof pNode->szIndexName);
    }
    if (!bNamed) {
        WriteLog("???#%d QDX: CreateDWFile, the names of media file %lu do not fit. \n", __LINE__,
                 static_cast<unsigned long>(m_dwNextSegNo));
        return 0;
    }
    if (bFirst) {
        m_hGroupFile = CreateNewFile(m_szGroupPath);
        if (m_hGroupFile == nullptr) return 0;
    }
    pNode->hMediaFile = CreateNewFile(pNode->szMediaName);
    pNode->hIndexFile = pNode->hMediaFile != nullptr ? CreateNewFile(pNode->szIndexName) : nullptr;
    if (pNode->hIndexFile == nullptr) {
        // Nothing half-made stays behind: the writer must never be handed a missing file.
        if (pNode->hMediaFile != nullptr) {
            CloseFile(&pNode->hMediaFile);
            DeleteFileA(pNode->szMediaName);
        }
        if (bFirst) {
            CloseFile(&m_hGroupFile);
            DeleteFileA(m_szGroupPath);
        }
        return 0;
    }
    m_dwNextSegNo += 1;
    QDX_SEGMENT_NODE* p = pNode.release();
    p->pPrev = m_pSegTail;
    if (m_pSegTail != nullptr)
        m_pSegTail->pNext = p;
    else
        m_pSegHead = p;
    m_pSegTail = m_pSegCurr = p;
    return 1;
}

void CTarnLoadPlayback::FreeSegments() {
    for (QDX_SEGMENT_NODE* p = m_pSegHead; p != nullptr;) {
        QDX_SEGMENT_NODE* pNext = p->pNext;
        CloseFile(&p->hMediaFile);
        CloseFile(&p->hIndexFile);
        if (m_bDeleteFiles == 1) {
            DeleteFileA(p->szMediaName);
            DeleteFileA(p->szIndexName);
        }
        delete p;
        p = pNext;
    }
    m_pSegHead = m_pSegTail = m_pSegCurr = nullptr;
}

int32_t CTarnLoadPlayback::Close() {
    if (!m_pDWReader) return 0;
    CQDXPB_VOutPin* pPin = m_pOwner != nullptr ? m_pOwner->VideoPin(static_cast<BYTE>(m_nChannel), true) : nullptr;
    if (pPin != nullptr && pPin->m_ring.IsLocked() != 1 && pPin->m_ring.SendLockAndWait(m_pOwner->CloseEvent()) != 1)
        return 0;
    StopPlaybackLoadThread();
    StopDWThread();
    if (m_bThreadAbandoned) {
        // The thread still uses the reader and the files; they go with the session, which the
        // thread holds, once it has ended.
        WriteLog("???#%d QDXPB CH%d: Close, the download thread did not end; its files are closed when it does. \n",
                 __LINE__, m_nChannel);
        return 1;
    }
    ReleaseDownload();
    return 1;
}

void CTarnLoadPlayback::ReleaseDownload() {
    m_PlaybackLoader.Release();
    CloseFile(&m_hGroupFile);
    if (m_bDeleteFiles == 1 && m_szGroupPath[0] != '\0') DeleteFileA(m_szGroupPath);
    FreeSegments();
    m_pDWReader.reset();
    for (HANDLE* ph : {&m_hStopDLEvent, &m_hStopPDEvent, &ahStartPlaybackLoadControl}) CloseFile(ph);
    if (m_hWakeSocket != 0) closesocket(m_hWakeSocket);
    m_hWakeSocket = 0;
}

int CTarnLoadPlayback::BeginThread() {
    if (m_hDW_Thread != nullptr) return 1;
    std::shared_ptr<CTarnLoadPlayback> self = weak_from_this().lock();
    if (!self || Record() == nullptr || m_hStopDLEvent == nullptr) return 0;
    if (m_pOwner != nullptr) {
        const QDXPB_CALLBACK& stCallback = m_pOwner->DefaultCallback();
        m_pfnEventCallback = stCallback.EventCallback;
        m_uEventUserValue = stCallback.UserValue;
    }
    OpenWakeSocket();
    PrepareLocalCalendar();
    // The thread's own reference: the session outlives the thread, however it ends.
    auto* pParam = new (std::nothrow) std::shared_ptr<CTarnLoadPlayback>(std::move(self));
    if (pParam == nullptr) return 0;
    m_hDW_Thread = CreateThread(nullptr, 0, &CTarnLoadPlayback::DWThreadProc, pParam, 0, &m_dwDWThreadId);
    if (m_hDW_Thread == nullptr) {
        delete pParam;
        WriteLog("???#%d QDX: m_hDW_Thread create is error. \n", __LINE__);
        return 0;
    }
    return 1;
}

int CTarnLoadPlayback::StopThread(HANDLE hStopEvent, HANDLE* phThread, DWORD dwThreadId, const char* szEndedFormat,
                                  const char* szAbandonedFormat) {
    if (hStopEvent != nullptr) SetEvent(hStopEvent);
    if (*phThread == nullptr) return 1;
    const unsigned uHandle = static_cast<unsigned>(reinterpret_cast<uintptr_t>(*phThread));
    if (WaitForSingleObject(*phThread, kThreadStopWaitMs) != WAIT_OBJECT_0) {
        // Nothing is killed: the thread is marked abandoned and keeps its session alive.
        TerminateThread(*phThread, 31);
        m_bThreadAbandoned = true;
        WriteLog(szAbandonedFormat, __LINE__, uHandle, static_cast<unsigned>(dwThreadId));
    } else {
        WriteLog(szEndedFormat, __LINE__, uHandle, static_cast<unsigned>(dwThreadId));
    }
    CloseHandle(*phThread);
    *phThread = nullptr;
    return 1;
}

int CTarnLoadPlayback::StopDWThread() {
    // The wake-up comes after the stop event, so the woken wait finds the stop.
    if (m_hStopDLEvent != nullptr) SetEvent(m_hStopDLEvent);
    WakeDownloadThread();
    return StopThread(m_hStopDLEvent, &m_hDW_Thread, m_dwDWThreadId,
                      "#%d QDX: m_hDW_Thread %#x id:%#x is exit with code 0.\n",
                      "???#%d QDX: m_hDW_Thread %#x id:%#x is exit with code 31.\n");
}

int CTarnLoadPlayback::StopPlaybackLoadThread() {
    return StopThread(m_hStopPDEvent, &m_hPlaybackLoad_Thread, m_dwPlaybackLoadThreadId,
                      "#%d QDX: m_hPlaybackLoad_Thread %#x id:%#x is exit with code 0\n",
                      "???#%d QDX: m_hPlaybackLoad_Thread %#x id:%#x is exit with code 31\n");
}

void CTarnLoadPlayback::OpenWakeSocket() {
    if (m_hWakeSocket != 0) return;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET || s == 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int nLen = sizeof a;
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &nLen) != 0) {
        // Without it the thread still sees the stop, at the latest when its wait ends.
        closesocket(s);
        return;
    }
    u_long uNonBlocking = 1;
    ioctlsocket(s, FIONBIO, &uNonBlocking);
    m_stWakeAddr = a;
    m_hWakeSocket = s;
}

void CTarnLoadPlayback::WakeDownloadThread() {
    if (m_hWakeSocket == 0) return;
    const char bWake = 1;
    sendto(m_hWakeSocket, &bWake, 1, 0, reinterpret_cast<const sockaddr*>(&m_stWakeAddr), sizeof m_stWakeAddr);
}
