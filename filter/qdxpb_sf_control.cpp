// The control interface's operations of CQDXPB_SF.
#include "filter/qdxpb_sf.h"

#include "picture/resize_control.h"
#include "platform/winsock.h"
#include "support/log.h"

void CQDXPB_SF::LogUnusable(int nLine, const char* szOperation, DWORD dwChannel) {
    WriteLog("???#%d QDXPB CH%u: %s is not available in this module. \n", nLine,
             static_cast<unsigned>(dwChannel), szOperation);
}

int32_t CQDXPB_SF::Initial(QDXPB_CALLBACK* pCallback) {
    WriteLog("QDXPB Initial. \n");
    if (pCallback == nullptr) {
        WriteLog("???#%d QDXPB: error, no callback block. \n", __LINE__);
        return 0;
    }
    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) {
        WriteLog("???#%d QDXPB: error, WSAStartup. \n", __LINE__);
        return 0;
    }
    m_stDefaultCallback = *pCallback;
    if (m_stDefaultCallback.AudioFlag == 0 && m_pAudioPin != nullptr) {
        // The pin leaves the graph's pin array with its destructor; that is safe only while no
        // streaming thread runs in it and no peer holds it.
        CAutoLock lock(pStateLock());
        if (IsStopped() && !m_pAudioPin->IsConnected()) {
            delete m_pAudioPin;
            m_pAudioPin = nullptr;
        } else {
            WriteLog("??#%d QDXPB: audio pin in use, kept. \n", __LINE__);
        }
    }
    return 1;
}

int32_t CQDXPB_SF::Exit() {
    WriteLog("QDXPB: Exit. \n");
    StopEverything();
    return 1;
}

int32_t CQDXPB_SF::GetFrame(BYTE bChannel, DWORD, DWORD) {
    WriteLog("QDXPB CH%d: GetFrame. \n", bChannel);
    return 1;
}

int32_t CQDXPB_SF::PostProcess(BYTE bChannel, DWORD) {
    WriteLog("QDXPB CH%d: PostProcess. \n", bChannel);
    return 1;
}

int32_t CQDXPB_SF::SetLogFlag(BYTE bFlag) {
    g_bLogEnable = bFlag;
    return 1;
}

// Reserved9 and Reserved16 share one body.
int32_t CQDXPB_SF::Reserved9(DWORD, DWORD) { return 1; }
int32_t CQDXPB_SF::Reserved16(DWORD dwValue1, DWORD dwValue2) { return Reserved9(dwValue1, dwValue2); }
int32_t CQDXPB_SF::Reserved17(DWORD, DWORD, DWORD, DWORD) { return 0; }

// The operations below answer with their failure for an unusable call until they are built.
int32_t CQDXPB_SF::Add(DWORD* pdwChannel, QDXPB_ADD*, DWORD, QDXPB_CALLBACK*) {
    LogUnusable(__LINE__, "Add", pdwChannel != nullptr ? *pdwChannel : 0);
    return -1;
}

int32_t CQDXPB_SF::Stop(BYTE bChannel) {
    LogUnusable(__LINE__, "Stop", bChannel);
    return 0;
}

int32_t CQDXPB_SF::Resize(BYTE bPixelSize, BYTE bInterpolation, BYTE* pSrc, WORD wSrcWidth,
                          WORD wSrcHeight, BYTE* pDst, WORD wDstWidth, WORD wDstHeight,
                          int32_t nSrcStep, int32_t nDstStep) {
    // Quality codes, default steps, the equal-size copy and the primitive call live with the
    // picture primitives.
    return ResizeControlPicture(bPixelSize, bInterpolation, pSrc, wSrcWidth, wSrcHeight, pDst,
                                wDstWidth, wDstHeight, nSrcStep, nDstStep);
}

int32_t CQDXPB_SF::Repair(DWORD dwChannel, const char*, DWORD, DWORD) {
    LogUnusable(__LINE__, "Repair", dwChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_Repair_Stop(DWORD) {
    WriteLog("QDXPB, QDXPB_Repair_Stop in. \n");
    // No repair job can exist before Repair is built.
    return 0;
}

int32_t CQDXPB_SF::QDXPB_PlayControl(BYTE bChannel, BYTE, BYTE, BYTE) {
    LogUnusable(__LINE__, "QDXPB_PlayControl", bChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_AVControl(BYTE bChannel, BYTE) {
    LogUnusable(__LINE__, "QDXPB_AVControl", bChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_ExtraControl(BYTE bChannel, DWORD, DWORD, DWORD, DWORD) {
    LogUnusable(__LINE__, "QDXPB_ExtraControl", bChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_DL_Add(DWORD* pdwChannel, tagQDXPB_DL*, DWORD, DWORD) {
    LogUnusable(__LINE__, "QDXPB_DL_Add", pdwChannel != nullptr ? *pdwChannel : 0);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_DL_PlayControl(DWORD dwChannel, DWORD, DWORD, DWORD) {
    LogUnusable(__LINE__, "QDXPB_DL_PlayControl", dwChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_DL_Stop(DWORD dwChannel) {
    LogUnusable(__LINE__, "QDXPB_DL_Stop", dwChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_DL_ExtraControl(DWORD dwChannel, DWORD, DWORD, DWORD) {
    LogUnusable(__LINE__, "QDXPB_DL_ExtraControl", dwChannel);
    return 0;
}

int32_t CQDXPB_SF::QDXPB_DL_AVControl(DWORD dwChannel, BYTE, DWORD, DWORD) {
    LogUnusable(__LINE__, "QDXPB_DL_AVControl", dwChannel);
    return 0;
}
