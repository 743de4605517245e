/*
 * Frees before zeroing, as the memset wipes both pointers.
 */
#include "filter/frame_slot.h"

#include <cstdlib>
#include <cstring>

void ClearFrameSlot(QDX_FRAME_SLOT& stSlot) {
    std::free(stSlot.pFrameBuf);
    std::free(stSlot.pRefFrame);
    std::memset(&stSlot, 0, sizeof stSlot);
}
