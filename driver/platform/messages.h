/* SPDX-License-Identifier: MIT */
// Posting a result message and killing a timer, as PostMessageA and
// KillTimer do. On POSIX a message posted to a window handle goes to that
// handle's queue, one posted with no window to the calling thread's queue;
// FPPeekMessage takes them.
#pragma once

#include <cstdint>

namespace fp::platform {

bool postMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the oldest message for <window> (null: this thread's queue).
bool peekMessage(void *window, uint32_t *message, uintptr_t *wParam, intptr_t *lParam);
bool killTimer(void *window, uintptr_t timerId);

// Whether killTimer was asked to stop this timer (the last 64 asked are
// kept): for a host that runs its own timer loop, and for tests. Every
// backend's killTimer notes the timer through recordKilledTimer.
bool timerWasKilled(void *window, uintptr_t timerId);
void recordKilledTimer(void *window, uintptr_t timerId);

}  // namespace fp::platform
