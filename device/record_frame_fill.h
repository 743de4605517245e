// The frame record the record writer takes, filled from a channel record: what a reader's
// record slots (Record, EndRecord, NextRecordFile) and the recording maker hand the writer.
#pragma once

#include "device/media_data_rec.h"

// Copies the channel facts and the completed frame of *pRec into *pFrame and points it at the
// record's writer state. The frame bytes stay in the channel's receive records: the frame
// record is good until the reader composes the next frame.
void FillRecordFrame(MediaDataRec* pRec, QDX_RECORD_FRAME* pFrame);
