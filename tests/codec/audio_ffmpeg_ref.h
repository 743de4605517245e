// Decoding through FFmpeg's own audio decoders, the reference the tests hold ours against.
#pragma once

#include <cstdint>
#include <vector>

namespace audio_ref {
// Codecs the tests decode with FFmpeg.
enum class FfCodec { ImaIss, MuLaw, G726Le };

// Decodes one packet as mono 8,000 Hz audio and returns its 16-bit samples; bits per coded
// sample is passed for codecs that need it (G.726). Fails the current test on an FFmpeg error.
std::vector<int16_t> FfmpegDecode(FfCodec codec, const std::vector<uint8_t>& packet, int nBitsPerCodedSample = 0);

// One FFmpeg decoder kept open across packets, so its coder state runs on as a player's would.
class FfmpegStream {
public:
    FfmpegStream(FfCodec codec, int nBitsPerCodedSample);
    ~FfmpegStream();
    FfmpegStream(const FfmpegStream&) = delete;
    FfmpegStream& operator=(const FfmpegStream&) = delete;
    // Decodes one packet and returns its samples.
    std::vector<int16_t> Decode(const std::vector<uint8_t>& packet);

private:
    struct Impl;
    Impl* m_pImpl = nullptr;
};
}  // namespace audio_ref
