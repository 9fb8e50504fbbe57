/* SPDX-License-Identifier: MIT */
// The driver's clock, for an in-process printer that switches it to virtual
// time and reads it: the two calls it needs, as the driver's platform/clock.h
// declares them (a test reaches the rest there).
#pragma once

#include <cstdint>

namespace fp::platform {

uint64_t clockNowMs();          // monotonic milliseconds
void clockUseVirtual(bool on);  // switch; virtual time starts at 0

}  // namespace fp::platform
