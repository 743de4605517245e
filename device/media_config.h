// The device configuration objects a reader may own: configuration sections read and written
// over the devices' CGI commands, and QDXTarnMediaConfig, through which the download start
// reads the channel titles (QDX_Request sends the Config.cgi request through the owner
// reader's command exchange, PasringConfigCgiToRec turns the Key=Value reply into a record).
//
// Every configuration getter and setter checks the caller's buffer length before it reads or
// writes the bytes a command needs.
#pragma once

#include "device/device_reader.h"
#include "device/media_data_holder.h"

// The DVR category record (2,328 bytes, zeroed by the caller).
struct DvrDeviceEntry {
    DWORD dwDeviceType;  // "CAMERA" 0, "PTZ" 1
    DWORD dwID;
    BYTE bProtocol;  // "P-D" 0, "NORMAL" 1, "KRT505" 2, "P-P" 3
    BYTE abUnused[3];
    DWORD dwRate;
};
inline constexpr int kConfigChannels = 16;
inline constexpr int kConfigTitleSize = 128;
struct DvrConfigRec {
    DWORD dwBaudRate;
    DWORD dwHostID;
    BYTE bVideoSystem;  // NTSC 0, PAL 1
    BYTE abUnused[3];
    DvrDeviceEntry aDevices[kConfigChannels];
    char aszCameraTitle[kConfigChannels][kConfigTitleSize];
    DWORD dwFullScrSeqDuration;
    DWORD dwQuadSeqDuration;
    DWORD dwDisplayCovert;  // YES 1, NO 0; preset to 1
};
static_assert(sizeof(DvrConfigRec) == 2328);

// The records of the other categories (no path of the download asks for them).
struct NetworkConfigRec {
    int32_t nGMT;
    int32_t nGMTOffset;
    DWORD dwSntpMethod;  // AUTOMATIC 0, MANUAL 1
    char szSntpServer[128];
};
struct VideoConfigRec {
    DWORD dwVideoNumber;
    DWORD dwVideoSystem;  // NTSC 0, PAL 1
    DWORD dwFramerate;
    DWORD dwJpegResolution, dwJpegQuality;    // resolution 4CIF 3, CIF 2, VGA 1, QVGA 0
    DWORD dwMpeg4Resolution, dwMpeg4Quality;  // quality BEST 0, HIGH 1, NORMAL 2, BASIC 3
    DWORD dwH264Resolution, dwH264Quality;
};
struct CameraConfigRec {
    DWORD dwCameraID;
    char szCameraTitle[32];
    DWORD dwCameraBaudrate;
    DWORD dwRapidPace;
};
struct GeneralConfigRec {
    DWORD dwRapidPace;
};
struct NasConfigRec {
    char aszDeviceTitle[kConfigChannels][kConfigTitleSize];
};
struct CapabilityConfigRec {
    char szProductType[32];
    DWORD dwProductId;                                    // preset 0xFFFFFFFF; "Product.ID" is recognised and ignored
    DWORD dwVideoInputs, dwVideoStreams, dwVideoOutputs;  // preset 0xFFFFFFFF
    char szVideoFormat[32];
    char szVideoFormatDefault[16];
    char szVideoResolution[32];
    char szVideoQuality[32];
    DWORD dwAudioInputs, dwAudioOutputs;  // preset 0xFFFFFFFF
    DWORD dwAudioFormat;                  // "ADPCM" 0, "ULAW" 1, "PCM" 2; preset 0xFFFFFFFF
};

// Configuration section words, indexed by the configuration command.
extern const char* const SessionSectionWords[20];
extern const char* const CgiSectionWords[18];
extern const char* const CgiSectionWordsMpeg4[19];

// The family's six virtual operations, in order.
class MediaConfig {
public:
    MediaConfig() = default;
    MediaConfig(const MediaConfig&) = delete;
    MediaConfig& operator=(const MediaConfig&) = delete;

    virtual ~MediaConfig() = default;
    // A disabled trace routine: returns 1, does nothing.
    virtual int TraceLog(const char* szFormat, ...);
    // The base versions ignore their arguments and return 1.
    virtual int GetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen);
    virtual int SetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen);
    virtual int QDX_Request(MediaDataHolder* pHolder, DWORD dwFlag, const char* szUrl, BYTE* pReply,
                            DWORD* pdwReplyLen);
    virtual int PasringConfigCgiToRec(const char* szUrl, const BYTE* pReply, DWORD dwReplyLen, void* pRecord);

    IDeviceReader* m_pOwner = nullptr;  // set by the owning reader's Init
};

class QDXTarnMediaConfig : public MediaConfig {
public:
    // The request path of the URL (after "http://" and the host) through the holder's owner
    // reader's command exchange (slot 18), 15 s time-outs; a URL holding "Login.cgi" logs in
    // with the GET exchange instead and hands back the login reply in the devices' later form.
    // No reply buffer: an own 131,072-byte buffer, and only the result counts. 1 when the
    // exchange gave 1 and a reply that fits the capacity; otherwise the length becomes 0 and
    // the result is -1 when reply bytes came, 0 when none did.
    int QDX_Request(MediaDataHolder* pHolder, DWORD dwFlag, const char* szUrl, BYTE* pReply,
                    DWORD* pdwReplyLen) override;
    // The reply into the category's record, by the URL: "Machine.cgi?action=get_capability"
    // (CapabilityConfigRec), "Config.cgi?action=get&category=DVR" (DvrConfigRec), and the
    // "category=" Network, Video, Camera, General and NAS records. 1 parsed; 0 malformed status
    // (empty, or "0" without "OK"); a negative device status as it is. Word values (read as
    // "%s") stop at their first blank; titles are cut to 127 characters; channels outside
    // 1..16 are logged and skipped.
    int PasringConfigCgiToRec(const char* szUrl, const BYTE* pReply, DWORD dwReplyLen, void* pRecord) override;
};

class HttpSessionMediaConfig : public MediaConfig {
public:
    int GetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) override;
    int SetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) override;
};

class HttpCgiMediaConfig : public MediaConfig {
public:
    int GetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) override;
    int SetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) override;
};
