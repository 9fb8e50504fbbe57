/* SPDX-License-Identifier: MIT */
// The timers the driver stopped, for tests that check a timer's end. Linking
// this record in makes every killTimer note its timer (the last 64 are kept).
#pragma once

#include <cstdint>

namespace fp::platform {

bool timerWasKilled(void *window, uintptr_t timerId);
void recordKilledTimer(void *window, uintptr_t timerId);

}  // namespace fp::platform
