/*
 * Maps command numbers to request paths and request texts to page classes. Both tables are
 * constant data, and a row's place in its table is its number. CgiPageClass walks the second table
 * from the top and compares each whole path with the start of the request.
 */
#include "device/cgi_tables.h"

#include "device/device_text.h"

// CCgiUrlBuilder::SetCommand indexes this array directly and does not look at dwId, so a row
// inserted in the middle would shift each later command onto the wrong path. Rows 30 and 32 hold
// the same path under two numbers.
const QDX_CGI_ROW CgiCommandTable[kCgiCommandCount] = {
    {0, "/Login.cgi"},
    {1, "/RequestStream.cgi"},
    {2, "/GetSysCfg.cgi"},
    {3, "/SetSysCfg.cgi"},
    {4, "/GetOnlineUser.cgi"},
    {5, "/RS485Cmd.cgi"},
    {6, "/SetQuint.cgi"},
    {7, "/RebootServer.cgi"},
    {8, "/Reboot.cgi"},
    {9, "/GetLog.cgi"},
    {10, "/Getlog.cgi"},
    {11, "/SyncServerTime.cgi"},
    {12, "/SyncTime.cgi"},
    {13, "/UpgradeFirmware.cgi"},
    {14, "/UpgradeFirmwareNew.cgi"},
    {15, "/UpgradeFW.cgi"},
    {16, "/SetChannel.cgi"},
    {17, "/Setresolution.cgi"},
    {18, "/Setquality.cgi"},
    {19, "/Setbrcssa.cgi"},
    {20, "/Periodcommand.cgi"},
    {21, "/Getvideo.cgi"},
    {22, "/Getdeviceinfo.cgi"},
    {23, "/SetRetr.cgi"},
    {24, "/GetDvrHDD.cgi"},
    {25, "/NetworkBk.cgi"},
    {26, "/PTZReset.cgi"},
    {27, "/GetColor.cgi"},
    {28, "/SetColor.cgi"},
    {29, "/GetSearchList.cgi"},
    {30, "/GetVersion.cgi"},
    {31, "/CancelNB.cgi"},
    {32, "/GetVersion.cgi"},
    {33, "/GetDvrName.cgi"},
    {34, "/getDefaultLang.cgi"},
    {35, "/getIndexLang.cgi"},
    {36, "/GetCameraCfg.cgi"},
    {37, "/SetCameraCfg.cgi"},
    {38, "/GetCameraInfo.cgi"},
    {39, "/SetCameraInfo.cgi"},
    {40, "/SetSelChannel.cgi"},
    {41, "/SearchPlayBack.cgi"},
    {42, "/GetDvrDate.cgi"},
    {43, "/SetDvrDate.cgi"},
    {44, "/GetRecordSetting.cgi"},
    {45, "/SetRecordSetting.cgi"},
};

// Rows 10 to 12 are the pages of the maker's network-name service. They lie outside "/cgi-bin/"
// so that no other page's path begins with one of them.
const QDX_CGI_ROW CgiPathTable[kCgiPathCount] = {
    {0, "/cgi-bin/guest/Video.cgi"},
    {1, "/cgi-bin/user/Serial.cgi"},
    {2, "/cgi-bin/supervisor/Firmware.cgi"},
    {3, "/cgi-bin/supervisor/System.cgi"},
    {4, "/cgi-bin/supervisor/NetworkBk.cgi"},
    {5, "/cgi-bin/supervisor/Preset.cgi"},
    {6, "/cgi-bin/supervisor/Cruise.cgi"},
    {7, "/cgi-bin/guest/Login.cgi"},
    {8, "/cgi-bin/supervisor/Audio.cgi"},
    {9, "/cgi-bin/guest/KeepView.cgi"},
    {10, "/ddns/AuthImage.cgi"},
    {11, "/ddns/Register.cgi"},
    {12, "/ddns/Query.cgi"},
};

BYTE CgiPageClass(const char* szRequest) {
    if (szRequest == nullptr) return kPageOther;
    // Only the start has to match, so "/cgi-bin/guest/login.cgi?x=1" gives 7. No path here begins
    // another one, which keeps the result independent of the row order; a new row has to preserve
    // that or stand before the shorter path. Ids must stay below 255, the value of kPageOther.
    for (const QDX_CGI_ROW& row : CgiPathTable)
        if (StartsWithNoCase(szRequest, row.szPath)) return static_cast<BYTE>(row.dwId);
    return kPageOther;
}
