// The module's one factory template, "QDXPB_SF Filter", with the setup data it registers:
// merit 0x00200000 and one output pin "Output" of any media type.
#pragma once

#include "platform/dshow_factory.h"

extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
extern const AMOVIESETUP_FILTER sudQDXPB_SF;
