// Opening a recorded file as a playback stream: the checks and start-frame search of Add, with
// their write-backs into the caller's record.
#pragma once

#include "filter/ch_stream.h"

// Opens the media file named in pAdd->szFilePath with its index into the stream, reads its head
// and first packet, chooses the start frame and, for indexed play, the last video and key-frame
// records. Writes back dwFirstIndex, dwLastIndex and bSubChannel. 1 ok; -1 the file or its
// index cannot be opened or read; -2 the file's contents are unusable.
int OpenPlaybackFile(CCHStream* pStream, QDXPB_ADD* pAdd);
