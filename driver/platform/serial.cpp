// SPDX-License-Identifier: MIT
// The serial front: mode texts, port names, the list of backends (network,
// the operating system's; a test backend before them) and the choice among
// them.
#include "platform/serial.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "platform/env.h"

namespace fp::platform {

namespace {

// Asked in order: the first backend that claims a name opens it. The network
// (socket:// and rfc2217:// addresses, also behind FPDRIVER_COMn), then the
// operating system's, which claims everything. A test backend, when one is
// set, is asked before them.
using Backend = const SerialOps &(*)();
constexpr Backend kBackends[] = {
    netSerialOps,
#if defined(_WIN32)
    win32SerialOps,
#else
    posixSerialOps,
#endif
};

std::atomic<const SerialOps *> testBackend{nullptr};

bool never(const char *) { return false; }
PortHandle failOpen(const char *) {
    setOpenError(OpenError::Missing);
    return kInvalidHandle;
}

thread_local OpenError openError = OpenError::None;
bool fail(PortHandle) { return false; }
bool failQueues(PortHandle, uint32_t, uint32_t) { return false; }
bool failTimeouts(PortHandle, const Timeouts &) { return false; }
bool failLine(PortHandle, const LineSettings &) { return false; }
bool failPurge(PortHandle, unsigned) { return false; }
ReadResult failRead(PortHandle, uint8_t *) { return ReadResult::Error; }
bool neverLost(PortHandle, char *, size_t) { return false; }
bool failWrite(PortHandle, const void *, size_t, size_t *written) {
    if (written) *written = 0;
    return false;
}

void skipSpaces(const char *&p) {
    while (*p == ' ' || *p == '\t') ++p;
}

// Unsigned decimal of at most 9 digits; false when there is none.
bool parseNumber(const char *&p, uint32_t *out) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    uint32_t v = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (++digits > 9) return false;
        v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    }
    *out = v;
    return true;
}

// A comma between fields (spaces allowed around it). True when one was there.
bool nextField(const char *&p) {
    skipSpaces(p);
    if (*p != ',') return false;
    ++p;
    skipSpaces(p);
    return true;
}

}  // namespace

void setOpenError(OpenError why) { openError = why; }
OpenError lastOpenError() { return openError; }

bool buildLineSettings(const char *mode, LineSettings *line) {
#if defined(_WIN32)
    return win32BuildLineSettings(mode, line);
#else
    return parseModeText(mode, line, termiosSpeed);
#endif
}

bool parseModeText(const char *mode, LineSettings *line, bool (*speedOk)(uint32_t)) {
    if (!mode || !line || !speedOk) return false;
    const char *p = mode;
    skipSpaces(p);
    // Optional "COMn:" in front. The number is the port's business, not the
    // line's: a port named by a variable may carry any number.
    if (const char *colon = std::strchr(p, ':')) {
        char name[16];
        const size_t len = static_cast<size_t>(colon - p);
        if (len == 0 || len >= sizeof name) return false;
        std::memcpy(name, p, len);
        name[len] = '\0';
        if (comPortNumber(name) == 0 && !hasComForm(name)) return false;
        p = colon + 1;
        skipSpaces(p);
    }

    LineSettings out;
    uint32_t baud = 0;
    if (!parseNumber(p, &baud) || !speedOk(baud)) return false;
    out.baud = baud;

    if (nextField(p)) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (!std::strchr("NEOMS", c) || c == '\0') return false;
        out.parity = c;
        ++p;
        if (nextField(p)) {
            uint32_t data = 0;
            if (!parseNumber(p, &data) || data < 5 || data > 8) return false;
            out.dataBits = static_cast<uint8_t>(data);
            if (nextField(p)) {
                uint32_t stop = 0;
                if (!parseNumber(p, &stop) || (stop != 1 && stop != 2)) return false;
                out.stopBits = static_cast<uint8_t>(stop);
            }
        }
    }
    skipSpaces(p);
    if (*p != '\0') return false;
    *line = out;
    return true;
}

bool claimsAnyName(const char *) { return true; }

void setTestBackend(const SerialOps *ops) { testBackend.store(ops, std::memory_order_release); }

const SerialOps &serialBackendFor(const char *portName) {
    if (const SerialOps *t = testBackend.load(std::memory_order_acquire); t && t->claims(portName)) return *t;
    for (Backend b : kBackends)
        if (b().claims(portName)) return b();
    return closedSerialOps();
}

const SerialOps &closedSerialOps() {
    static const SerialOps ops = {"closed",  never,     failOpen,  failQueues, failTimeouts, failLine, fail,
                                  failPurge, failRead, failWrite, fail,       fail,         neverLost};
    return ops;
}

}  // namespace fp::platform
