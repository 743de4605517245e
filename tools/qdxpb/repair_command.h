// "qdxpb repair FILE": mends a damaged media file in place and rebuilds its index through the
// registered module's repair job, drawing its progress (in place on a terminal, one line per
// percent otherwise) and ending with what the repair did, or why it failed.
#pragma once

#include <cstdint>
#include <string>

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

// The packets of a media file, walked from its head as far as they read.
struct PacketCount {
    uint32_t media = 0;
    uint32_t fillers = 0;
    uint64_t fillerBytes = 0;  // headers included
    bool readToEnd = false;    // every byte belongs to a packet
};
PacketCount CountPackets(const std::string& mediaPath);

Command AddRepairCommand(CLI::App& app);

}  // namespace qdxpb_tool
