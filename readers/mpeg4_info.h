// The picture size and frame type of an MPEG-4 Visual frame.
#pragma once

#include "platform/win_types.h"

// The size the MPEG-4 decoder library reads from the video object layer behind the video
// object start code at pVideoObject (its 00 00 01 00). A fresh decoder handle serves the call.
// 1 with the size written; 0 when the library finds none (the outputs keep their values).
int Mpeg4SizeFromVideoObject(const BYTE* pVideoObject, DWORD dwLen, WORD* pwWidth, WORD* pwHeight);

// The frame must begin 00 00 01 0x (more than 4 bytes) or 00 00 01 Bx. At a video object start
// (00 00 01 00) the size is read when both size outputs are given, and without a frame-type
// output the probe ends there (1). At the first video object plane (00 00 01 B6) it writes the
// frame type (coding type + 1: 1 intra, 2 predicted, 3 bidirectional, 4 sprite) and the video
// flag 1, and ends (1). No plane: 0. Any output may be null.
int QDX_GetMP4Info(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType, BYTE* pbVideo);
