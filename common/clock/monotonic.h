/* SPDX-License-Identifier: MIT */
// The one monotonic clock of the driver, the emulator and the console:
// time since an arbitrary start, never going back, for deadlines and
// intervals. Header only, on the standard library's steady clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace fp {

inline uint64_t monotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline uint64_t monotonicUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace fp
