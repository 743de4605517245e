/*
 * Copies, compares and frees media type records, each of which owns a format block in task memory
 * and a counted reference in pUnk. The free functions work on plain records, and CMediaType builds
 * its constructors, assignment and destructor on them. Format blocks must come from
 * CoTaskMemAlloc, because every release path here ends in CoTaskMemFree.
 */
#include "platform/dshow_mediatype.h"

#include <cstring>

// Frees what the record owns but not the record itself, and clears the fields so that a second
// call finds nothing to release.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// The target is overwritten without being freed, so it must not own a format block or a reference
// beforehand.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->pbFormat = nullptr;
        pmtTarget->cbFormat = 0;
    }
    if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pmtSource) {
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) return nullptr;
    // Only the record is freed here, not its contents: a failed copy has allocated no format block
    // and taken no reference on pUnk, so DeleteMediaType would release a reference that was not
    // added.
    if (FAILED(CopyMediaType(pmt, pmtSource))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER* pHeader) {
    if (pHeader == nullptr || pHeader->biCompression != BI_RGB) return GUID_NULL;
    switch (pHeader->biBitCount) {
        case 32: return MEDIASUBTYPE_RGB32;
        case 24: return MEDIASUBTYPE_RGB24;
        default: return GUID_NULL;
    }
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

// The base is zeroed first because assignment frees the current contents before copying.
CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE{} {
    *this = other;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} {
    *this = other;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    // The cast selects the overload for the plain record; without it this operator would call
    // itself endlessly.
    return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    // Without this check, self-assignment would free the source before copying it.
    if (&other == this) return *this;
    FreeMediaType(*this);
    // A failed copy leaves the fields and no format block, which IsValid-style checks of the
    // format length then refuse.
    CopyMediaType(this, &other);
    return *this;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

bool CMediaType::operator==(const CMediaType& other) const {
    // Sample size, the compression flags and pUnk take no part in equality.
    return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
           cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG lSize) {
    if (lSize == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = lSize;
    }
}

BYTE* CMediaType::AllocFormatBuffer(ULONG cb) {
    if (cb == 0) return nullptr;
    if (cbFormat == cb && pbFormat != nullptr) {
        std::memset(pbFormat, 0, cb);
        return pbFormat;
    }
    auto* pNew = static_cast<BYTE*>(CoTaskMemAlloc(cb));
    if (pNew == nullptr) return nullptr;
    std::memset(pNew, 0, cb);
    // The old block goes only after the new one exists, so a failed allocation leaves the current
    // format intact.
    CoTaskMemFree(pbFormat);
    pbFormat = pNew;
    cbFormat = cb;
    return pbFormat;
}

// pFormat must not point into this object's own block, which is zeroed or freed before the copy is
// made.
BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG cb) {
    if (cb == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    BYTE* p = AllocFormatBuffer(cb);
    if (p == nullptr) return FALSE;
    std::memcpy(p, pFormat, cb);
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// Only this side's null GUIDs are wildcards. A null formattype also skips the format block
// comparison, while a null subtype in pmt fails against a set one here.
bool CMediaType::MatchesPartial(const CMediaType* pmt) const {
    if (majortype != GUID_NULL && majortype != pmt->majortype) return false;
    if (subtype != GUID_NULL && subtype != pmt->subtype) return false;
    if (formattype != GUID_NULL) {
        if (formattype != pmt->formattype || cbFormat != pmt->cbFormat) return false;
        if (cbFormat != 0 && std::memcmp(pbFormat, pmt->pbFormat, cbFormat) != 0) return false;
    }
    return true;
}
