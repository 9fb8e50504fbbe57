// SPDX-License-Identifier: MIT
// The one internal the probe program needs from inside the shared library:
// virtual time, so that the in-memory port's empty reads cost no real wait.
#include "platform/clock.h"

extern "C" __attribute__((visibility("default"))) void fpprobe_virtual_time(int on) {
    fp::platform::clockUseVirtual(on != 0);
}
