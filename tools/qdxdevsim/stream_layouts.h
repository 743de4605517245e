// The recorded stream of each device kind as it goes over the data connection.
//
//   dw1   program-stream packets (00 00 01 E0 picture, 00 00 01 C0 sound) with a 32- or 104-byte
//         head: PES time in 90 kHz units, the packet length in 22-bit form, the packed device
//         date; every 16-bit word of the stream goes out with its two bytes exchanged.
//   hask  the same stream cut into blocks, each a u32 little-endian length, four unused bytes
//         and the block's bytes, exchanged pair by pair within the block.
//   fjel  MPEG-4 pictures behind a 00 00 01 B2 user-data record 0x0F01 (seconds, microseconds,
//         little-endian); sound behind a 0x0F06 / 0x0F09 record with its length.
//   gorm  H.264 access units behind a private NAL unit (00 00 00 01 1F, tag 0x0F07: frame-type
//         word, seconds, microseconds, little-endian); sound behind 00 00 00 01 1E, tag 0x0F06.
//   dw    a run of extension records (FF FE, length, tag, big-endian body) in front of every
//         payload: lengths 0x0F0B first, the time 0x0F01 (0x0F07 for H.264), the picture size
//         0x0F00, the sound codec 0x0F0C / 0x0F06 / 0x0F09.
//
// A device sends its stream without end; a simulated one ends, so a trailer of the kind's parse
// threshold follows the last frame: it brings the next packet start the readers wait for before
// they complete a packet, and holds no frame.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/qdxdevsim/recording_frames.h"
#include "tools/qdxdevsim/sim_options.h"

namespace qdxdevsim {

struct LayoutOptions {
    DeviceKind eKind = DeviceKind::kDw1;
    int nBridHead = 32;    // 32 or 104
    bool bPesDts = false;  // a decoding time beside the presentation time
    DwLead eDwLead = DwLead::kNone;
};

// One packet of the kind for one frame, in the restored byte order (before any pair exchange
// or blocking).
std::vector<uint8_t> BuildPacket(const DeviceFrame& frame, const LayoutOptions& opt);
// The trailer of the kind: nBytes (at least the start code it begins with), 0 for none.
std::vector<uint8_t> BuildTrailer(DeviceKind eKind, int nBytes);

// Exchanges the two bytes of every 16-bit word of p[0..n), n even.
void SwapPairs(uint8_t* p, size_t n);

// Which frames of the recording go out for a request: in recording order, those at or after
// the start; with an end time, in EndMode::kCross up to and including the first frame at or
// after the end, in EndMode::kRange those at or before it.
struct StreamRange {
    int64_t llStartMs = 0;
    bool bHasEnd = false;
    int64_t llEndMs = 0;
};
std::vector<size_t> SelectFrames(const DeviceRecording& rec, const StreamRange& range, EndMode eMode, bool bSendAudio);

// The data connection's bytes as a sequence of send units: one packet (dw1, fjel, gorm, dw) or
// one block with its head (hask) each, then the trailer.
class WireStream {
public:
    WireStream(const DeviceRecording& rec, std::vector<size_t> frames, const LayoutOptions& layout, bool bSwap,
               int nHaskBlock, int nTrailer);
    // The next unit; false once the stream is exhausted.
    bool Next(std::vector<uint8_t>* pUnit);
    size_t FramesTaken() const { return m_nNext; }

private:
    void AppendEncoded(const std::vector<uint8_t>& bytes);
    bool Flush(bool bFinal, std::vector<uint8_t>* pUnit);

    const DeviceRecording& m_rec;
    std::vector<size_t> m_frames;
    LayoutOptions m_layout;
    bool m_bSwap;
    size_t m_nBlock;
    int m_nTrailer;
    size_t m_nNext = 0;
    bool m_bTrailerDone = false;
    std::vector<uint8_t> m_pending;  // bytes waiting for their pair partner or for a full block
};

}  // namespace qdxdevsim
