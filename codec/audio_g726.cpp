#include "codec/audio_g726.h"

#include <cstdint>

#include "support/log.h"

namespace {

// ITU-T G.726 Table 11 (24 kbit/s), by the 3-bit code I: log of the quantized difference
// (DQLN, inverse adaptive quantizer), scale-factor multiplier W(I) and F(I) of the speed control.
static constexpr int16_t kDqlnTable[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
static constexpr int16_t kWiTable[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
static constexpr int16_t kFiTable[8] = {0, 512, 1024, 3584, 3584, 1024, 512, 0};

// Number of significant bits of a non-negative value (0 for 0), at most 15 for the inputs here.
inline INT SignificantBits(INT nMag) {
    return nMag == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(nMag));
}

// G.726 4.2.6, adaptive predictor: FMULT, the floating-point multiply of a predictor coefficient
// An (16-bit two's complement, already scaled down by 4) by a signal SRn in floating format.
inline INT Fmult(INT An, INT SRn) {
    const INT AnMAG = An > 0 ? An : ((-An) & 8191);
    const INT AnEXP = SignificantBits(AnMAG) - 6;
    const INT AnMANT = AnMAG == 0 ? 32 : (AnEXP >= 0 ? AnMAG >> AnEXP : AnMAG << -AnEXP);
    const INT WEXP = AnEXP + ((SRn >> 6) & 15) - 13;
    const INT WMANT = (AnMANT * (SRn & 63) + 48) >> 4;
    const INT nMag = WEXP >= 0 ? ((WMANT << WEXP) & 32767) : (WMANT >> -WEXP);
    return ((An ^ SRn) < 0) ? -nMag : nMag;
}

// G.726 4.2.6 (FLOATA / FLOATB): a 16-bit magnitude and sign into the 11-bit floating format.
inline SHORT ToFloat(INT nMag, bool bNegative) {
    if (nMag == 0) {
        return static_cast<SHORT>(bNegative ? -992 : 32);
    }
    const INT e = SignificantBits(nMag);
    const INT nValue = e * 64 + ((nMag * 64) >> e);
    return static_cast<SHORT>(bNegative ? nValue - 1024 : nValue);
}

inline SHORT LimitShort(INT n) {
    return static_cast<SHORT>(n < -32768 ? -32768 : (n > 32767 ? 32767 : n));
}

}  // namespace

void InitG726State(G726State* pState) {
    if (pState != nullptr) {
        *pState = G726State{};
    }
}

INT G726DecodeCode(INT nCode, INT nCoding, G726State* pState) {
    if (pState == nullptr) {
        return -1;
    }
    G726State& s = *pState;
    const INT I = nCode & 7;

    // 4.2.6, adaptive predictor and reconstructed signal calculator: signal estimate. ACCUM
    // adds in 16-bit words; on extreme code streams the sums wrap there as in the standard, which
    // keeps SE (and so SR) inside 16 bits and the state in step with the device's encoder.
    const INT SEZI = static_cast<int16_t>(Fmult(s.B1 >> 2, s.DQ1) + Fmult(s.B2 >> 2, s.DQ2) + Fmult(s.B3 >> 2, s.DQ3) +
                                          Fmult(s.B4 >> 2, s.DQ4) + Fmult(s.B5 >> 2, s.DQ5) + Fmult(s.B6 >> 2, s.DQ6));
    const INT SEZ = SEZI >> 1;
    const INT SEI = static_cast<int16_t>(SEZI + Fmult(s.A2 >> 2, s.SR2) + Fmult(s.A1 >> 2, s.SR1));
    const INT SE = SEI >> 1;

    // 4.2.4 / 4.2.5, quantizer scale factor with the speed control (MIX).
    INT Y;
    if (s.AP >= 256) {
        Y = s.YU;
    } else {
        const INT YLP = s.YL >> 6;
        const INT DIF = s.YU - YLP;
        const INT AL = s.AP >> 2;
        if (DIF > 0) {
            Y = YLP + ((DIF * AL) >> 6);
        } else if (DIF < 0) {
            Y = YLP + ((DIF * AL + 63) >> 6);
        } else {
            Y = YLP;
        }
    }

    // 4.2.3, inverse adaptive quantizer: DQ in sign-magnitude form (sign in bit 15).
    const INT DQL = kDqlnTable[I] + (Y >> 2);
    INT DQ;
    if (DQL < 0) {
        DQ = I >= 4 ? -32768 : 0;
    } else {
        const INT DEX = (DQL >> 7) & 15;
        const INT DQT = 128 + (DQL & 127);
        DQ = (DQT * 128) >> (14 - DEX);
        if (I >= 4) {
            DQ -= 32768;
        }
    }

    // 4.2.6, reconstructed signal.
    const INT SR = DQ < 0 ? SE - (DQ & 0x3FFF) : SE + DQ;
    const INT DQSEZ = SR - SE + SEZ;

    G726Update(Y, kWiTable[I], kFiTable[I], DQ, SR, DQSEZ, pState);

    // 4.2.8, output: linear PCM without the companding and synchronous coding adjustment. SR x 4
    // can leave 16 bits on extreme code streams; it saturates rather than flipping sign.
    return nCoding == kG726Linear16 ? LimitShort(SR * 4) : -1;
}

void G726Update(INT Y, INT WI, INT FI, INT DQ, INT SR, INT DQSEZ, G726State* pState) {
    if (pState == nullptr) {
        return;
    }
    G726State& s = *pState;
    const INT PK0 = DQSEZ < 0 ? 1 : 0;
    const INT MAG = DQ & 32767;

    // 4.2.7, tone and transition detector: transition from the old locked scale factor.
    const INT YLINT = s.YL >> 15;
    const INT YLFRAC = (s.YL >> 10) & 31;
    const INT THR2 = YLINT > 9 ? 31 * 1024 : (32 + YLFRAC) << YLINT;
    const INT DQTHR = (THR2 + (THR2 >> 1)) >> 1;
    const INT TR = (s.TD != 0 && MAG > DQTHR) ? 1 : 0;

    // 4.2.4, quantizer scale factor adaptation.
    INT YU = Y + ((WI - Y) >> 5);
    YU = YU < 544 ? 544 : (YU > 5120 ? 5120 : YU);
    s.YU = static_cast<SHORT>(YU);
    s.YL = s.YL + s.YU + ((-s.YL) >> 6);

    // 4.2.6, predictor coefficient update (UPA2, LIMC, UPA1, LIMB, UPB, TRIGB).
    SHORT* const aB[6] = {&s.B1, &s.B2, &s.B3, &s.B4, &s.B5, &s.B6};
    const SHORT aDQ[6] = {s.DQ1, s.DQ2, s.DQ3, s.DQ4, s.DQ5, s.DQ6};
    INT A2P = 0;
    if (TR == 1) {
        s.A1 = 0;
        s.A2 = 0;
        for (SHORT* pB : aB) {
            *pB = 0;
        }
    } else {
        const INT PKS1 = PK0 ^ s.PK1;
        A2P = s.A2 - (s.A2 >> 7);
        if (DQSEZ != 0) {
            const INT FA1 = PKS1 ? s.A1 : -s.A1;
            if (FA1 < -8191) {
                A2P -= 256;
            } else if (FA1 > 8191) {
                A2P += 255;
            } else {
                A2P += FA1 >> 5;
            }
            if (PK0 ^ s.PK2) {
                A2P = A2P <= -12160 ? -12288 : (A2P >= 12416 ? 12288 : A2P - 128);
            } else {
                A2P = A2P <= -12416 ? -12288 : (A2P >= 12160 ? 12288 : A2P + 128);
            }
        }
        s.A2 = static_cast<SHORT>(A2P);

        INT A1 = s.A1 - (s.A1 >> 8);
        if (DQSEZ != 0) {
            A1 += PKS1 ? -192 : 192;
        }
        const INT A1UL = 15360 - A2P;
        A1 = A1 < -A1UL ? -A1UL : (A1 > A1UL ? A1UL : A1);
        s.A1 = static_cast<SHORT>(A1);

        for (int k = 0; k < 6; ++k) {
            INT Bk = *aB[k] - (*aB[k] >> 8);
            if (MAG != 0) {
                Bk += ((DQ ^ aDQ[k]) >= 0) ? 128 : -128;
            }
            *aB[k] = static_cast<SHORT>(Bk);  // 16-bit register: wraps as the standard's does
        }
    }

    // 4.2.6, delay lines of DQ and SR in floating format.
    s.DQ6 = s.DQ5;
    s.DQ5 = s.DQ4;
    s.DQ4 = s.DQ3;
    s.DQ3 = s.DQ2;
    s.DQ2 = s.DQ1;
    s.DQ1 = ToFloat(MAG, DQ < 0);
    s.SR2 = s.SR1;
    if (SR == 0) {
        s.SR1 = 32;
    } else if (SR > 0) {
        s.SR1 = ToFloat(SR, false);
    } else if (SR > -32768) {
        s.SR1 = ToFloat(-SR, true);
    } else {
        s.SR1 = -992;
    }
    s.PK2 = s.PK1;
    s.PK1 = static_cast<SHORT>(PK0);

    // 4.2.7, tone detector.
    s.TD = (TR == 0 && A2P < -11776) ? 1 : 0;

    // 4.2.5, adaptation speed control.
    s.DMS = static_cast<SHORT>(s.DMS + ((FI - s.DMS) >> 5));
    s.DML = static_cast<SHORT>(s.DML + (((FI * 4) - s.DML) >> 7));
    if (TR == 1) {
        s.AP = 256;
    } else {
        const INT nDiff = 4 * s.DMS - s.DML;
        const bool bFast = Y < 1536 || s.TD == 1 || (nDiff < 0 ? -nDiff : nDiff) >= (s.DML >> 3);
        s.AP = static_cast<SHORT>(s.AP + (bFast ? ((512 - s.AP) >> 4) : ((-s.AP) >> 4)));
    }
}

CG726Decoder::CG726Decoder() {
    InitG726State(&m_EncodeState);
    InitG726State(&m_DecodeState);
}

INT CG726Decoder::DecodeG726(const BYTE* pData, INT nBytes, SHORT* pOut, INT nOutCapacity) {
    if (nBytes < 0 || (pData == nullptr && nBytes != 0)) {
        return -1;
    }
    const int64_t qn = static_cast<int64_t>(nBytes) * 8 / 3;
    if (qn > INT32_MAX) {
        return -1;
    }
    const INT n = static_cast<INT>(qn);
    if (pOut == nullptr) {
        return n;
    }
    if (nOutCapacity < n) {
        return -1;
    }
    // Unpack group by group (8 codes from 3 bytes, first code in the low bits) and decode at once.
    INT nOut = 0;
    for (INT i = 0; i < nBytes; i += 3) {
        const INT nLeft = nBytes - i;
        const uint32_t dwBits = pData[i] | (nLeft > 1 ? pData[i + 1] << 8 : 0) | (nLeft > 2 ? pData[i + 2] << 16 : 0);
        const INT nCodes = nLeft >= 3 ? 8 : (nLeft == 2 ? 5 : 2);
        for (INT c = 0; c < nCodes; ++c) {
            pOut[nOut++] = static_cast<SHORT>(G726DecodeCode((dwBits >> (3 * c)) & 7, kG726Linear16, &m_DecodeState));
        }
    }
    return nOut;
}

DWORD CG726Decoder::ConvertFrame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut) {
    if (pFrame == nullptr || dwFrameLen == 0) {
        return 0;
    }
    if (pOut == nullptr || (reinterpret_cast<uintptr_t>(pOut) & 1) != 0) {
        WriteLog("???#%d QDXPB: G.726 frame has no aligned sample buffer. \n", __LINE__);
        return 0;
    }
    // Count the samples first; cut the frame to the bytes whose samples the buffer holds.
    const uint64_t qwCapacity = cbOut / 2;
    uint64_t qwBytes = dwFrameLen;
    if (qwBytes * 8 / 3 > qwCapacity) {
        const uint64_t qwFit = (qwCapacity * 3 + 2) / 8;
        WriteLog("??#%d QDXPB: G.726 frame of %u bytes cut to %u bytes to fit the %u-byte sample. \n", __LINE__,
                 dwFrameLen, static_cast<unsigned>(qwFit), cbOut);
        qwBytes = qwFit;
    }
    const INT nCapacity = qwCapacity > INT32_MAX ? INT32_MAX : static_cast<INT>(qwCapacity);
    const INT n = DecodeG726(pFrame, static_cast<INT>(qwBytes), reinterpret_cast<SHORT*>(pOut), nCapacity);
    return n > 0 ? static_cast<DWORD>(n) * 2 : 0;
}

INT PackG726Codes(const BYTE* pCodes, INT nCodes, BYTE* pOut, INT cbOut) {
    if (nCodes < 0 || (nCodes > 0 && (pCodes == nullptr || pOut == nullptr))) {
        return -1;
    }
    const int64_t qwBytes = (static_cast<int64_t>(nCodes) * 3 + 7) / 8;
    if (qwBytes > cbOut) {
        return -1;
    }
    for (INT g = 0; g < nCodes; g += 8) {
        uint32_t dwBits = 0;
        const INT nInGroup = nCodes - g < 8 ? nCodes - g : 8;
        for (INT c = 0; c < nInGroup; ++c) {
            dwBits |= static_cast<uint32_t>(pCodes[g + c] & 7) << (3 * c);
        }
        const INT nGroupBytes = (nInGroup * 3 + 7) / 8;
        for (INT b = 0; b < nGroupBytes; ++b) {
            pOut[g / 8 * 3 + b] = static_cast<BYTE>(dwBits >> (8 * b));
        }
    }
    return static_cast<INT>(qwBytes);
}
