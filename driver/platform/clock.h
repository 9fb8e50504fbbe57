// Time as the driver and the console see it. Real by default; tests and the
// in-process emulator switch to virtual time, in which waiting advances a
// counter and returns at once, so long silences and pauses cost nothing.
#pragma once

#include <cstdint>

namespace fp::platform {

uint64_t clockNowMs();            // monotonic milliseconds
void clockSleepMs(uint32_t ms);   // suspend the thread (virtual: advance)

void clockUseVirtual(bool on);    // switch; virtual time starts at 0
bool clockIsVirtual();
void clockAdvanceMs(uint64_t ms); // virtual time only

}  // namespace fp::platform
