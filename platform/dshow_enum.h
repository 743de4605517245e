// DirectShow subset: the pin and media-type enumerators a filter hands to the graph.
#pragma once

#include <atomic>
#include <vector>

#include "platform/dshow_interfaces.h"
#include "platform/dshow_mediatype.h"

// A snapshot of the filter's pins taken when the enumerator is made; it keeps the filter alive.
class CEnumPins : public IEnumPins {
public:
    CEnumPins(IBaseFilter* pFilter, std::vector<IPin*> apPins, size_t nPosition = 0);
    virtual ~CEnumPins();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cPins) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** ppEnum) override;

private:
    std::atomic<LONG> m_cRef{0};
    IBaseFilter* m_pFilter;
    std::vector<IPin*> m_apPins;
    size_t m_nPosition;
};

// A copy of the types a pin offers; it keeps the pin (and so its filter) alive.
class CEnumMediaTypes : public IEnumMediaTypes {
public:
    CEnumMediaTypes(IPin* pPin, std::vector<CMediaType> aTypes, size_t nPosition = 0);
    virtual ~CEnumMediaTypes();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cTypes) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** ppEnum) override;

private:
    std::atomic<LONG> m_cRef{0};
    IPin* m_pPin;
    std::vector<CMediaType> m_aTypes;
    size_t m_nPosition;
};
