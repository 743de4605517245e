#include "filter/ch_stream.h"

CCHStream::CCHStream() : hRemoveEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

CCHStream::~CCHStream() {
    if (hRemoveEvent != nullptr) CloseHandle(hRemoveEvent);
    if (hMediaFile != nullptr && hMediaFile != INVALID_HANDLE_VALUE) CloseHandle(hMediaFile);
    if (hIndexFile != nullptr && hIndexFile != INVALID_HANDLE_VALUE) CloseHandle(hIndexFile);
}
