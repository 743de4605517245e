#include "record/record_types.h"

bool StreamKindIsInterCoded(BYTE k) {
    return k == 1 || k == 2 || k == 4 || k == 5 || k == 7 || k == 8;
}
bool StreamKindIsJpeg(BYTE k) { return k == 0 || k == 3; }
bool StreamKindHasAudio(BYTE k) { return k == 3 || k == 4 || k == 5 || k == 6 || k == 8; }
bool StreamKindIsMpeg4(BYTE k) { return k == 1 || k == 2 || k == 4 || k == 5; }
bool StreamKindIsH264(BYTE k) { return k == 7 || k == 8; }

DWORD AudioCodecToIndexKind(BYTE bAudioCodec) {
    switch (bAudioCodec) {
        case QDX_AUDIO_ADPCM: return QDX_KIND_ADPCM;
        case QDX_AUDIO_MULAW: return QDX_KIND_MULAW;
        case QDX_AUDIO_PCM8: return QDX_KIND_PCM8;
        case QDX_AUDIO_G726: return QDX_KIND_G726;
        default: return QDX_KIND_UNKNOWN;
    }
}
bool IsAudioCodec(BYTE b) { return b == 3 || b == 6 || b == 7 || b == 9; }
bool IsVideoCodec(BYTE b) { return b == 1 || b == 2 || b == 4 || b == 8; }
