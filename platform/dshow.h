// The DirectShow subset the filter is written against: an index of its parts.
#pragma once

#include "platform/dshow_clock.h"       // CSystemClock
#include "platform/dshow_enum.h"        // CEnumPins, CEnumMediaTypes
#include "platform/dshow_factory.h"     // CFactoryTemplate, CClassFactory, setup data
#include "platform/dshow_filter.h"      // CBaseFilter, CSource
#include "platform/dshow_interfaces.h"  // IPin, IBaseFilter, IMediaSample, IMemAllocator, ...
#include "platform/dshow_mediatype.h"   // CMediaType
#include "platform/dshow_sample.h"      // CMediaSample, CMemAllocator
#include "platform/dshow_stream.h"      // CSourceStream
#include "platform/dshow_thread.h"      // CCritSec, CAutoLock, CAMThread
#include "platform/dshow_types.h"       // identifiers, AM_MEDIA_TYPE, format blocks
#include "platform/dshow_unknown.h"     // INonDelegatingUnknown, CUnknown, module counts
