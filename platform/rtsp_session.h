// The RTSP session object of the live RTSP reader (CRtsp). On the devices' platform it came from
// a sibling RTSP library; this module ships no RTSP client, only the interface the live reader
// takes frames and channel changes from. A host that opens live views supplies an
// implementation and hands it to the channel holder, which then owns it.
//
// The session assembles whole frames itself and leaves them in the hand-over members below;
// ComposeRtspFrame reads them after each step of the session.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

struct RTPExState;

class CRtsp {
public:
    CRtsp() = default;
    CRtsp(const CRtsp&) = delete;
    CRtsp& operator=(const CRtsp&) = delete;
    virtual ~CRtsp() = default;

    // Sends a SET_PARAMETER built from szParam (the path behind "rtsp://host:port") to the
    // device. 1 when the device accepted it, 0 otherwise.
    virtual int setparamRTSP(const char* szHost, uint16_t wPort, const char* szParam) = 0;
    // Ends the session (TEARDOWN and close). Called once before the holder destroys it.
    virtual int closeRTSP() = 0;

    // --- Hand-over of the frame the session assembled last ---
    const char* pchParam = nullptr;        // a parameter text the device sent; null when none
    const RTPExState* pExState = nullptr;  // decoded extension records of the frame; null when none
    BYTE bPayloadType = 0;                 // RTP payload type: 0, 8, 9 audio; 26, 96 video
    DWORD dwFrameLen = 0;                  // 0: no frame this time
    BYTE bFrameReady = 0;
    BYTE* pFrame = nullptr;  // owned by the session, valid until its next step
    WORD wSeqNo = 0;
    BYTE bKeyFrame = 0;  // the frame begins with a key frame
    BYTE bUpgrade = 0;   // the device reports a firmware upgrade in progress
    char chUpgradePercent[16] = {};
};
