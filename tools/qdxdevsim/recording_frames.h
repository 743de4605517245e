// The frames of a recorded-file set as a device holds them: read through the module's own
// recorded-file reading functions, put on the device's clock, and brought into the form the
// device's encoder sends.
//
// The device clock: a frame's device time is the recording's first video frame's date-time
// (--clock-start instead, or 2009-05-05 06:27:05 when the recording holds none) plus the
// difference of the frame's millisecond stamp from that frame's stamp. The stamps are taken as
// one continuous clock across the media files of the set. Device times are wall-clock fields
// written as if they were UTC, which is how the module's readers break the device's seconds down.
//
// The device form of a frame: MPEG-4 pictures begin at their video object start code (the
// visual-object-sequence and visual-object headers an FFmpeg encoder writes in front are left
// out) and carry no user data, since the device's own user data records mark its packets;
// H.264 access units carry 4-byte start codes up to their first slice and 3-byte ones after it;
// pictures that a recorder stored behind its 32- or 104-byte program-stream head lose that head.
// Everything else goes out as recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qdxdevsim/sim_options.h"

namespace qdxdevsim {

struct DeviceFrame {
    bool bVideo = false;
    uint8_t bCodec = 0;    // codec byte of the recording (1, 2, 4, 8; 3, 6, 7, 9)
    uint32_t dwStamp = 0;  // the recording's millisecond stamp
    int64_t llTimeMs = 0;  // device time, milliseconds since 1970 as if UTC
    uint16_t wWidth = 0, wHeight = 0;
    uint8_t bFrameOption = 0;    // the recorded frame option (1 marks it)
    uint32_t dwRecordNo = 0;     // 1-based place in the recording
    std::vector<uint8_t> bytes;  // device form
};

struct DeviceRecording {
    std::vector<DeviceFrame> frames;
    std::vector<std::string> mediaFiles;
    uint8_t bVideoCodec = 0;  // 0: no video
    uint8_t bAudioCodec = 0;  // 0: no audio
    uint16_t wWidth = 0, wHeight = 0;
    bool bRecordedTime = false;  // the clock base came from the recording
};

// Reads the set whose first media file is strPath. false with a message when it cannot be read.
bool LoadDeviceRecording(const std::string& strPath, const std::string& strClockStart, DeviceRecording* pRec,
                         std::string* pstrError);

// Whether the kind can carry the recording, given the product name the device reports (which
// fixes the sound codec the module assumes) and whether sound is sent. false with the reason.
bool CheckCarriable(const DeviceRecording& rec, DeviceKind eKind, const std::string& strProductName, bool bSendAudio,
                    int nBridHead, std::string* pstrError);

// The device forms, exposed for the tests of the tool.
std::vector<uint8_t> Mpeg4DeviceForm(const std::vector<uint8_t>& frame);
std::vector<uint8_t> H264DeviceForm(const std::vector<uint8_t>& frame);

// "YYYY-MM-DD hh:mm:ss" or "YYYY/MM/DD hh:mm:ss" as milliseconds since 1970 (fields as if UTC).
bool ParseDeviceTime(const std::string& s, int64_t* pllMs);
std::string FormatDeviceTime(int64_t llMs);
// Fields of a time as if UTC.
struct TimeFields {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond, nMillisecond;
};
TimeFields SplitDeviceTime(int64_t llMs);
int64_t JoinDeviceTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

}  // namespace qdxdevsim
