// qdxpb resize: scales a PNG picture through the module's control interface, as a host would.
#pragma once

#include <string>

namespace qdxpb_tool {

struct ResizeRequest {
    std::string strIn;      // PNG to read (RGB or RGBA after expansion)
    std::string strOut;     // PNG to write, same pixel format
    std::string strMethod;  // nearest, cubic, lanczos, super (linear has no quality code)
    std::string strSize;    // "WxH", or empty when dScale is used
    double dScale = 0.0;    // both directions, when strSize is empty
    std::string strModule;  // module loaded directly when the class is not registered
};

// The quality code the control interface takes for a method name, or -1.
int ResizeQualityCode(const std::string& strMethod);

// 0 on success; a message on stderr and 1 otherwise.
int ResizeCommand(const ResizeRequest& req);

}  // namespace qdxpb_tool
