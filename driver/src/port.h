// The driver's one port: the handle and the backend that opened it, both
// kept in the driver state. Every operation goes to that backend; one that
// fails is noted in the failure trace (platform/trace.h) and its result is
// handed back for the caller to act on or not.
#pragma once

#include "platform/serial.h"
#include "platform/trace.h"
#include "state.h"

namespace fp::port {

namespace detail {
template <auto Op, typename... Args>
bool call(const char *what, Args... args) {
    const platform::SerialOps &ops = *g.Backend;
    return platform::traceFailure((ops.*Op)(g.Port, args...), ops.name, what, g.Port);
}
}  // namespace detail

// Chooses the backend for <name> and opens it; the handle and the backend
// are stored whatever the outcome.
inline platform::PortHandle open(const char *name) {
    g.Backend = &platform::serialBackendFor(name);
    g.Port = g.Backend->open(name);
    platform::traceFailure(g.Port != platform::kInvalidHandle, g.Backend->name, "open", g.Port);
    return g.Port;
}

using platform::SerialOps;
inline bool setupQueues(uint32_t in, uint32_t out) { return detail::call<&SerialOps::setupQueues>("setup queues", in, out); }
inline bool setTimeouts(const platform::Timeouts &t) { return detail::call<&SerialOps::setTimeouts>("set timeouts", t); }
inline bool setLine(const platform::LineSettings &l) { return detail::call<&SerialOps::setLine>("set line", l); }
inline bool flush() { return detail::call<&SerialOps::flush>("flush"); }
inline bool purge(unsigned flags) { return detail::call<&SerialOps::purge>("purge", flags); }
inline bool write(const void *data, size_t size, size_t *written) {
    return detail::call<&SerialOps::write>("write", data, size, written);
}
inline bool clearErrors() { return detail::call<&SerialOps::clearErrors>("clear errors"); }
inline bool close() { return detail::call<&SerialOps::close>("close"); }

// A read error is traced; an empty read is the normal end of a wait.
inline platform::ReadResult readByte(uint8_t *byte) {
    const platform::ReadResult r = g.Backend->readByte(g.Port, byte);
    platform::traceFailure(r != platform::ReadResult::Error, g.Backend->name, "read", g.Port);
    return r;
}

}  // namespace fp::port
