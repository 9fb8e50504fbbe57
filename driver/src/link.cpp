// Opening and closing the one serial port. The order of the steps matters to
// callers: LinkReady goes to 1 whatever happens, and a port whose mode text is
// refused stays open and stored, so that CloseFPport can release it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port.h"
#include "state.h"
#include "trace.h"

using namespace fp;
using namespace fp::platform;

static int openPort(int port, int speed) {
    g.Timeouts = Timeouts{};
    g.Timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    g.LinkReady = 1;
    // A host program that cannot call SetFastEnd chooses it here; unset
    // leaves the program's own choice.
    if (const char *fast = std::getenv("FPDRIVER_FAST")) g.FastEnd = std::strcmp(fast, "1") == 0 ? 1 : 0;

    char name[24];
    std::snprintf(name, sizeof name, "COM%d", port);
    device::open(name);
    device::setupQueues(1024, 1024);

    if (g.Port != kInvalidHandle) {
        char mode[48];
        std::snprintf(mode, sizeof mode, "COM%d:%d,N,8,1", port, speed);
        if (!buildLineSettings(mode, &g.Line)) return -1;
    }
    if (!device::setTimeouts(g.Timeouts)) return -1;
    // Failures from here on are traced, not returned: the port is open and
    // the exchanges tell whether the line works.
    device::setLine(g.Line);
    device::flush();
    device::purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
    return static_cast<int>(g.Port);
}

// The trace target is taken from the environment at each opening, so a
// long-running program can switch it on or off between two connections.
extern "C" FPEXPORT int FPAPI InitFPport(int port, int speed) {
    trace::configure();
    const int handle = openPort(port, speed);
    trace::portOpened(port, speed, handle);
    return handle;
}

extern "C" FPEXPORT int FPAPI CloseFPport(void) {
    device::flush();
    device::purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
    const bool ok = device::close();
    trace::portClosed(g.Port, ok);
    return ok ? 1 : 0;
}

extern "C" FPEXPORT intptr_t FPAPI GetRSId(void) { return g.Port; }
