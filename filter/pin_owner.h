// What the output pins need of their filter, and no more: the close event, the host's default
// callback block, the audio pin and the video pins. The filter implements it; a pin holds it
// for its life (the filter outlives its pins).
#pragma once

#include "include/qdxpb.h"
#include "platform/win_types.h"

class CQDXPB_VOutPin;
class CQDXPB_AOutPin;

class IPinOwner {
public:
    // Set once, by Exit: every fill then fails and every ring wait ends.
    virtual HANDLE CloseEvent() const = 0;
    // The block given to Initial: play ends and repair texts go to its event callback.
    virtual const QDXPB_CALLBACK& DefaultCallback() const = 0;
    // The audio pin; null once Initial removed it.
    virtual CQDXPB_AOutPin* AudioPin() const = 0;
    // The video pin of channel 1..16, the download one when bDownload; null out of range.
    virtual CQDXPB_VOutPin* VideoPin(BYTE bChannel, bool bDownload) const = 0;

protected:
    ~IPinOwner() = default;
};
