// One visit of the push loop to one playback stream, and the removal of a stream that Stop
// marked: the steps of a pass, apart from the loop and its list lock.
#pragma once

#include "filter/ch_stream.h"

class CQDXPB_SF;

enum class PushVisit {
    kNext,    // go on with the next stream
    kClosed,  // the filter is closing: the loop ends with 1
    kFailed,  // a ring could not be reset or waited for: the loop ends with 0
};

// Removes the first stream (from the head) marked 3 that no control holds: tears down its video
// pin's ring while the pin is locked, deletes the stream and then sets its remove event. true
// when one was removed.
bool RemoveMarkedStream(CQDXPB_SF& filter);
// Reads, times and queues the stream's next frame (or serves a reset, or idles it).
PushVisit VisitStream(CQDXPB_SF& filter, CCHStream& stream);

// The time of a frame in ms, from its packet's stamp t and its file's family and head version:
// t, or for family 5 the stamp found in the payload when t is 0, and t / 90 for heads below
// version 23. *pbStoreBack: the result replaces the packet's stamp (a payload stamp of a head
// of version 23 or above).
DWORD FrameTimeOf(DWORD dwFileFamily, WORD wVersion, DWORD dwTimeStamp, const BYTE* pPayload, DWORD dwPayloadLen,
                  bool* pbStoreBack);
// Wall-clock time of a frame: base (a local date-time) plus dwElapsedMs. false when the
// calendar cannot represent it (the clock then stays as it was).
bool WallClockAfter(const SYSTEMTIME& stBase, DWORD dwElapsedMs, SYSTEMTIME* pClock);
