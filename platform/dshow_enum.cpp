/*
 * Implements two reference-counted cursors, one over a filter's pins and one over a pin's media
 * types. Each walks its own vector by a position that Next and Skip advance and Reset returns to
 * 0. Each also holds a reference on the object it came from until it is destroyed. They differ in
 * what Next hands out: referenced pins in one case, newly created media types in the other.
 */
#include "platform/dshow_enum.h"

#include <new>

#include "platform/dshow_unknown.h"

CEnumPins::CEnumPins(IBaseFilter* pFilter, std::vector<IPin*> apPins, size_t nPosition)
    : m_pFilter(pFilter), m_apPins(std::move(apPins)), m_nPosition(nPosition) {
    // The vector holds plain pin pointers without references, so this reference on the filter is
    // what they depend on.
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

HRESULT CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumPins::AddRef() {
    // The count starts at 0, so whoever creates an enumerator must call AddRef before handing it
    // out, as Clone does.
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CEnumPins::Release() {
    LONG cRef = m_cRef.fetch_sub(1) - 1;
    if (cRef == 0) delete this;
    // Returns the local copy, because the members are gone after the delete.
    return static_cast<ULONG>(cRef);
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (ppPins == nullptr) return E_POINTER;
    // Without a count the caller could not tell how many came back, so null is accepted only for a
    // request of one.
    if (pcFetched == nullptr && cPins != 1) return E_POINTER;
    ULONG nFetched = 0;
    while (nFetched < cPins && m_nPosition < m_apPins.size()) {
        IPin* pPin = m_apPins[m_nPosition++];
        // The caller receives this reference and must release it.
        pPin->AddRef();
        ppPins[nFetched++] = pPin;
    }
    if (pcFetched != nullptr) *pcFetched = nFetched;
    // Asking for 3 with 2 left delivers 2 and returns S_FALSE.
    return nFetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
    // The position never passes the size, so the subtraction cannot wrap, provided the constructor
    // was given a position within the vector.
    if (m_apPins.size() - m_nPosition < cPins) {
        m_nPosition = m_apPins.size();
        return S_FALSE;
    }
    m_nPosition += cPins;
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    m_nPosition = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    // The copy starts at the current position, moves on independently and takes its own reference
    // on the filter.
    auto* pEnum = new (std::nothrow) CEnumPins(m_pFilter, m_apPins, m_nPosition);
    if (pEnum == nullptr) return E_OUTOFMEMORY;
    pEnum->AddRef();
    *ppEnum = pEnum;
    return S_OK;
}

CEnumMediaTypes::CEnumMediaTypes(IPin* pPin, std::vector<CMediaType> aTypes, size_t nPosition)
    : m_pPin(pPin), m_aTypes(std::move(aTypes)), m_nPosition(nPosition) {
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

HRESULT CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG CEnumMediaTypes::Release() {
    LONG cRef = m_cRef.fetch_sub(1) - 1;
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
}

HRESULT CEnumMediaTypes::Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) {
    if (ppTypes == nullptr) return E_POINTER;
    if (pcFetched == nullptr && cTypes != 1) return E_POINTER;
    ULONG nFetched = 0;
    while (nFetched < cTypes && m_nPosition < m_aTypes.size()) {
        AM_MEDIA_TYPE* pmt = CreateMediaType(&m_aTypes[m_nPosition]);
        // The position has not advanced yet, so the next call tries the same type again. The
        // caller sees S_FALSE and a short count, as at the end of the list.
        if (pmt == nullptr) break;
        ++m_nPosition;
        ppTypes[nFetched++] = pmt;
    }
    if (pcFetched != nullptr) *pcFetched = nFetched;
    return nFetched == cTypes ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cTypes) {
    if (m_aTypes.size() - m_nPosition < cTypes) {
        m_nPosition = m_aTypes.size();
        return S_FALSE;
    }
    m_nPosition += cTypes;
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    m_nPosition = 0;
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    // Copies the stored types as well, so the clone does not ask the pin again.
    auto* pEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, m_aTypes, m_nPosition);
    if (pEnum == nullptr) return E_OUTOFMEMORY;
    pEnum->AddRef();
    *ppEnum = pEnum;
    return S_OK;
}
