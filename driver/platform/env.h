/* SPDX-License-Identifier: MIT */
// The process environment as the driver reads it. On Windows the variables
// are the system's (SetEnvironmentVariable), not a C runtime's copy, so a
// program that sets one after start is seen by the DLL as well.
#pragma once

#include <cstddef>

namespace fp::platform {

// Copies the value of <name> into buf (zero-terminated). False when it is
// unset, empty, or longer than size - 1.
bool envValue(const char *name, char *buf, size_t size);

// Whether <name> is set at all, to any value (an empty one included).
bool envPresent(const char *name);

}  // namespace fp::platform
