/*
 * Fills the record's szChannelTitle with one line for each camera concerned. RequestChannelTitles
 * settles by product code whether a request is needed, sends it through a local
 * QDXTarnMediaConfig, has the same object parse the reply into a temporary record, and passes the
 * titles to AppendTitle. AppendTitle adds at the end of the field, so the field is emptied before
 * the first line.
 */
#include "device/channel_titles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "device/credentials.h"
#include "device/device_text.h"
#include "device/media_config.h"
#include "device/product_family.h"
#include "device/product_table.h"

namespace {
constexpr DWORD kTitleBufferSize = 1024;

void AppendTitle(MediaDataRec* r, int nChannel, const char* szTitle) {
    char szLine[16 + kConfigTitleSize];
    snprintf(szLine, sizeof szLine, "CH%d.Title=%s\n", nChannel, szTitle);
    const size_t n = strnlen(r->szChannelTitle, sizeof r->szChannelTitle);
    CopyTextBounded(r->szChannelTitle + n, sizeof r->szChannelTitle - n, szLine, sizeof szLine);
}
}  // namespace

int RequestChannelTitles(MediaDataHolder* pHolder, BYTE bDeviceChannel) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    if (r->wProductCode == kProductCodeNas) {
        r->szChannelTitle[0] = '\0';
        AppendTitle(r, bDeviceChannel, "NAS");
        return 1;
    }
    // This return comes before any write, so szChannelTitle keeps what it held.
    if (ProductCodeToFamily(r->wProductCode) == 2) return 1;
    // The host goes into the URL through "%s", which would read past a field that has no end.
    if (!CheckHostField(*r)) return 0;

    const bool bFourCameras = r->wProductCode == kProductCodeFourCamera;
    char szUrl[kTitleBufferSize];
    if (bFourCameras)
        snprintf(szUrl, sizeof szUrl,
                 "http://%s:%d/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH1.*,DVR.Camera.CH2.*,"
                 "DVR.Camera.CH3.*,DVR.Camera.CH4.*",
                 r->szHost, static_cast<int>(r->dwPort));
    else
        snprintf(szUrl, sizeof szUrl, "http://%s:%d/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH%d.Title",
                 r->szHost, static_cast<int>(r->dwPort), bDeviceChannel);
    BYTE abReply[kTitleBufferSize] = {};
    // Goes in as the buffer's capacity and is afterwards handed to the parser as the reply's
    // length.
    DWORD dwLen = sizeof abReply;
    QDXTarnMediaConfig config;
    int nResult = config.QDX_Request(pHolder, 1, szUrl, abReply, &dwLen);
    if (nResult != 1) return nResult;
    // The braces zero the record, so parsing starts from empty titles.
    std::unique_ptr<DvrConfigRec> pTitles(new (std::nothrow) DvrConfigRec{});
    if (!pTitles) return 0;
    nResult = config.PasringConfigCgiToRec(szUrl, abReply, dwLen, pTitles.get());
    if (nResult != 1) return nResult;
    // Cleared only now, so a failed request or parse leaves the earlier titles in place.
    r->szChannelTitle[0] = '\0';
    if (bFourCameras) {
        // Cameras count from 1 and the array from 0: the title of CH4 is in element 3.
        for (int n = 1; n <= 4; ++n) AppendTitle(r, n, pTitles->aszCameraTitle[n - 1]);
    } else {
        // A device channel outside the record's cameras has no title to show.
        const bool bKnown = bDeviceChannel >= 1 && bDeviceChannel <= kConfigChannels;
        AppendTitle(r, bDeviceChannel, bKnown ? pTitles->aszCameraTitle[bDeviceChannel - 1] : "");
    }
    return 1;
}
