// SPDX-License-Identifier: MIT
// The timers killed so far, on every system: a host that runs its own timer
// loop (and the tests) can ask whether the driver stopped a given timer.
#include <cstddef>
#include <mutex>

#include "platform/messages.h"

namespace fp::platform {

namespace {

struct KilledTimer {
    void *window;
    uintptr_t id;
};
constexpr size_t kKilledMax = 64;
KilledTimer killed[kKilledMax];
size_t killedCount = 0;  // total ever; the ring keeps the last kKilledMax
std::mutex timerMutex;

}  // namespace

void recordKilledTimer(void *window, uintptr_t timerId) {
    std::lock_guard<std::mutex> lock(timerMutex);
    killed[killedCount % kKilledMax] = {window, timerId};
    ++killedCount;
}

bool timerWasKilled(void *window, uintptr_t timerId) {
    std::lock_guard<std::mutex> lock(timerMutex);
    const size_t n = killedCount < kKilledMax ? killedCount : kKilledMax;
    for (size_t i = 0; i < n; ++i)
        if (killed[i].window == window && killed[i].id == timerId) return true;
    return false;
}

}  // namespace fp::platform
