// Opening a recorded file as a playback stream: Add's request handed to the stream's reader,
// with its write-backs into the caller's record.
#pragma once

#include "filter/ch_stream.h"

// Opens the media file named in pAdd->szFilePath with its index in the stream's reader (see
// CRecordingReader::Open). Writes back dwFirstIndex, dwLastIndex and bSubChannel. 1 ok; -1 the
// file or its index cannot be opened or read; -2 the file's contents are unusable.
int OpenPlaybackFile(CCHStream* pStream, QDXPB_ADD* pAdd);
