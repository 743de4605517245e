// "register" and "unregister" run the module's registration and show what it wrote or removed;
// "pins" creates the filter through the registry like any host and lists its pins.
#pragma once

#include <string>

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

// defaultModule: the module built beside the tool, used when no path is given.
Command AddRegisterCommand(CLI::App& app, const std::string& defaultModule);
Command AddUnregisterCommand(CLI::App& app, const std::string& defaultModule);
Command AddPinsCommand(CLI::App& app);

}  // namespace qdxpb_tool
