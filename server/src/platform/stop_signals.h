// SPDX-License-Identifier: MIT
// The stop signals (SIGINT, SIGTERM, SIGHUP) go to one thread of their own.
#pragma once

#include <functional>

namespace fpserve {

// Blocks the stop signals and ignores SIGPIPE. Called before any thread
// starts, so that every thread inherits the mask and none of them sees them.
void blockStopSignals();

// Runs <serve> while a thread waits for a stop signal and hands its number
// to <onSignal>. When <serve> ends on its own, the waiter is woken and joined.
void serveUntilSignal(const std::function<void()> &serve, const std::function<void(int)> &onSignal);

}  // namespace fpserve
