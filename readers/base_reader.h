// The root of the reader class family: the members every reader has and their destruction.
#pragma once

#include <memory>

#include "device/device_reader.h"
#include "device/media_config.h"
#include "device/media_data_holder.h"
#include "platform/win_types.h"

class BaseReader {
public:
    BaseReader() = default;
    BaseReader(const BaseReader&) = delete;
    BaseReader& operator=(const BaseReader&) = delete;

    // Destroys the configuration object, then the holder (which closes the sockets and frees
    // the records).
    virtual ~BaseReader();
    // A disabled trace routine: returns 1, does nothing. The family's trace points call it.
    virtual int TraceLog(const char* szFormat, ...);

    // Members in the family's order; the holder is destroyed last.
    std::unique_ptr<MediaDataHolder> m_pHolder;  // owned, created by Init
    std::unique_ptr<MediaConfig> m_pConfig;      // owned, created by Init where the class has one
    void* m_pCallbackContext = nullptr;
    ReaderCallback m_pfnCallback = nullptr;
    HANDLE m_hExitEvent = nullptr;     // auto-reset, created by LiveReader's constructor
    HANDLE m_hExitAckEvent = nullptr;  // auto-reset, created by LiveReader's constructor
};
