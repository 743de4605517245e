// Runs of the devices' extension records into the walker, at their exact size so a read past
// them is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/extension_record.h"
#include "support/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const bool s_bQuiet = [] {
        g_bLogEnable = 0;
        return true;
    }();
    (void)s_bQuiet;
    std::vector<BYTE> run(pData, pData + nSize);
    RTPExState st;
    std::memset(&st, 0, sizeof(st));
    ParserRTPExHeadOverRTSP(run.data(), static_cast<DWORD>(run.size()), &st);
    // The texts the walk fills stay terminated within their fields.
    for (const char* sz : {st.szMotion, st.szAlarm, st.szVideoLoss, st.szMicrophone}) {
        if (memchr(sz, 0, 17) == nullptr) __builtin_trap();
    }
    if (memchr(st.szVideoCover, 0, sizeof(st.szVideoCover)) == nullptr) __builtin_trap();
    if (memchr(st.chIPConflict, 0, sizeof(st.chIPConflict)) == nullptr) __builtin_trap();
    return 0;
}
