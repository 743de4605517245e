// Arbitrary packet data behind a valid head, repaired on the calling thread. The run must never
// crash or read out of bounds, and a file it reports repaired must read back through the file
// readers: every index record names its own frame number and a packet the readers accept there,
// whole within the file, and the head counts exactly those records. A second repair of the
// result changes nothing.
// Input: one byte choosing the head (bit 0: family 5 model; bit 1: wrap and sub-channel items),
// then the bytes that follow the head's end mark.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/repair_job.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/byte_order.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "support/log.h"

namespace {
std::vector<BYTE> MakeHead(BYTE bChoice) {
    std::vector<BYTE> v(80, 0);
    const bool bItems = (bChoice & 2) != 0;
    const WORD wHeaderLen = bItems ? 92 : 80;
    StoreLe16(&v[0], 0x4156);
    StoreLe16(&v[2], wHeaderLen);
    memcpy(&v[4], (bChoice & 1) ? "PSR" : "GEN", 3);
    StoreLe16(&v[8], 2024);  // device time 2024-05-06 10:20:30
    StoreLe16(&v[10], 5);
    StoreLe16(&v[14], 6);
    StoreLe16(&v[16], 10);
    StoreLe16(&v[18], 20);
    StoreLe16(&v[20], 30);
    StoreLe16(&v[56], 32);
    StoreLe32(&v[76], bItems ? 6 : 0);
    if (bItems) {
        v.resize(92, 0);
        StoreLe32(&v[80], 47721858);
    }
    v.push_back(0xFF);
    v.push_back(0xFF);
    return v;
}

// The run's two files, removed when the fuzzer ends.
struct FuzzPaths {
    std::string strBase = "/tmp/qdx_repair_fuzz_" + std::to_string(getpid());
    ~FuzzPaths() {
        remove((strBase + ".qdx").c_str());
        remove((strBase + ".idx").c_str());
    }
};
std::vector<BYTE> ReadAll(const std::string& strPath) {
    std::vector<BYTE> v;
    FILE* f = fopen(strPath.c_str(), "rb");
    if (f == nullptr) return v;
    BYTE ab[4096];
    for (size_t n; (n = fread(ab, 1, sizeof(ab), f)) > 0;) v.insert(v.end(), ab, ab + n);
    fclose(f);
    return v;
}

std::string PathOf(const char* szSuffix) {
    static const FuzzPaths paths;
    return paths.strBase + szSuffix;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_bLogEnable = 0;
    std::vector<BYTE> file = MakeHead(data[0]);
    file.insert(file.end(), data + 1, data + size);
    const std::string strMedia = PathOf(".qdx"), strIndex = PathOf(".idx");
    FILE* f = fopen(strMedia.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);

    CRepairPBFile job(nullptr);
    int nResult = job.Fn_Thread(1, strMedia.c_str());
    if (nResult != 1) return 0;

    HANDLE hMedia = CreateFileA(strMedia.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE hIndex = CreateFileA(strIndex.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hMedia == INVALID_HANDLE_VALUE || hIndex == INVALID_HANDLE_VALUE) __builtin_trap();
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    if (LoadMainHeader(hMedia, &head, &opt) != 1) __builtin_trap();
    LARGE_INTEGER liMedia, liIndex;
    GetFileSizeEx(hMedia, &liMedia);
    GetFileSizeEx(hIndex, &liIndex);
    if (liIndex.QuadPart % 36 != 0 || liIndex.QuadPart / 36 != head.dwIndexCount) __builtin_trap();
    for (DWORD n = 1; n <= head.dwIndexCount; ++n) {
        QDX_INDEX_RECORD rec;
        if (ReadIndexRecordFull(hIndex, 0, n, &rec) != 1 || rec.dwFrameNo != n) __builtin_trap();
        SetFilePointer(hMedia, static_cast<LONG>(rec.dwOffset), nullptr, FILE_BEGIN);
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        if (LoadStreamPacketHeader(hMedia, &info, &dwHeaderLen) != 1) __builtin_trap();
        if ((info.dwFlags & 1) && info.dwFrameNo != n) __builtin_trap();
        if (info.wMagic == 0x5641) __builtin_trap();  // a filler never gets a record
        if (static_cast<uint64_t>(rec.dwOffset) + dwHeaderLen + 2 + info.dwPayloadLen >
            static_cast<uint64_t>(liMedia.QuadPart))
            __builtin_trap();
    }
    if (static_cast<uint64_t>(liMedia.QuadPart) != file.size()) __builtin_trap();  // mended in place, never grown
    CloseHandle(hMedia);
    CloseHandle(hIndex);

    const std::vector<BYTE> once = ReadAll(strMedia), onceIndex = ReadAll(strIndex);
    CRepairPBFile again(nullptr);
    if (again.Fn_Thread(1, strMedia.c_str()) != 1) __builtin_trap();
    if (ReadAll(strMedia) != once || ReadAll(strIndex) != onceIndex) __builtin_trap();
    return 0;
}
