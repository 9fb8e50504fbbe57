// SPDX-License-Identifier: MIT
// The timers killed so far, on every system: a test can ask whether the
// driver stopped a given timer. Linked in, the record watches killTimer.
#include <cstddef>
#include <mutex>

#include "fptesting/killed_timers.h"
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

// Set before main, so that no timer a test kills goes unrecorded.
[[maybe_unused]] const bool watching = (killTimerWatch.store(recordKilledTimer, std::memory_order_release), true);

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
