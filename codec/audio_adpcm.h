// IMA-style ADPCM of the devices' codec-3 audio: 4-bit codes behind a 64-byte frame prefix,
// decoded to signed 16-bit mono samples at 8,000 Hz.
//
// Each difference is reconstructed with one division, ((2m + 1) x step) / 8, as codec-3 sound
// has always been played here, not with the IMA reference's sum of separately truncated
// step / 8, step / 4, step / 2 and step terms: up to 3 larger (code 7 at step 7 is 13 here, 11
// in the reference). Keep it so recordings sound as they did.
#pragma once

#include "platform/win_types.h"

// Decoder state, set from the frame prefix at the start of every frame and carried only from
// code to code within it.
struct ImaAdpcmState {
    INT nStepIndex = 0;  // index into the step-size table, 0..88
    INT nPredictor = 0;  // predicted sample value, -32,768..32,767
};

// Frame layout of codec 3.
inline constexpr DWORD kImaAdpcmPrefixLen = 64;        // bytes before the first code
inline constexpr DWORD kImaAdpcmPredictorOffset = 60;  // i16 little-endian start predictor
inline constexpr DWORD kImaAdpcmStepIndexOffset = 62;  // u8 start step index

// One code through the decoder: returns the new predictor. A code outside 0..15 or a null state
// returns 0 and changes nothing. A step index outside 0..88 on entry is clamped before use.
INT ImaAdpcmDecodeSample(INT nCode, ImaAdpcmState* pState);

// Samples ImaAdpcmDecode writes for nBytes code bytes: whole groups of 8 bytes, 16 samples each
// (16 x ceil(n / 8)); 0 for n < 1.
INT ImaAdpcmSampleCount(INT nBytes);

// Decodes nBytes code bytes (low nibble first) from the given start state into pOut. Codes are
// taken in groups of 8 bytes; the bytes of a last, short group beyond nBytes count as zero codes
// and are never read. Returns 0 having written ImaAdpcmSampleCount(nBytes) samples (none for
// nBytes < 1); -1 with nothing written when nOutCapacity (in samples) is below that count or a
// pointer is null. The start step index is clamped to 0..88 and the predictor to 16 bits first.
INT ImaAdpcmDecode(INT nBytes, const BYTE* pCodes, SHORT* pOut, INT nOutCapacity, INT nStepIndex, INT nPredictor);

// Converts one codec-3 frame into 16-bit samples in the sample buffer pOut of cbOut bytes
// (2-byte aligned) and returns the data length to deliver: (dwFrameLen - 64) x 4 bytes, 0 for a
// frame of 64 bytes or fewer. Up to 15 more samples of the last group may follow the data length
// inside the buffer. A frame whose codes do not fit is cut to the whole groups that do, with a
// log line; nothing is ever written past cbOut bytes.
DWORD ConvertImaAdpcmFrame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut);
