// SPDX-License-Identifier: MIT
// The monitor's link to the driver, apart from the queue so that programs
// and tests that use the queue alone need no driver.
#include <cstdlib>
#include <cstring>

#include "exchange_monitor.h"
#include "fpdriver.h"

namespace fpcore {

namespace {

void FPCALLBACK TraceToQueue(void *user, const char *line) { MonitorQueue::Handler(user, line); }

std::FILE *gTraceCopy = nullptr;

}  // namespace

void AttachMonitor(MonitorQueue &queue) {
    const char *path = std::getenv("FPDRIVER_TRACE");
    if (path && *path && !gTraceCopy) gTraceCopy = std::strcmp(path, "-") == 0 ? stderr : std::fopen(path, "ab");
    queue.CopyTo(gTraceCopy);
    FPSetTraceHandler(TraceToQueue, &queue);
}

void DetachMonitor(MonitorQueue &queue) {
    FPSetTraceHandler(nullptr, nullptr);
    queue.CopyTo(nullptr);
    if (gTraceCopy && gTraceCopy != stderr) std::fclose(gTraceCopy);
    gTraceCopy = nullptr;
}

}  // namespace fpcore
