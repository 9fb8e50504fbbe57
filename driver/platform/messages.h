/* SPDX-License-Identifier: MIT */
// Posting a result message and killing a timer, as PostMessageA and
// KillTimer do. On POSIX a message posted to a window handle goes to that
// handle's queue, one posted with no window to the calling thread's queue;
// FPPeekMessage takes them.
#pragma once

#include <atomic>
#include <cstdint>

namespace fp::platform {

bool postMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the oldest message for <window> (null: this thread's queue).
bool peekMessage(void *window, uint32_t *message, uintptr_t *wParam, intptr_t *lParam);
bool killTimer(void *window, uintptr_t timerId);

// Told of every timer killTimer stops, before it is stopped; none in the
// shipped driver. The tests' record of killed timers sets it.
using KillTimerWatch = void (*)(void *window, uintptr_t timerId);
inline std::atomic<KillTimerWatch> killTimerWatch{nullptr};

inline void noteKilledTimer(void *window, uintptr_t timerId) {
    if (KillTimerWatch watch = killTimerWatch.load(std::memory_order_acquire)) watch(window, timerId);
}

}  // namespace fp::platform
