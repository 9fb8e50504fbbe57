/* SPDX-License-Identifier: MIT */
// An in-memory serial port on virtual time, for tests and the in-process
// emulator. Registered under a COM number, it is what serialBackendFor("COMn")
// returns for that number. Every byte the driver writes reaches the attached
// peer (or the written log); bytes queued for reading become readable at a
// virtual time. A read that finds nothing ready within its time-out advances
// the virtual clock by the time-out and reports an empty read at once.
// Part of the driver's test variant (fpdriver_internal), never shipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fp::platform {

// The driver's own records of a port's settings and of a backend: a user of
// this header that reads them includes the driver's platform/serial.h.
struct Timeouts;
struct LineSettings;
struct SerialOps;
using PortHandle = intptr_t;

class MemoryPort;

// The far end of the line: sees each write as it happens.
class MemoryPeer {
public:
    virtual ~MemoryPeer() = default;
    virtual void onWrite(MemoryPort &port, const uint8_t *data, size_t size) = 0;
};

class MemoryPort {
public:
    MemoryPort();
    ~MemoryPort();
    MemoryPort(const MemoryPort &) = delete;
    MemoryPort &operator=(const MemoryPort &) = delete;

    // Bytes the driver will read, readable <delayMs> after the current
    // virtual time (after the previously queued bytes, if those come later).
    void queueRead(const uint8_t *data, size_t size, uint64_t delayMs = 0);
    void queueRead(const std::vector<uint8_t> &data, uint64_t delayMs = 0);
    size_t pendingReads() const;
    // The line falls quiet: every byte still queued is lost.
    void dropPendingReads();

    // Everything the driver wrote, in order, since the last clearWritten().
    const std::vector<uint8_t> &written() const;
    void clearWritten();

    void attach(MemoryPeer *peer);  // null detaches

    // Failure injection: the next <count> reads fail with an error code;
    // setGone(true) makes every operation fail, as an unplugged adapter.
    void failReads(int count);
    void setGone(bool gone);
    bool gone() const;

    // Counters the tests look at.
    int purgeCount() const;
    unsigned lastPurgeFlags() const;
    int openCount() const;
    bool isOpen() const;
    const Timeouts &timeouts() const;
    const LineSettings &line() const;

    struct Impl;
private:
    friend struct MemoryPortAccess;
    Impl *impl_;
};

// serialBackendFor("COM<n>") opens <port> while it is registered.
void registerMemoryPort(int comNumber, MemoryPort *port);
void unregisterMemoryPort(int comNumber);
bool memoryPortRegistered(int comNumber);

// The backend behind registered ports. Registering a port asks the driver to
// try this backend before its own list, so that "COMn" finds the port.
const SerialOps &memorySerialOps();

// Handles of memory ports lie in [kMemoryHandleBase, kMemoryHandleBase + 256),
// far above any file descriptor or Win32 handle the system hands out.
inline constexpr PortHandle kMemoryHandleBase = 0x40000000;
inline bool isMemoryHandle(PortHandle h) { return h >= kMemoryHandleBase && h < kMemoryHandleBase + 256; }

}  // namespace fp::platform
