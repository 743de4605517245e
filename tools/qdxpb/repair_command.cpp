#include "tools/qdxpb/repair_command.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "host/com_host.h"
#include "include/qdxpb.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/header_reading.h"

namespace qdxpb_tool {
namespace {
// A job that sends nothing for this long is taken as ended without a word.
constexpr auto kIdleLimit = std::chrono::seconds(60);

struct RepairWatch {
    std::mutex mtx;
    std::condition_variable cv;
    bool bDone = false;
    bool bError = false;
    std::chrono::steady_clock::time_point tLast = std::chrono::steady_clock::now();

    static void OnEvent(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t uUser) {
        auto* self = reinterpret_cast<RepairWatch*>(uUser);
        if (nCode != QDXPB_CALL_REPAIR_NOTIFY || szText == nullptr) return;
        // One line per notification: its Key=Value lines joined by spaces.
        std::string strLine(szText);
        while (!strLine.empty() && strLine.back() == '\n') strLine.pop_back();
        for (char& ch : strLine)
            if (ch == '\n') ch = ' ';
        std::printf("CH%d: %s\n", nChannel, strLine.c_str());
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(self->mtx);
        self->tLast = std::chrono::steady_clock::now();
        if (strLine.rfind("Status=error", 0) == 0) {
            self->bError = true;
            self->bDone = true;
        } else if (strLine.find("Repair.Percent=100") != std::string::npos) {
            self->bDone = true;
        }
        self->cv.notify_all();
    }
};

// The job ends silently on a head without its end mark; say so beforehand.
bool HeadLacksEndMark(const std::string& strPath) {
    HANDLE h = CreateFileA(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    bool bLacks = LoadMainHeader(h, &head, &opt) == -2;
    CloseHandle(h);
    return bLacks;
}
}  // namespace

int RepairCommand(const std::string& strMediaPath) {
    IQDXPBControl* pControl = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IQDXPBControl,
                                  reinterpret_cast<void**>(&pControl));
    if (FAILED(hr) || pControl == nullptr) {
        std::fprintf(stderr, "qdxpb: cannot create the filter, 0x%08X (is the module registered?)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    RepairWatch watch;
    QDXPB_CALLBACK cb{};
    cb.AudioFlag = 1;
    cb.EventCallback = &RepairWatch::OnEvent;
    cb.UserValue = reinterpret_cast<uintptr_t>(&watch);
    int nExit = 1;
    const bool bNoEndMark = HeadLacksEndMark(strMediaPath);
    if (pControl->Initial(&cb) != 1) {
        std::fprintf(stderr, "qdxpb: Initial failed\n");
    } else if (pControl->Repair(1, strMediaPath.c_str(), 0, 0) != 1) {
        std::fprintf(stderr, "qdxpb: Repair refused %s\n", strMediaPath.c_str());
    } else {
        if (!bNoEndMark) {
            std::unique_lock<std::mutex> lock(watch.mtx);
            while (!watch.bDone) {
                if (watch.cv.wait_for(lock, std::chrono::seconds(1), [&] { return watch.bDone; })) break;
                if (std::chrono::steady_clock::now() - watch.tLast > kIdleLimit) {
                    std::fprintf(stderr, "qdxpb: the repair went silent\n");
                    watch.bError = true;
                    break;
                }
            }
            nExit = watch.bError ? 1 : 0;
        } else {
            std::fprintf(stderr, "qdxpb: %s: the head has no end mark; the file is left as it is\n",
                         strMediaPath.c_str());
        }
        // The stop waits for the job's thread, which finishes the head after its last packet.
        if (pControl->QDXPB_Repair_Stop(0) != 1) nExit = 1;
    }
    pControl->Exit();
    pControl->Release();
    CoFreeUnusedLibraries();
    return nExit;
}
}  // namespace qdxpb_tool
