// The filter's output pins with their media types, as text lines.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow_interfaces.h"

namespace qdxpb_tool {
std::vector<std::string> DescribePins(IBaseFilter* pFilter);
// One media type: major type, subtype and the format block's main fields.
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt);
}  // namespace qdxpb_tool
