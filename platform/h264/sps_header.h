// Picture size from an H.264 sequence parameter set (NAL unit type 7) in Annex B bytes.
#pragma once

#include "platform/win_types.h"

namespace qdxvdec {

// Finds the first sequence parameter set behind a 00 00 01 start code and reads the cropped
// picture size. true with the size; false when there is none or it is cut short or invalid.
bool ReadSpsPictureSize(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight);

}  // namespace qdxvdec
