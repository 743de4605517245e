// What the module's registration put into the registry store, as text lines.
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"

namespace qdxpb_tool {
// The class key, its server key and the filter entry of clsid; empty when none exists.
std::vector<std::string> DescribeRegistration(const CLSID& clsid);
}  // namespace qdxpb_tool
