// G.726 ADPCM at 24 kbit/s (codec 9): 3-bit codes, eight to three bytes, decoded to 16-bit
// linear mono samples at 8,000 Hz with the fixed-point blocks of ITU-T G.726.
//
// Where this decoder departs from the standard: it outputs the reconstructed signal SR scaled by
// 4 as 16-bit linear PCM (saturated, where the devices' arithmetic would wrap on extreme code
// streams), without the standard's conversion to A-law or mu-law and without the synchronous
// coding adjustment; its state is set once and carries on across frames, files, seeks and
// channels, as the devices' encoder never restarts; a frame whose length is not a multiple of 3
// gives 2 or 5 codes for its last 1 or 2 bytes and drops the remaining bits.
#pragma once

#include "platform/win_types.h"

// ITU-T G.726 state variables, in the standard's names. The DQn and SRn fields hold the
// standard's 11-bit floating format: exponent x 64 + 6-bit mantissa, minus 1,024 for a negative
// value; zero is 32 (positive) or -992 (negative).
struct G726State {
    LONG YL = 34816;  // locked (slow) quantizer scale factor, 19 bits
    SHORT YU = 544;   // unlocked (fast) quantizer scale factor
    SHORT DMS = 0;    // short-term average of F(I)
    SHORT DML = 0;    // long-term average of F(I)
    SHORT AP = 0;     // unlimited speed control parameter
    SHORT A1 = 0;     // second-order predictor coefficient a1 (pole section)
    SHORT A2 = 0;     // second-order predictor coefficient a2 (pole section)
    SHORT B1 = 0;     // sixth-order predictor coefficients b1..b6 (zero section)
    SHORT B2 = 0;
    SHORT B3 = 0;
    SHORT B4 = 0;
    SHORT B5 = 0;
    SHORT B6 = 0;
    SHORT PK1 = 0;   // sign of the partial signal estimate p(k-1), 1 = negative
    SHORT PK2 = 0;   // sign of the partial signal estimate p(k-2)
    SHORT DQ1 = 32;  // quantized difference signal dq(k-1) .. dq(k-6), floating format
    SHORT DQ2 = 32;
    SHORT DQ3 = 32;
    SHORT DQ4 = 32;
    SHORT DQ5 = 32;
    SHORT DQ6 = 32;
    SHORT SR1 = 32;  // reconstructed signal sr(k-1), sr(k-2), floating format
    SHORT SR2 = 32;
    BYTE TD = 0;  // tone detect: 1 while a tone (a2 < -0.71875) was seen

    bool operator==(const G726State&) const = default;
};

// The output coding G726DecodeCode supports: 16-bit linear PCM.
inline constexpr INT kG726Linear16 = 3;

// Sets the state variables to their reset values (G.726 initial state).
void InitG726State(G726State* pState);

// One 3-bit code through the decoder: returns the 16-bit sample (SR x 4, saturated), or -1 for
// any output coding but kG726Linear16 (the state is updated either way).
INT G726DecodeCode(INT nCode, INT nCoding, G726State* pState);

// The adaptation that follows each code: scale factor, speed control, predictor coefficients,
// tone and transition detector and the delay lines, from the step size Y, W(I), F(I), the
// quantized difference DQ, the reconstructed signal SR and DQSEZ = SR - SE + SEZ.
void G726Update(INT Y, INT WI, INT FI, INT DQ, INT SR, INT DQSEZ, G726State* pState);

// The pin's G.726 decoder. Its decoding state lives as long as the object and is never reset.
class CG726Decoder {
public:
    // Both coder states take their reset values.
    CG726Decoder();
    virtual ~CG726Decoder() = default;

    // Decoding
    // Decodes nBytes bytes (8 codes per 3 bytes, first code in the low bits; a last 1 or 2 bytes
    // give 2 or 5 codes) into pOut. Returns the sample count n = nBytes x 8 / 3; with a null
    // pOut just n, decoding nothing; -1 with nothing decoded when nOutCapacity (samples) is
    // below n, nBytes is negative or pData is null while nBytes is not 0.
    INT DecodeG726(const BYTE* pData, INT nBytes, SHORT* pOut, INT nOutCapacity);

    // Converts one codec-9 frame into 16-bit samples in the sample buffer pOut of cbOut bytes
    // (2-byte aligned) and returns the data length, (dwFrameLen x 8 / 3) x 2 bytes. A frame
    // whose samples do not fit is cut to the bytes that do, with a log line; nothing is ever
    // written past cbOut bytes.
    DWORD ConvertFrame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut);

    // The decoding state (for tests and diagnostics).
    const G726State& DecodeState() const { return m_DecodeState; }

private:
    G726State m_EncodeState;  // the devices' layout keeps an encoder state; nothing encodes here
    G726State m_DecodeState;
};

// Packs 3-bit codes the way DecodeG726 reads them (the low 3 bits of each count; a last 2 or
// 5 codes fill 1 or 2 bytes): what a recording maker writes so that it plays back. Returns the
// bytes written, (nCodes x 3 + 7) / 8, or -1 when cbOut is too small or a pointer is null. Only
// multiples of 8 codes, or a last 2 or 5, round-trip exactly.
INT PackG726Codes(const BYTE* pCodes, INT nCodes, BYTE* pOut, INT cbOut);
