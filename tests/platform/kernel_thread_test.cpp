#include "platform/kernel.h"
#include <gtest/gtest.h>
namespace {
TEST(KernelClock, Placeholder) { EXPECT_GT(GetTickCount64(), 0u); }
}
