// "qdxpb repair FILE": repairs a recorded media file through the registered module's Repair
// and prints each notification of the job as one line.
#pragma once

#include <string>

namespace qdxpb_tool {
// 0 when the job reached 100 percent, 1 on its error notification or any other failure.
int RepairCommand(const std::string& strMediaPath);
}  // namespace qdxpb_tool
