// SPDX-License-Identifier: MIT
#include <ctime>

#include "cli_window.h"

namespace fprun {

// The thread-safe form: the rack's runs ask for the time side by side.
std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace fprun
