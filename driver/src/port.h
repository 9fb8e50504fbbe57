/* SPDX-License-Identifier: MIT */
// The context's port: the handle, the backend that opened it and the
// backend's own object for it, all kept in the context. Every operation goes to that backend. The calls
// whose results the exchange goes on without (queues, line settings, flush,
// purge, stopping a timer) note a failure in the frame trace; the others
// show theirs already, in a result or in the trace's own lines.
#pragma once

#include "platform/serial.h"
#include "state.h"
#include "trace.h"

namespace fp::device {

namespace detail {
template <auto Op, typename... Args>
bool callOn(const DriverState &c, Args... args) {
    return ((*c.Backend).*Op)(c.Port, args...);
}
template <auto Op, typename... Args>
bool notedOn(const DriverState &c, const char *what, Args... args) {
    const bool ok = callOn<Op>(c, args...);
    if (!ok) trace::failure(c.Backend->name, what, c.Port);
    return ok;
}
template <auto Op, typename... Args>
bool call(Args... args) {
    return callOn<Op>(ctx(), args...);
}
template <auto Op, typename... Args>
bool noted(const char *what, Args... args) {
    return notedOn<Op>(ctx(), what, args...);
}
}  // namespace detail

// Chooses the backend for <name> and opens it; the handle and the backend
// are stored whatever the outcome.
inline platform::PortHandle open(const char *name) {
    DriverState &c = ctx();
    c.Backend = &platform::serialBackendFor(name);
    c.Port = c.Backend->open(name);
    c.PortObject = c.Port != platform::kInvalidHandle && c.Backend->portObject ? c.Backend->portObject(c.Port) : nullptr;
    return c.Port;
}

using platform::SerialOps;
inline bool setupQueues(uint32_t in, uint32_t out) { return detail::noted<&SerialOps::setupQueues>("setup-queues", in, out); }
inline bool setTimeouts(const platform::Timeouts &t) { return detail::call<&SerialOps::setTimeouts>(t); }
inline bool setLine(const platform::LineSettings &l) { return detail::noted<&SerialOps::setLine>("set-line", l); }
// The exchange's own calls, on the context it runs on.
inline bool flush(const DriverState &c) { return detail::notedOn<&SerialOps::flush>(c, "flush"); }
inline bool purge(const DriverState &c, unsigned flags) { return detail::notedOn<&SerialOps::purge>(c, "purge", flags); }
inline bool write(const DriverState &c, const void *data, size_t size, size_t *written) {
    return detail::callOn<&SerialOps::write>(c, data, size, written);
}
// Per byte: through the port's object where the backend has one, so that
// no table is searched for the handle.
inline platform::ReadResult readByte(const DriverState &c, uint8_t *byte) {
    if (c.PortObject) return c.Backend->readByteAt(c.PortObject, c.Port, byte);
    return c.Backend->readByte(c.Port, byte);
}
inline bool clearErrors(const DriverState &c) { return detail::callOn<&SerialOps::clearErrors>(c); }
inline bool flush() { return flush(ctx()); }
inline bool purge(unsigned flags) { return purge(ctx(), flags); }
inline bool write(const void *data, size_t size, size_t *written) { return write(ctx(), data, size, written); }
inline platform::ReadResult readByte(uint8_t *byte) { return readByte(ctx(), byte); }
inline bool clearErrors() { return clearErrors(ctx()); }
inline bool close() {
    ctx().PortObject = nullptr;
    return detail::call<&SerialOps::close>();
}

}  // namespace fp::device
