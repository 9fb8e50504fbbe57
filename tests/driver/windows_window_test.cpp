// SPDX-License-Identifier: MIT
// Windows only: the real windows that testWindow() hands the driver tests.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <map>

#include "driver_test_support.h"

namespace fptest {

FPWindow testWindow(uintptr_t token) {
    static std::map<uintptr_t, HWND> windows;
    HWND &w = windows[token];
    if (!w) w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    return w;
}

namespace {

TEST(TestWindows, AreRealAndDistinct) {
    const FPWindow a = testWindow(1), b = testWindow(2);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(testWindow(1), a);
    EXPECT_TRUE(IsWindow(static_cast<HWND>(a)));
}

}  // namespace
}  // namespace fptest
#endif
