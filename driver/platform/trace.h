// A failure trace for the platform calls whose results the driver's callers
// never see (the line settings, the queues, a purge, a write): with the
// environment variable FPDRIVER_TRACE set to a non-empty value other than
// "0", each failure is written to standard error as one line
//   fpdriver: <backend>: <operation> failed on handle <n>
// The exchange goes on as it would without the trace.
#pragma once

#include <cstdint>
#include <cstdio>

namespace fp::platform {

// Whether tracing is on: FPDRIVER_TRACE, read once, unless setTraceStream
// has decided it.
bool traceEnabled();

// Sends the trace to <stream> (null: tracing off). For hosts that keep
// their own log, and for tests.
void setTraceStream(std::FILE *stream);

// Notes a failed operation when <ok> is false; returns <ok>.
bool traceFailure(bool ok, const char *backend, const char *operation, intptr_t handle);

}  // namespace fp::platform
