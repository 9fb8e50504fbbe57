/* SPDX-License-Identifier: MIT */
// fpemu's stop: every signal that ends a terminal session (on Windows, the
// console's events) ends the server through its loop, so that what it made
// (the link, the paper) goes with it.
#pragma once

#include <csignal>

namespace fpemu {

// Installs the handlers. The flag they raise, or null after a system error
// (told already); <wakeRead> gets the pipe a signal wakes the server's wait
// through (-1: none, the loop then looks at the flag every 100 ms).
const volatile sig_atomic_t *CatchStopSignals(int *wakeRead);

}  // namespace fpemu
