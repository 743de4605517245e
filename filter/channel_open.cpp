#include "filter/channel_open.h"

int OpenPlaybackFile(CCHStream* s, QDXPB_ADD* pAdd) {
    // The host's path is bounded by its field.
    pAdd->szFilePath[sizeof(pAdd->szFilePath) - 1] = '\0';
    QDX_PLAY_REQUEST req;
    req.dwFirstIndex = pAdd->dwFirstIndex;
    req.dwLastIndex = pAdd->dwLastIndex;
    req.bSubChannel = pAdd->bSubChannel;
    req.bPlayDirection = pAdd->bPlayDirection;
    // End kind 1 (end of stream) reads the media file straight on, without its index.
    req.bUseIndex = pAdd->bEndKind == 1 ? 0 : 1;
    const int nResult = s->m_Reader.Open(pAdd->szFilePath, s->dwChannel, &req);
    pAdd->dwFirstIndex = req.dwFirstIndex;
    pAdd->dwLastIndex = req.dwLastIndex;
    pAdd->bSubChannel = req.bSubChannel;
    return nResult;
}
