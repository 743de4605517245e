// "qdxpb info REC": what a recording holds, read from its files without the module: codecs,
// picture size, the sound the audio pin makes of it, duration, the index's counts, and what is
// wrong with the index or the media file when something is.
#pragma once

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

Command AddInfoCommand(CLI::App& app);

}  // namespace qdxpb_tool
