// Runs either decoder class through one interface, so each behaviour is one table of cases
// over both codecs.
#pragma once

#include <memory>
#include <string>

#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"
#include "tests/platform/vdec_fixture.h"

namespace vdectest {

// Picks the decoder class in AnyDecoder and the encoder settings in SmallStream.
enum class Codec { Mpeg4, H264 };

// The text is also passed to MakeStream as the codec to encode with, so it is more than a label
// for messages.
inline std::string CodecName(Codec c) {
    return c == Codec::Mpeg4 ? "mpeg4" : "h264";
}

// One decoder handle of either class, created and deleted through the static calls.
class AnyDecoder {
public:
    // Creates one handle; the other stays null for the object's life, and m_codec decides which
    // one the calls use.
    explicit AnyDecoder(Codec c) : m_codec(c) {
        if (c == Codec::Mpeg4)
            CMPEG4Ipp5Dec::Create(&m_pMpeg4);
        else
            CH264Ipp5Dec::Create(&m_pH264);
    }
    ~AnyDecoder() {
        CMPEG4Ipp5Dec::Delete(&m_pMpeg4);
        CH264Ipp5Dec::Delete(&m_pH264);
    }
    // A copy would hold the same handle, and both destructors would delete it.
    AnyDecoder(const AnyDecoder&) = delete;
    AnyDecoder& operator=(const AnyDecoder&) = delete;

    // The capacity is merely a number handed on, so a caller with a smaller buffer than the
    // default must pass its real size.
    int Decode(int cs, const Bytes& frame, uint8_t* out, WORD* w, WORD* h, BYTE flags = 0,
               DWORD capacity = QDX_DEC_DEFAULT_CAPACITY) {
        return Decode(cs, frame.data(), static_cast<DWORD>(frame.size()), out, w, h, flags, capacity);
    }
    int Decode(int cs, const BYTE* p, DWORD n, uint8_t* out, WORD* w, WORD* h, BYTE flags = 0,
               DWORD capacity = QDX_DEC_DEFAULT_CAPACITY) {
        return m_codec == Codec::Mpeg4 ? m_pMpeg4->QDX_Decoder(cs, p, n, out, w, h, flags, capacity)
                                       : m_pH264->QDX_Decoder(cs, p, n, out, w, h, flags, capacity);
    }
    // Reads the picture size without an output buffer.
    int Probe(const Bytes& b, WORD* w, WORD* h) {
        return m_codec == Codec::Mpeg4 ? m_pMpeg4->GetRes(b.data(), static_cast<DWORD>(b.size()), w, h)
                                       : m_pH264->GetInfo(b.data(), static_cast<DWORD>(b.size()), w, h, nullptr);
    }
    // For tests that touch the decoder's members; null when the codec is H264.
    CMPEG4Ipp5Dec* Mpeg4() { return m_pMpeg4; }

private:
    Codec m_codec;
    CMPEG4Ipp5Dec* m_pMpeg4 = nullptr;
    CH264Ipp5Dec* m_pH264 = nullptr;
};

// Baseline H.264 has no B-frames, so the pictures come out in the order the frames go in.
inline EncodedStream SmallStream(Codec c, int frames = 24) {
    return MakeStream(CodecName(c), 352, 288, frames, "25", c == Codec::H264 ? "-profile:v baseline" : "");
}

}  // namespace vdectest
