/*
 * Allocates playback streams from the C heap and gives each one a removal event.
 */
#include "filter/ch_stream.h"

#include <cstdlib>

SharedEvent MakeSharedEvent(BOOL bManualReset, BOOL bInitialState) {
    HANDLE h = CreateEvent(nullptr, bManualReset, bInitialState, nullptr);
    if (h == nullptr) return nullptr;
    // If the control block cannot be allocated, shared_ptr calls the deleter before throwing, so h
    // is still closed.
    SharedEvent sp(
        h, [](void* p) { CloseHandle(static_cast<HANDLE>(p)); }, std::allocator<void>());
    return sp;
}

CCHStream::CCHStream() : hRemoveEvent(MakeSharedEvent(FALSE, FALSE)) {}

CCHStream::~CCHStream() = default;

void* CCHStream::operator new(size_t cb, const std::nothrow_t&) noexcept {
    return std::malloc(cb);
}
void CCHStream::operator delete(void* p) noexcept {
    std::free(p);
}
