/* SPDX-License-Identifier: MIT */
// Time as the driver and the console see it. Real by default; tests and the
// in-process emulator switch to virtual time, in which waiting advances a
// counter and returns at once, so long silences and pauses cost nothing.
#pragma once

#include <cstdint>
#include <ctime>

namespace fp::platform {

uint64_t clockNowMs();            // monotonic milliseconds
void clockSleepMs(uint32_t ms);   // suspend the thread (virtual: advance)

void clockUseVirtual(bool on);    // switch; virtual time starts at 0
bool clockIsVirtual();
void clockAdvanceMs(uint64_t ms); // virtual time only

// The calling thread keeps a clock of its own (on: virtual from 0), which the
// calls above then act on, or goes back to the process-wide one (off). For
// several printers on virtual time, one per thread: each one's waits advance
// only its own time, so that no printer's reply comes early because another
// thread waited.
void clockUseThreadVirtual(bool on);

// <t> broken down in UTC (thread-safe, unlike std::gmtime).
void clockUtc(std::time_t t, std::tm &out);

}  // namespace fp::platform
