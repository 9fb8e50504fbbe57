/* SPDX-License-Identifier: MIT */
// The monitor's copy of the trace file FPDRIVER_TRACE names, opened on the
// terms the driver opens that file on: the exchanges never wait for it.
// One implementation per system: trace_copy_posix.cpp, trace_copy_win32.cpp.
#pragma once

#include <cstdio>

namespace fpcore::platform {

// <path> for appending, created if missing; "-" is standard error. Never
// waits for a FIFO's reader: one with no reader gets no copy (null). A FIFO
// or device is written without blocking, so that a reader that stops
// reading makes a write fail (and the copy be given up) instead of holding
// the exchange.
std::FILE *OpenTraceCopy(const char *path);

}  // namespace fpcore::platform
