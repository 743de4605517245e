// The channel titles of a download, read before its request: the "CH%d.Title=%s\n" lines in the
// record's szChannelTitle, which the recorded files' head carries and the first status text
// reports. By the login's product code:
//   31 (four cameras)   one request for cameras 1 to 4, a line for each;
//   54 (storage)        no request, the title "NAS" for the device channel;
//   family 2            no request and no title;
//   any other           the device channel's title.
// The request goes through QDXTarnMediaConfig's QDX_Request, so the holder's owner must be the
// download reader. Lines are appended while they fit the 512-byte field; the last is cut.
#pragma once

#include "device/media_data_holder.h"

// 1, or the failing request's or parse's result (0, -1 or the device's status).
int RequestChannelTitles(MediaDataHolder* pHolder, BYTE bDeviceChannel);
