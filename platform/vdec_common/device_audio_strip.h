// Recorders put sound bytes inside video frames: in MPEG-4 user data (00 00 01 B2, records 0x0F06
// and 0x0F09) and in H.264 private NAL units (header byte 0x1E or 0x1F, record 0x0F06). The sound
// bytes are raw codec data and may look like start codes, which would cut the picture data into
// bogus units, so the decoders take them out before decoding.
#pragma once

#include <vector>

#include "platform/win_types.h"

namespace qdxvdec {

// Each returns false when the frame holds no such record (out untouched), else true with out the
// frame less every record and its sound bytes. A record that claims more sound than the frame
// holds is taken out to the end of the frame.
bool StripMpeg4DeviceAudio(const BYTE* pData, DWORD dwLen, std::vector<BYTE>& out);
bool StripH264DeviceAudio(const BYTE* pData, DWORD dwLen, std::vector<BYTE>& out);

}  // namespace qdxvdec
