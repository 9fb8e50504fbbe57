/* SPDX-License-Identifier: MIT */
// A trace target that is a FIFO or a device, written by fprun on the
// driver's behalf, so that fprun knows when it is given up and can say so.
#pragma once

#include <string>

namespace fprun {

// For a --trace target that is a FIFO or a character device: opens it
// without blocking and returns the name the driver is to write to instead (a
// pipe of fprun's, passed on to the target by a thread that gives the target
// up, with one line on <stderr>, once it takes nothing for a second or its
// reader goes away). Returns <path> itself for any other target, and an
// empty string, with *why set, when the target cannot be opened (a FIFO
// without a reader).
std::string RelayTrace(const std::string &path, std::string *why);

// Waits (a second and a half at most) until what the driver has traced so
// far has been passed on; fprun calls it before it ends.
void FinishTraceRelay();

}  // namespace fprun
