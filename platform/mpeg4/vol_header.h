// Picture size from an MPEG-4 Visual video object layer header (00 00 01 20..2F).
#pragma once

#include "platform/win_types.h"

namespace qdxvdec {

// Finds the first video object layer start code in the bytes and reads its rectangular size.
// true with the size; false when there is none, the layer is not rectangular, or the header
// is cut short.
bool ReadVolPictureSize(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight);

}  // namespace qdxvdec
