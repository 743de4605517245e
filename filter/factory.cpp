/*
 * Static tables that lead from a class ID to its create function and registration data. They refer
 * to each other by address, from the template down to the media type.
 */
#include "filter/factory.h"

#include "filter/qdxpb_sf.h"

namespace {
const AMOVIESETUP_MEDIATYPE sudOutputType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN sudOutputPin = {
    L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"", 1, &sudOutputType,
};
}  // namespace

const AMOVIESETUP_FILTER sudQDXPB_SF = {&CLSID_QDXPB_SF, L"QDXPB_SF Filter", MERIT_UNLIKELY, 1, &sudOutputPin};

const CFactoryTemplate g_Templates[] = {
    {L"QDXPB_SF Filter", &CLSID_QDXPB_SF, &CQDXPB_SF::CreateInstance, nullptr, &sudQDXPB_SF},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
