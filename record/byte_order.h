// Little-endian reads and stores of the recorded files' numbers, on byte pointers.
// The caller has checked that the bytes are there.
#pragma once

#include "platform/win_types.h"

inline WORD LoadLe16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD LoadLe32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline void StoreLe16(BYTE* p, WORD w) {
    p[0] = static_cast<BYTE>(w);
    p[1] = static_cast<BYTE>(w >> 8);
}
inline void StoreLe32(BYTE* p, DWORD dw) {
    p[0] = static_cast<BYTE>(dw);
    p[1] = static_cast<BYTE>(dw >> 8);
    p[2] = static_cast<BYTE>(dw >> 16);
    p[3] = static_cast<BYTE>(dw >> 24);
}
// SYSTEMTIME as eight u16: year, month, day of week, day, hour, minute, second, ms.
inline void LoadSystemTime(const BYTE* p, SYSTEMTIME* pst) {
    pst->wYear = LoadLe16(p);
    pst->wMonth = LoadLe16(p + 2);
    pst->wDayOfWeek = LoadLe16(p + 4);
    pst->wDay = LoadLe16(p + 6);
    pst->wHour = LoadLe16(p + 8);
    pst->wMinute = LoadLe16(p + 10);
    pst->wSecond = LoadLe16(p + 12);
    pst->wMilliseconds = LoadLe16(p + 14);
}
inline void StoreSystemTime(BYTE* p, const SYSTEMTIME& st) {
    StoreLe16(p, st.wYear);
    StoreLe16(p + 2, st.wMonth);
    StoreLe16(p + 4, st.wDayOfWeek);
    StoreLe16(p + 6, st.wDay);
    StoreLe16(p + 8, st.wHour);
    StoreLe16(p + 10, st.wMinute);
    StoreLe16(p + 12, st.wSecond);
    StoreLe16(p + 14, st.wMilliseconds);
}
inline bool IsZeroSystemTime(const SYSTEMTIME& st) {
    return st.wYear == 0 && st.wMonth == 0 && st.wDayOfWeek == 0 && st.wDay == 0 && st.wHour == 0 && st.wMinute == 0 &&
           st.wSecond == 0 && st.wMilliseconds == 0;
}
