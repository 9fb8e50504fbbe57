// SPDX-License-Identifier: MIT
#include "trace_copy.h"

#include <cstring>

namespace fpcore::platform {

// A pipe with no server refuses the opening at once on Windows.
std::FILE *OpenTraceCopy(const char *path) {
    if (std::strcmp(path, "-") == 0) return stderr;
    return std::fopen(path, "ab");
}

}  // namespace fpcore::platform
