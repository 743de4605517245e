// Model texts of the recorders and the QDX_FILE_FAMILY each reader derives from szModel.
// szModel is a 4-byte field that a four-character model fills without NUL, so every
// comparison works on the field's four bytes.
#pragma once

#include "record/record_types.h"

// Local playback: the eight texts, whole text, exact; unknown models are family 6.
int FileFamilyForPlayback(const char szModel[4]);
// Repair: the eight texts less the second family-5 text (family 6 there), plus the writer's
// family-6 text; whole text, exact; unknown models are family 6.
int FileFamilyForRepair(const char szModel[4]);
// Playback-load thread: the eight texts plus the writer's family-6 text, matched on each
// text's three or four characters with letter case ignored; unknown models give
// QDX_FILE_FAMILY_ERROR (the file is not played).
int FileFamilyForPlaybackLoad(const char szModel[4]);

// The model text the writer stores for a DeviceFamily (1, 2, 3, anything else); it reads back
// as family 5, 2, 1 and 6.
const char* WriterModelText(int nDeviceFamily);
