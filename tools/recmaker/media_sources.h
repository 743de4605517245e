// Where the recording maker's frames come from: real encoders over the synthetic pattern and
// tone, or existing elementary streams and JPEG files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CodedFrame {
    std::vector<uint8_t> bytes;
    int nWidth = 0;
    int nHeight = 0;
    uint8_t bFrameType = 0;  // as a device reader reports it
};

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // 1 a frame; 0 the end; -1 an error (Error() says which).
    virtual int Next(CodedFrame* pFrame) = 0;
    const std::string& Error() const { return m_strError; }

protected:
    std::string m_strError;
};

enum class VideoKind { kJpeg, kMpeg4, kH264, kNone };
enum class AudioKind { kAdpcm, kMulaw, kPcm8, kG726, kNone };

// Encodes nFrames of the test pattern. Null with *pError set when the encoder cannot be opened.
std::unique_ptr<VideoSource> MakeSyntheticVideo(VideoKind eKind, int nWidth, int nHeight, double dFps, int nGop,
                                                int nFrames, std::string* pError);
// Frames of an H.264 Annex B or MPEG-4 part 2 stream; nWidth x nHeight is reported as the size.
std::unique_ptr<VideoSource> MakeEsVideo(VideoKind eKind, const std::string& strPath, int nWidth, int nHeight,
                                         std::string* pError);
// The JPEG files of a folder in name order.
std::unique_ptr<VideoSource> MakeJpegDirVideo(const std::string& strDir, std::string* pError);

// Audio frames of the tone sweep at 8,000 Hz.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Samples each frame covers.
    virtual int SamplesPerFrame() const = 0;
    // Encodes the next frame; false on an encoder error.
    virtual bool Next(std::vector<uint8_t>* pFrame) = 0;
};
std::unique_ptr<AudioSource> MakeToneAudio(AudioKind eKind, std::string* pError);

// The IMA-style ADPCM frame the audio decoders take: 64-byte prefix (predictor at 60-61,
// step index at 62), then two 4-bit codes a byte, low nibble first. Encodes with the decoder's
// own step rule so the two stay in step. *pnIndex and *pnPredictor carry the state.
void EncodeAdpcmFrame(const int16_t* pSamples, int nCount, int* pnIndex, int* pnPredictor, std::vector<uint8_t>* pOut);
