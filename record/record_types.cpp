/*
 * Sorts stream-kind and codec bytes into sets by plain comparison, without any state, so a byte
 * outside the lists is no error: it yields false, or QDX_KIND_UNKNOWN from the index-kind lookup.
 */
#include "record/record_types.h"

bool StreamKindIsMpeg4(BYTE k) {
    return k == QDX_STREAM_MPEG4 || k == QDX_STREAM_MPEG4_FAMILY1 || k == QDX_STREAM_MPEG4_AUDIO ||
           k == QDX_STREAM_MPEG4_AUDIO_FAMILY1;
}
bool StreamKindIsH264(BYTE k) {
    return k == QDX_STREAM_H264 || k == QDX_STREAM_H264_AUDIO;
}
bool StreamKindIsInterCoded(BYTE k) {
    return StreamKindIsMpeg4(k) || StreamKindIsH264(k);
}
bool StreamKindIsJpeg(BYTE k) {
    return k == QDX_STREAM_JPEG || k == QDX_STREAM_JPEG_AUDIO;
}
// QDX_STREAM_AUDIO belongs here but to none of the MPEG-4, H.264 and JPEG sets, so true does not
// mean that the stream has pictures too.
bool StreamKindHasAudio(BYTE k) {
    return k == QDX_STREAM_JPEG_AUDIO || k == QDX_STREAM_MPEG4_AUDIO || k == QDX_STREAM_MPEG4_AUDIO_FAMILY1 ||
           k == QDX_STREAM_AUDIO || k == QDX_STREAM_H264_AUDIO;
}

DWORD AudioCodecToIndexKind(BYTE bAudioCodec) {
    switch (bAudioCodec) {
        case QDX_AUDIO_ADPCM: return QDX_KIND_ADPCM;
        case QDX_AUDIO_MULAW: return QDX_KIND_MULAW;
        case QDX_AUDIO_PCM8: return QDX_KIND_PCM8;
        case QDX_AUDIO_G726: return QDX_KIND_G726;
        default: return QDX_KIND_UNKNOWN;
    }
}
bool IsAudioCodec(BYTE b) {
    return b == QDX_AUDIO_ADPCM || b == QDX_AUDIO_MULAW || b == QDX_AUDIO_PCM8 || b == QDX_AUDIO_G726;
}
bool IsVideoCodec(BYTE b) {
    return b == QDX_VIDEO_MPEG4 || b == QDX_VIDEO_JPEG || b == QDX_VIDEO_MPEG4_FAMILY1 || b == QDX_VIDEO_H264;
}
