#include "codec/audio_adpcm.h"

#include <cstdint>
#include <cstring>

#include "support/log.h"

namespace {

// IMA ADPCM step sizes (IMA Digital Audio Focus and Technical Working Group, recommended
// practices for enhancing digital audio compatibility, 1992: step-size table).
static constexpr SHORT kImaStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// IMA ADPCM index changes by code (same table: index-change table), codes 8..15 as 0..7.
static constexpr int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr INT kMaxStepIndex = 88;

constexpr INT ClampIndex(INT n) {
    return n < 0 ? 0 : (n > kMaxStepIndex ? kMaxStepIndex : n);
}
constexpr INT ClampSample(INT n) {
    return n < -32768 ? -32768 : (n > 32767 ? 32767 : n);
}

// IMA ADPCM decoder, one code (recommended practices: decoder; the difference with the devices'
// single division). The index is in range on entry.
inline INT DecodeCode(unsigned nCode, ImaAdpcmState& st) {
    const INT nStep = kImaStepTable[st.nStepIndex];
    st.nStepIndex = ClampIndex(st.nStepIndex + kImaIndexTable[nCode]);
    const INT nMagnitude = static_cast<INT>(nCode & 7);
    const INT nDiff = ((2 * nMagnitude + 1) * nStep) / 8;
    st.nPredictor = ClampSample((nCode & 8) ? st.nPredictor - nDiff : st.nPredictor + nDiff);
    return st.nPredictor;
}

}  // namespace

INT ImaAdpcmDecodeSample(INT nCode, ImaAdpcmState* pState) {
    if (pState == nullptr || nCode < 0 || nCode > 15) {
        return 0;
    }
    pState->nStepIndex = ClampIndex(pState->nStepIndex);
    pState->nPredictor = ClampSample(pState->nPredictor);
    return DecodeCode(static_cast<unsigned>(nCode), *pState);
}

INT ImaAdpcmSampleCount(INT nBytes) {
    if (nBytes < 1) {
        return 0;
    }
    const int64_t nGroups = (static_cast<int64_t>(nBytes) + 7) / 8;
    const int64_t nSamples = nGroups * 16;
    return nSamples > INT32_MAX ? -1 : static_cast<INT>(nSamples);
}

INT ImaAdpcmDecode(INT nBytes, const BYTE* pCodes, SHORT* pOut, INT nOutCapacity, INT nStepIndex, INT nPredictor) {
    if (nBytes < 1) {
        return 0;
    }
    const INT nSamples = ImaAdpcmSampleCount(nBytes);
    if (pCodes == nullptr || pOut == nullptr || nSamples < 0 || nOutCapacity < nSamples) {
        return -1;
    }
    // The step index comes straight from a device's frame: keep it inside the table.
    ImaAdpcmState st{ClampIndex(nStepIndex), ClampSample(nPredictor)};
    const INT nPadded = nSamples / 2;  // code bytes of the whole groups
    for (INT i = 0; i < nPadded; ++i) {
        const unsigned nByte = i < nBytes ? pCodes[i] : 0u;
        *pOut++ = static_cast<SHORT>(DecodeCode(nByte & 0x0F, st));
        *pOut++ = static_cast<SHORT>(DecodeCode(nByte >> 4, st));
    }
    return 0;
}

DWORD ConvertImaAdpcmFrame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut) {
    if (pFrame == nullptr || dwFrameLen <= kImaAdpcmPrefixLen) {
        return 0;
    }
    if (pOut == nullptr || (reinterpret_cast<uintptr_t>(pOut) & 1) != 0) {
        WriteLog("???#%d QDXPB: ADPCM frame has no aligned sample buffer. \n", __LINE__);
        return 0;
    }
    // Count the samples first and cut the codes to the whole groups the buffer holds.
    uint64_t qwCodes = dwFrameLen - kImaAdpcmPrefixLen;
    const uint64_t qwCapacity = cbOut / 2;
    if ((qwCodes + 7) / 8 * 16 > qwCapacity) {
        const uint64_t qwFit = qwCapacity / 16 * 8;
        WriteLog("??#%d QDXPB: ADPCM frame of %u bytes cut to %u code bytes to fit the %u-byte sample. \n", __LINE__,
                 dwFrameLen, static_cast<unsigned>(qwFit), cbOut);
        qwCodes = qwFit;
        if (qwCodes == 0) {
            return 0;
        }
    }
    SHORT nPredictor = 0;
    std::memcpy(&nPredictor, pFrame + kImaAdpcmPredictorOffset, sizeof nPredictor);  // little-endian host
    const INT nStepIndex = pFrame[kImaAdpcmStepIndexOffset];
    const INT nCapacity = qwCapacity > INT32_MAX ? INT32_MAX : static_cast<INT>(qwCapacity);
    ImaAdpcmDecode(static_cast<INT>(qwCodes), pFrame + kImaAdpcmPrefixLen, reinterpret_cast<SHORT*>(pOut), nCapacity,
                   nStepIndex, nPredictor);
    return static_cast<DWORD>(qwCodes * 4);
}
