// The stream probes live with the other bitstream facts in codec/ (the repair run of the
// recorded files needs them too); readers include them here as before.
#pragma once

#include "codec/stream_probe.h"
