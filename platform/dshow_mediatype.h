// DirectShow subset: CMediaType, an AM_MEDIA_TYPE that owns its format block.
#pragma once

#include "platform/dshow_types.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const CMediaType& other);
    explicit CMediaType(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    ~CMediaType();

    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Setters of the record's fields.
    void SetType(const GUID* pType) { majortype = *pType; }
    void SetSubtype(const GUID* pType) { subtype = *pType; }
    void SetFormatType(const GUID* pType) { formattype = *pType; }
    void SetSampleSize(ULONG lSize);  // 0 means variable-size samples
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }
    void SetVariableSize() { bFixedSizeSamples = FALSE; }

    // A zeroed format block of cb bytes (the old one is kept when it is already that size);
    // null when the allocation fails.
    BYTE* AllocFormatBuffer(ULONG cb);
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the block with a copy of cb bytes; FALSE when the allocation fails.
    BOOL SetFormat(const BYTE* pFormat, ULONG cb);
    void ResetFormatBuffer();

    bool IsValid() const { return majortype != GUID_NULL; }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }

    // True when this (possibly partial: null GUIDs match anything) type admits pmt.
    bool MatchesPartial(const CMediaType* pmt) const;
};
