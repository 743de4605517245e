// Whether a buffer begins with a frame the devices send: a JPEG start of image with one of the
// markers a picture begins with, an MPEG start code (00 00 01 xx), an H.264 start code
// (00 00 00 01), or the device's own program-stream start (00 00, Ex/Dx/Cx, 01). The reader
// family's IsFrameStart and the frame composition of every download reader share it.
#pragma once

#include "platform/win_types.h"

// 1 a frame start; 0 otherwise, and always 0 for fewer than four bytes (a short payload must
// not be judged by whatever bytes lie behind it).
int IsFrameStartBytes(const BYTE* pData, DWORD dwLen);
