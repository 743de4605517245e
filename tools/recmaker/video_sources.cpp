/*
 * Delivers coded video frames one by one through Next, either encoded from drawn test pictures or
 * taken from files that are already coded. The Make functions check their input and return null
 * with a message in pError when a source cannot be set up. After that, Next gives 1 with a frame,
 * 0 at the end and -1 on failure. Synthetic sources draw pictures by a running number up to the
 * requested count; file sources walk a list that their Make function prepared.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/recmaker/media_sources.h"
#include "tools/recmaker/stream_split.h"
#include "tools/recmaker/synthetic.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

// JPEG (JFIF) samples use the whole 0..255 range, where the pattern is drawn in the studio
// range of the other codecs (16..235, chroma 16..240): stretched, white decodes as 255 and the
// JPEG pictures look as the MPEG-4 and H.264 ones do.
void ToFullRange(Yuv420Picture* pic) {
    const auto stretch = [](std::vector<uint8_t>* plane, int offset, int centre, int span) {
        for (uint8_t& v : *plane) {
            // Half the span is added with the sign of the difference, because integer division
            // cuts toward zero. Luma 235 gives 219 * 255 / 219 = 255; chroma 240 gives 128 + 128 =
            // 256, which is why the clamp is needed.
            const int full = centre + ((v - offset) * 255 + (v >= offset ? span / 2 : -span / 2)) / span;
            v = static_cast<uint8_t>(std::clamp(full, 0, 255));
        }
    };
    stretch(&pic->y, 16, 0, 219);
    stretch(&pic->u, 128, 128, 224);
    stretch(&pic->v, 128, 128, 224);
}

class JpegEncoder : public VideoSource {
public:
    JpegEncoder(int w, int h, int n) : m_nFrames(n) {
        m_pic.nWidth = w;
        m_pic.nHeight = h;
        m_h = tjInitCompress();
    }
    ~JpegEncoder() override {
        if (m_h) tjDestroy(m_h);
    }
    // Next uses the handle without testing it, so this has to be asked first, as
    // MakeSyntheticVideo does.
    bool Ok() const { return m_h != nullptr; }
    int Next(CodedFrame* f) override {
        if (m_nNext >= m_nFrames) return 0;
        DrawTestPattern(m_nNext, &m_pic);
        // Stretching in place works because DrawTestPattern refills all three planes for every
        // picture; a second pass over the same picture would stretch it twice.
        ToFullRange(&m_pic);
        const unsigned char* planes[3] = {m_pic.y.data(), m_pic.u.data(), m_pic.v.data()};
        int strides[3] = {m_pic.nWidth, m_pic.nWidth / 2, m_pic.nWidth / 2};
        // A null pointer makes TurboJPEG allocate the output itself, so the buffer goes back
        // through tjFree once its bytes are copied.
        unsigned char* pJpeg = nullptr;
        unsigned long nSize = 0;
        if (tjCompressFromYUVPlanes(m_h, planes, m_pic.nWidth, strides, m_pic.nHeight, TJSAMP_420, &pJpeg, &nSize, 80,
                                    0) != 0) {
            m_strError = std::string("JPEG encoder: ") + tjGetErrorStr2(m_h);
            return -1;
        }
        f->bytes.assign(pJpeg, pJpeg + nSize);
        tjFree(pJpeg);
        f->nWidth = m_pic.nWidth;
        f->nHeight = m_pic.nHeight;
        // Each JPEG decodes on its own, so each counts as a key frame.
        f->bFrameType = 1;
        ++m_nNext;
        return 1;
    }

private:
    Yuv420Picture m_pic;
    tjhandle m_h = nullptr;
    int m_nFrames;
    int m_nNext = 0;
};

// Runs a libavcodec encoder, pulling packets and feeding pictures only when it asks for more. Open
// must have succeeded before Next is called.
class AvVideoEncoder : public VideoSource {
public:
    // The free functions accept null pointers, so this also cleans up after an Open that stopped
    // halfway.
    ~AvVideoEncoder() override {
        av_frame_free(&m_pFrame);
        av_packet_free(&m_pPacket);
        avcodec_free_context(&m_pCtx);
    }
    bool Open(VideoKind eKind, int w, int h, double fps, int gop, int n, std::string* pError) {
        m_eKind = eKind;
        m_nFrames = n;
        m_pic.nWidth = w;
        m_pic.nHeight = h;
        const AVCodec* pCodec = avcodec_find_encoder_by_name(eKind == VideoKind::kH264 ? "libx264" : "mpeg4");
        if (!pCodec) {
            *pError =
                eKind == VideoKind::kH264 ? "libavcodec has no libx264 encoder" : "libavcodec has no mpeg4 encoder";
            return false;
        }
        m_pCtx = avcodec_alloc_context3(pCodec);
        m_pCtx->width = w;
        m_pCtx->height = h;
        m_pCtx->pix_fmt = AV_PIX_FMT_YUV420P;
        // The rate is kept in thousandths: 29.97 becomes 29970 and the time base 1000/29970, so
        // one tick is one picture and pts can be the plain picture number.
        int nFpsNum = static_cast<int>(fps * 1000 + 0.5);
        m_pCtx->time_base = AVRational{1000, nFpsNum};
        m_pCtx->framerate = AVRational{nFpsNum, 1000};
        m_pCtx->gop_size = gop;
        // Without B-frames the packets come out in display order.
        m_pCtx->max_b_frames = 0;
        if (eKind == VideoKind::kMpeg4) {
            // Fixed quantiser instead of a bit rate: the flag makes the encoder use
            // global_quality, which is in lambda units, hence the factor.
            m_pCtx->flags |= AV_CODEC_FLAG_QSCALE;
            m_pCtx->global_quality = FF_QP2LAMBDA * 5;
        } else {
            // These are the encoder's private options and have to be set before avcodec_open2.
            av_opt_set(m_pCtx->priv_data, "preset", "veryfast", 0);
            av_opt_set(m_pCtx->priv_data, "tune", "zerolatency", 0);
            av_opt_set(m_pCtx->priv_data, "crf", "26", 0);
            char szParams[160];
            // Parameter sets in front of every key frame, so each recording plays on its own.
            snprintf(szParams, sizeof(szParams), "keyint=%d:min-keyint=%d:scenecut=0:bframes=0:repeat-headers=1", gop,
                     gop);
            // scenecut=0 stops x264 from adding key frames where the picture changes; with gop 25
            // they fall on pictures 0, 25, 50 and so on.
            av_opt_set(m_pCtx->priv_data, "x264-params", szParams, 0);
        }
        if (avcodec_open2(m_pCtx, pCodec, nullptr) < 0) {
            *pError = "cannot open the video encoder";
            return false;
        }
        m_pFrame = av_frame_alloc();
        m_pPacket = av_packet_alloc();
        // av_frame_get_buffer sizes the planes from these three fields, so they come first. It may
        // pad the rows, which makes linesize larger than the width.
        m_pFrame->format = AV_PIX_FMT_YUV420P;
        m_pFrame->width = w;
        m_pFrame->height = h;
        if (av_frame_get_buffer(m_pFrame, 0) < 0) {
            *pError = "out of memory";
            return false;
        }
        return true;
    }
    // Asks for a packet first and sends a picture only on EAGAIN, then loops, so an encoder that
    // holds pictures back is simply fed until a packet appears.
    int Next(CodedFrame* f) override {
        for (;;) {
            int r = avcodec_receive_packet(m_pCtx, m_pPacket);
            if (r == 0) {
                f->bytes.assign(m_pPacket->data, m_pPacket->data + m_pPacket->size);
                f->nWidth = m_pic.nWidth;
                f->nHeight = m_pic.nHeight;
                // The type is read from the coded bytes, not from the picture count: an H.264 key
                // frame with its repeated headers gives 3, an MPEG-4 one gives 1.
                f->bFrameType = m_eKind == VideoKind::kH264 ? H264FrameTypeOf(m_pPacket->data, m_pPacket->size)
                                                            : Mpeg4FrameTypeOf(m_pPacket->data, m_pPacket->size);
                av_packet_unref(m_pPacket);
                return 1;
            }
            if (r == AVERROR_EOF) return 0;
            if (r != AVERROR(EAGAIN)) {
                m_strError = "video encoder failed";
                return -1;
            }
            if (m_nNext >= m_nFrames) {
                if (m_bFlushed) return 0;
                // A null frame tells the encoder that input has ended. It is sent once; the loop
                // then collects what is still held until AVERROR_EOF.
                avcodec_send_frame(m_pCtx, nullptr);
                m_bFlushed = true;
                continue;
            }
            DrawTestPattern(m_nNext, &m_pic);
            // The encoder may still hold a reference to the buffer of the previous picture; this
            // gives the frame its own copy before it is overwritten.
            if (av_frame_make_writable(m_pFrame) < 0) return -1;
            // Copied row by row, since the rows in m_pic are packed and those of the frame may be
            // padded.
            for (int y = 0; y < m_pic.nHeight; ++y)
                std::copy_n(&m_pic.y[static_cast<size_t>(y) * m_pic.nWidth], m_pic.nWidth,
                            m_pFrame->data[0] + y * m_pFrame->linesize[0]);
            for (int y = 0; y < m_pic.nHeight / 2; ++y) {
                std::copy_n(&m_pic.u[static_cast<size_t>(y) * (m_pic.nWidth / 2)], m_pic.nWidth / 2,
                            m_pFrame->data[1] + y * m_pFrame->linesize[1]);
                std::copy_n(&m_pic.v[static_cast<size_t>(y) * (m_pic.nWidth / 2)], m_pic.nWidth / 2,
                            m_pFrame->data[2] + y * m_pFrame->linesize[2]);
            }
            m_pFrame->pts = m_nNext++;
            if (avcodec_send_frame(m_pCtx, m_pFrame) < 0) {
                m_strError = "video encoder refused a picture";
                return -1;
            }
        }
    }

private:
    VideoKind m_eKind = VideoKind::kMpeg4;
    Yuv420Picture m_pic;
    AVCodecContext* m_pCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nFrames = 0;
    int m_nNext = 0;
    bool m_bFlushed = false;
};

// An empty file counts as read and leaves pOut empty; the callers turn it down later, for want of
// frames or of a JPEG header.
bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>* pOut) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) return false;
    pOut->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Plays back a stream that was split beforehand. Width and height are the caller's figures and are
// not checked against the stream.
class EsVideo : public VideoSource {
public:
    EsVideo(std::vector<uint8_t> data, std::vector<EsFrame> frames, int w, int h)
        : m_data(std::move(data)), m_frames(std::move(frames)), m_w(w), m_h(h) {}
    int Next(CodedFrame* f) override {
        if (m_next >= m_frames.size()) return 0;
        const EsFrame& e = m_frames[m_next++];
        f->bytes.assign(m_data.begin() + e.nOffset, m_data.begin() + e.nOffset + e.nLength);
        f->nWidth = m_w;
        f->nHeight = m_h;
        f->bFrameType = e.bFrameType;
        return 1;
    }

private:
    std::vector<uint8_t> m_data;
    std::vector<EsFrame> m_frames;
    int m_w, m_h;
    size_t m_next = 0;
};

// Loads one file per call, so only the current picture is in memory, and passes its bytes on
// unchanged. The header is parsed just for the size, which may differ from file to file.
class JpegDirVideo : public VideoSource {
public:
    explicit JpegDirVideo(std::vector<std::string> files) : m_files(std::move(files)) { m_h = tjInitDecompress(); }
    ~JpegDirVideo() override {
        if (m_h) tjDestroy(m_h);
    }
    int Next(CodedFrame* f) override {
        if (m_next >= m_files.size()) return 0;
        // Moves on before reading, so a call after a failure takes the next file.
        const std::string& name = m_files[m_next++];
        if (!ReadWholeFile(name, &f->bytes)) {
            m_strError = "cannot read " + name;
            return -1;
        }
        int w = 0, h = 0, sub = 0, cs = 0;
        if (!m_h || tjDecompressHeader3(m_h, f->bytes.data(), f->bytes.size(), &w, &h, &sub, &cs) != 0) {
            m_strError = name + " is not a JPEG file";
            return -1;
        }
        f->nWidth = w;
        f->nHeight = h;
        f->bFrameType = 1;
        return 1;
    }

private:
    std::vector<std::string> m_files;
    tjhandle m_h = nullptr;
    size_t m_next = 0;
};
}  // namespace

// fps and gop have no effect for JPEG, which has no time base or key frame distance.
std::unique_ptr<VideoSource> MakeSyntheticVideo(VideoKind eKind, int w, int h, double fps, int gop, int n,
                                                std::string* pError) {
    if (eKind == VideoKind::kJpeg) {
        auto p = std::make_unique<JpegEncoder>(w, h, n);
        if (!p->Ok()) {
            *pError = "cannot start the JPEG encoder";
            return nullptr;
        }
        return p;
    }
    auto p = std::make_unique<AvVideoEncoder>();
    if (!p->Open(eKind, w, h, fps, gop, n, pError)) return nullptr;
    return p;
}

std::unique_ptr<VideoSource> MakeEsVideo(VideoKind eKind, const std::string& strPath, int w, int h,
                                         std::string* pError) {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(strPath, &data)) {
        *pError = "cannot read " + strPath;
        return nullptr;
    }
    std::vector<EsFrame> frames =
        eKind == VideoKind::kH264 ? SplitH264AnnexB(data.data(), data.size()) : SplitMpeg4Es(data.data(), data.size());
    if (frames.empty()) {
        *pError = strPath + (eKind == VideoKind::kH264 ? " holds no H.264 access unit" : " holds no MPEG-4 VOP");
        return nullptr;
    }
    // The frames hold offsets, not pointers, so they stay valid when data is moved after the
    // split.
    return std::make_unique<EsVideo>(std::move(data), std::move(frames), w, h);
}

std::unique_ptr<VideoSource> MakeJpegDirVideo(const std::string& strDir, std::string* pError) {
    std::vector<std::string> files;
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields an empty loop instead of an
    // exception; ec is tested afterwards.
    for (const auto& e : std::filesystem::directory_iterator(strDir, ec)) {
        std::string ext = e.path().extension().string();
        // Lower-cased so that .JPG matches too; tolower needs a value in the unsigned char range.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(tolower(c)); });
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) files.push_back(e.path().string());
    }
    if (ec) {
        *pError = "cannot list " + strDir;
        return nullptr;
    }
    if (files.empty()) {
        *pError = strDir + " holds no .jpg files";
        return nullptr;
    }
    // Directory order is unspecified, so the path sets the playing order. It compares as text:
    // 10.jpg comes before 2.jpg, and numbered files need leading zeros.
    std::sort(files.begin(), files.end());
    return std::make_unique<JpegDirVideo>(std::move(files));
}
