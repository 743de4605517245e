// "qdxpb resize IN.png OUT.png": scales a PNG picture through the module's control interface,
// as a host would.
#pragma once

#include <string>

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

// defaultModule: loaded straight from its file when the class is not registered.
Command AddResizeCommand(CLI::App& app, const std::string& defaultModule);

}  // namespace qdxpb_tool
