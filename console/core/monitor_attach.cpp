// SPDX-License-Identifier: MIT
// The monitor's link to the driver, apart from the queue so that programs
// and tests that use the queue alone need no driver.
#include <cstdlib>

#include "exchange_monitor.h"
#include "fpdriver.h"
#include "platform/trace_copy.h"

namespace fpcore {

namespace {

void FPCALLBACK TraceToQueue(void *user, const char *line) { MonitorQueue::Handler(user, line); }

}  // namespace

// Each queue has its own copy of the trace file: sessions in one process
// attach and detach apart from one another.
void AttachMonitor(MonitorQueue &queue) {
    std::FILE *copy = queue.TakeCopy();
    const char *path = std::getenv("FPDRIVER_TRACE");
    if (!copy && path && *path) copy = platform::OpenTraceCopy(path);
    queue.CopyTo(copy);
    FPSetTraceHandler(TraceToQueue, &queue);
}

void DetachMonitor(MonitorQueue &queue) {
    FPSetTraceHandler(nullptr, nullptr);
    std::FILE *copy = queue.TakeCopy();
    if (copy && copy != stderr) std::fclose(copy);
}

}  // namespace fpcore
