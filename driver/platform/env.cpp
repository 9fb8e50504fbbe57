// SPDX-License-Identifier: MIT
#include "platform/env.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fp::platform {

// Copies a variable whole or not at all: once the arguments pass the check, a false return leaves
// buf an empty string.
bool envValue(const char *name, char *buf, size_t size) {
    if (!name || !buf || size == 0) return false;
    buf[0] = '\0';
#if defined(_WIN32)
    const DWORD n = GetEnvironmentVariableA(name, buf, static_cast<DWORD>(size));
    // A value that fits returns its length without the terminator: with size 8, seven characters
    // give 7.
    if (n == 0 || n >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
#else
    const char *v = std::getenv(name);
    if (!v || !*v) return false;
    const size_t len = std::strlen(v);
    if (len >= size) return false;
    std::memcpy(buf, v, len + 1);
    return true;
#endif
}

bool envPresent(const char *name) {
    if (!name) return false;
#if defined(_WIN32)
    SetLastError(ERROR_SUCCESS);
    return GetEnvironmentVariableA(name, nullptr, 0) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
#else
    return std::getenv(name) != nullptr;
#endif
}

}  // namespace fp::platform
