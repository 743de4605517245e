// Texts from devices and hosts turned into bytes and masks, and the base64 text of the Basic
// credential. Every helper is reentrant: all threads call them.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/win_types.h"

// Event masks from device texts of '1'/'0' characters: the character at index i sets bit
// 15 - i. nLast is the index of the text's last character; a negative nLast leaves 0. Only the
// first 16 characters count and the text ends at its NUL, whatever nLast says. Returns 1.
int BitTextToMask(const char* szText, int nLast, DWORD* pdwMask);

// Hexadecimal digit pairs (either case) into at most dwSize bytes, the rest of pOut cleared.
// A separator character before a pair is skipped, so "00:1B:2c" and "001B2C" give the same
// bytes. Returns 1 for a well-formed text; 0, with a log line, when a pair holds a character
// that is not hexadecimal (pOut then stays all zero) or the text ends inside a pair (the
// bytes before it are kept).
int HexTextToBytes(const char* szText, BYTE* pOut, DWORD dwSize, char chSeparator);

// Splits the text at any character of szDelimiters (runs of delimiters make no empty pieces)
// and stores atoi of each piece, truncated to 8 bits, into at most dwSize bytes; the rest of
// pOut is cleared. "192.168.1.10" with "." gives C0 A8 01 0A. Returns 1.
int SplitTextToBytes(const char* szText, BYTE* pOut, DWORD dwSize, const char* szDelimiters);

// The base64 text (standard alphabet, '=' padding) of a NUL-terminated text, in a block of the
// C heap that the caller releases with free(). Null for an empty text, for a text with a byte
// of 128 or more, and when the allocation fails; callers must not format a null result.
char* Base64Encode(const char* szText);

// A fixed-size text field copied into another: the source ends at its NUL or at the end of its
// field (a producer may fill it to the last byte), the copy is cut to what the destination holds
// with its terminator, and always terminated. dstSize must be at least 1.
inline void CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize) {
    size_t n = strnlen(src, srcSize);
    if (n >= dstSize) n = dstSize - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}
template <size_t DstSize, size_t SrcSize>
void CopyText(char (&dst)[DstSize], const char (&src)[SrcSize]) {
    CopyText(dst, DstSize, src, SrcSize);
}
