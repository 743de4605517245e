// The support library's conversion helpers, in one include: byte order and the 16-bit word
// exchange, texts to bytes and masks, base64, and the calendar and date-time conversions.
#pragma once

#include "support/byte_order.h"
#include "support/text_convert.h"
#include "support/time_convert.h"
