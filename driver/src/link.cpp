// Opening and closing the context's serial port. The exchange state goes to
// Idle whatever happens. No opening leaves a port held that nothing can reach: a port whose
// mode text or time-outs are refused is closed again at once, and an open
// port whose handle a later InitFPport replaces is released by that call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port.h"
#include "state.h"
#include "trace.h"

using namespace fp;
using namespace fp::platform;

namespace {

constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

int openPort(int port, int speed) {
    ctx().Timeouts = Timeouts{};
    ctx().Timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    ctx().Exchange = ExchangeState::Idle;
    // A host program that cannot call SetFastEnd chooses it here; unset
    // leaves the program's own choice.
    if (const char *fast = std::getenv("FPDRIVER_FAST")) ctx().FastEnd = std::strcmp(fast, "1") == 0 ? 1 : 0;

    // The opening still held, if any: released once the new attempt has been
    // made, so that reopening the same port fails as it would in another
    // program, and the old handle is not left locked behind an overwritten one.
    const bool displacedHeld = ctx().PortHeld;
    const PortHandle displaced = ctx().Port;
    const SerialOps *displacedBackend = ctx().Backend;

    char name[24];
    std::snprintf(name, sizeof name, "COM%d", port);
    device::open(name);
    ctx().PortHeld = ctx().Port != kInvalidHandle;
    device::setupQueues(1024, 1024);

    if (displacedHeld) {
        displacedBackend->flush(displaced);
        displacedBackend->purge(displaced, kPurgeAll);
        displacedBackend->close(displaced);
    }

    bool configured = true;
    if (ctx().Port != kInvalidHandle) {
        char mode[48];
        std::snprintf(mode, sizeof mode, "COM%d:%d,N,8,1", port, speed);
        configured = buildLineSettings(mode, &ctx().Line);
    }
    configured = configured && device::setTimeouts(ctx().Timeouts);
    if (!configured) {
        // Refused after opening: the handle stays stored (GetRSId shows it)
        // but the port is free again for the next attempt.
        if (ctx().PortHeld) {
            device::close();
            ctx().PortHeld = false;
        }
        return -1;
    }
    // Failures from here on are traced, not returned: the port is open and
    // the exchanges tell whether the line works.
    device::setLine(ctx().Line);
    device::flush();
    device::purge(kPurgeAll);
    return static_cast<int>(ctx().Port);
}

}  // namespace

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
    device::purge(kPurgeAll);
    ctx().PortHeld = false;
    const bool ok = device::close();
    trace::portClosed(ctx().Port, ok);
    return ok ? 1 : 0;
}

extern "C" FPEXPORT intptr_t FPAPI GetRSId(void) { return ctx().Port; }
