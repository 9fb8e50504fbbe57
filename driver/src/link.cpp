// SPDX-License-Identifier: MIT
// Opening and closing the context's serial port. The exchange state goes to
// Idle whatever happens. No opening leaves a port held that nothing can reach: a port whose
// mode text or time-outs are refused is closed again at once, and an open
// port whose handle a later InitFPport replaces is released by that call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "port.h"
#include "state.h"
#include "trace.h"

using namespace fp;
using namespace fp::platform;

namespace {

constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// A fresh exchange state for the new opening.
void resetLink() {
    ctx().Timeouts = Timeouts{};
    ctx().Timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    ctx().Exchange = ExchangeState::Idle;
    // A host program that cannot call SetFastEnd chooses it here; unset
    // leaves the program's own choice. Read where the other variables are
    // (on Windows the system's environment, not a C runtime's copy).
    if (platform::envPresent("FPDRIVER_FAST")) {
        char fast[2];  // room for "1" alone: any longer value is off
        ctx().FastEnd = platform::envValue("FPDRIVER_FAST", fast, sizeof fast) && fast[0] == '1' ? 1 : 0;
    }
}

// <name> through the backend that claims it; a refusal leaves its cause.
void openDevice(const char *name) {
    setOpenError(OpenError::None);
    device::open(name);
    ctx().PortHeld = ctx().Port != kInvalidHandle;
    ctx().OpenError = ctx().PortHeld ? OpenError::None : lastOpenError();
    if (!ctx().PortHeld && ctx().OpenError == OpenError::None) ctx().OpenError = OpenError::Failed;
    device::setupQueues(1024, 1024);
}

// The mode text names a COM port as "COMn:" in front, as the system's
// mode-text parser has always been given it; a path or a network address
// (which has colons of its own) goes without one.
void modeText(const char *name, int speed, char *mode, size_t size) {
    if (const int com = comPortNumber(name))
        std::snprintf(mode, size, "COM%d:%d,N,8,1", com, speed);
    else if (hasComForm(name) && std::strlen(name) < 16)
        std::snprintf(mode, size, "%s:%d,N,8,1", name, speed);
    else
        std::snprintf(mode, size, "%d,N,8,1", speed);
}

// The line settings and the read time-out; false, with the cause, when the
// port refuses them.
bool configure(const char *name, int speed) {
    if (ctx().Port != kInvalidHandle) {
        char mode[48];
        modeText(name, speed, mode, sizeof mode);
        if (!buildLineSettings(mode, &ctx().Line)) {
            ctx().OpenError = OpenError::BadSettings;
            return false;
        }
    }
    if (!device::setTimeouts(ctx().Timeouts)) {
        // The port opened but takes no read time-out: no serial line (a
        // plain file, a directory, a device of another kind).
        if (ctx().PortHeld) ctx().OpenError = OpenError::NotSerial;
        return false;
    }
    return true;
}

int openPort(const char *name, int speed) {
    resetLink();

    // The opening still held, if any: released once the new attempt has been
    // made, so that reopening the same port fails as it would in another
    // program, and the old handle is not left locked behind an overwritten one.
    const bool displacedHeld = ctx().PortHeld;
    const PortHandle displaced = ctx().Port;
    const SerialOps *displacedBackend = ctx().Backend;
    openDevice(name);
    if (displacedHeld) {
        displacedBackend->flush(displaced);
        displacedBackend->purge(displaced, kPurgeAll);
        displacedBackend->close(displaced);
    }

    if (!configure(name, speed)) {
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

// Both openings: the number's COM name and a name of the caller's take one
// path, so that they differ in nothing but the name.
int openNamed(const char *name, int speed) {
    trace::configure();
    const int handle = openPort(name, speed);
    trace::portOpened(name, speed, handle);
    return handle;
}

}  // namespace

// The trace target is taken from the environment at each opening, so a
// long-running program can switch it on or off between two connections.
extern "C" FPEXPORT int FPAPI InitFPport(int port, int speed) {
    char name[24];
    std::snprintf(name, sizeof name, "COM%d", port);
    return openNamed(name, speed);
}

extern "C" FPEXPORT int FPAPI OpenFPport(const char *name, int speed) {
    return openNamed(name ? name : "", speed);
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

extern "C" FPEXPORT int FPAPI PortGone(char *reason, int size) {
    if (!ctx().PortHeld) return 0;
    char why[256];
    why[0] = '\0';
    if (!ctx().Backend->lost(ctx().Port, why, sizeof why)) return 0;
    if (reason && size > 0) std::snprintf(reason, static_cast<size_t>(size), "%s", why);
    return 1;
}

extern "C" FPEXPORT int FPAPI GetOpenError(void) { return static_cast<int>(ctx().OpenError); }

extern "C" FPEXPORT const char *FPAPI OpenErrorText(int code) {
    static const char *const kTexts[] = {
        "opened",
        "no such port or device",
        "busy: held by another program",
        "permission denied",
        "not a serial port",
        "malformed network address",
        "the server refused the connection",
        "the server did not answer in time",
        "the server's name did not resolve",
        "speed or line settings refused",
        "system error",
    };
    constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
    static_assert(kCount == static_cast<int>(OpenError::Failed) + 1, "one text per cause");
    return code >= 0 && code < kCount ? kTexts[code] : "unknown cause";
}
