// Bounded text helpers of the device client. Device replies and host records arrive as byte
// runs that need not end where a C text would; every helper here is told how far it may read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

// Length of a text held in a fixed field of cchField bytes: up to its NUL or the field's end.
size_t FieldTextLen(const char* szField, size_t cchField);
// 1 when the field holds its NUL within cchField bytes.
int FieldHasEnd(const char* szField, size_t cchField);
// Copies at most cchDst - 1 bytes of [pSrc, pSrc + cchSrc) (stopping at a NUL) and ends the
// copy with a NUL; cchDst 0 writes nothing.
void CopyTextBounded(char* szDst, size_t cchDst, const char* pSrc, size_t cchSrc);

// The text of a fixed field into a field of the same size, bounded by it and always ended.
template <size_t N>
void CopyFieldText(char (&szDst)[N], const char (&szSrc)[N]) {
    CopyTextBounded(szDst, N, szSrc, N);
}

// 1 when no byte of [p, p + n) is a control byte (below 0x20, or 0x7F): such a byte would end a
// request line or a header early and let the rest of the text become a request of its own.
int IsRequestSafeText(const char* p, size_t n);

// ASCII letter case is ignored; nothing else is folded.
int StartsWithNoCase(const char* szText, const char* szPrefix);
// The first place in [pText, pText + cchText) where szWord begins, letter case ignored; null
// when it does not occur.
const char* FindNoCase(const char* pText, size_t cchText, const char* szWord);
// The first place in [p, p + n) where the n2 bytes of pWord begin; null when absent.
const char* FindBytes(const char* p, size_t n, const char* pWord, size_t n2);

// atoi over [pBegin, pEnd): leading blanks, an optional sign, then digits. *pbDigits (when given)
// tells whether a digit was read. Values saturate at the 32-bit limits.
int32_t DecimalValue(const char* pBegin, const char* pEnd, int* pbDigits = nullptr);

// Clears memory that held a credential; the compiler may not drop the stores.
void SecureWipe(void* p, size_t n);
