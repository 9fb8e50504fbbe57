// SPDX-License-Identifier: MIT
// The in-memory port: a queue of bytes with the virtual times at which they
// become readable, a log of what the driver wrote, and an optional peer that
// answers each write synchronously. Storage is reserved up front and reused,
// so exchanges in steady state do not touch the heap.
#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "fptesting/memory_port.h"
#include "platform/serial.h"

namespace fp::platform {

// Each operation turns a handle back into a registered port and works on that port's Impl. Writes
// go into a log and then to the peer, whose answers enter the read queue stamped with a ready
// time; reads take from the front of that queue and move the clock forward instead of waiting.
// Registration must come before opening, because the handle is derived from the registry slot.
// Closing only clears the open flag, so queued bytes, the log, settings and counters carry over to
// the next opening.
struct MemoryPort::Impl {
    struct Pending {
        uint64_t readyMs;
        uint8_t byte;
    };
    std::vector<Pending> queue;  // [head, end) still to be read
    size_t head = 0;
    // Ready time of the byte queued last; it counts only while something is pending, so a stale
    // value after draining does no harm.
    uint64_t lastReadyMs = 0;
    std::vector<uint8_t> written;
    MemoryPeer *peer = nullptr;
    int failReads = 0;
    bool gone = false;
    int purgeCount = 0;
    unsigned lastPurgeFlags = 0;
    int openCount = 0;
    bool open = false;
    int com = 0;  // the number it is registered under, 0 for none
    Timeouts timeouts{};
    LineSettings line{};

    size_t pending() const { return queue.size() - head; }

    // Erases the read prefix only once it is at least 512 entries and half the queue, so no more
    // entries are shifted than were read. With 1000 entries and head at 512, the remaining 488
    // move to the front.
    void compact() {
        if (head == queue.size()) {
            queue.clear();
            head = 0;
        } else if (head >= 512 && head * 2 >= queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }

    // Can stop at the first later byte because queueRead keeps ready times in non-decreasing
    // order. At time 100, bytes ready at 90 and 100 go and one due at 130 stays.
    void dropArrived() {
        const uint64_t now = clockNowMs();
        while (head < queue.size() && queue[head].readyMs <= now) ++head;
        compact();
    }
};

struct MemoryPortAccess {
    static MemoryPort::Impl *get(MemoryPort *port) { return port->impl_; }
};

namespace {

// Indexed by COM number and not owning. Slot 0 stays null, since 0 means unregistered.
MemoryPort *registry[256] = {};

MemoryPort::Impl *implOf(MemoryPort *port) { return MemoryPortAccess::get(port); }

// The port behind an open memory handle, or null.
MemoryPort *portOf(PortHandle h) {
    if (!isMemoryHandle(h)) return nullptr;
    MemoryPort *port = registry[h - kMemoryHandleBase];
    // A handle kept after its port was closed or replaced resolves to null here, so the operations
    // on it fail.
    if (!port || !implOf(port)->open) return nullptr;
    return port;
}

}  // namespace

MemoryPort::MemoryPort() : impl_(new Impl) {
    impl_->queue.reserve(4096);
    impl_->written.reserve(64 * 1024);
}

MemoryPort::~MemoryPort() {
    // A port that was replaced has com 0 and must leave the slot to its successor.
    if (impl_->com != 0 && registry[impl_->com] == this) registry[impl_->com] = nullptr;
    delete impl_;
}

void MemoryPort::queueRead(const uint8_t *data, size_t size, uint64_t delayMs) {
    Impl &d = *impl_;
    d.compact();
    // A later call cannot overtake bytes already queued: at time 100, a delay of 50 gives 150, and
    // a second call with delay 10 also gets 150, not 110.
    const uint64_t ready = std::max(clockNowMs() + delayMs, d.pending() ? d.lastReadyMs : 0);
    for (size_t i = 0; i < size; ++i) d.queue.push_back({ready, data[i]});
    if (size) d.lastReadyMs = ready;
}

void MemoryPort::queueRead(const std::vector<uint8_t> &data, uint64_t delayMs) {
    queueRead(data.data(), data.size(), delayMs);
}

size_t MemoryPort::pendingReads() const { return impl_->pending(); }
void MemoryPort::dropPendingReads() {
    impl_->queue.clear();
    impl_->head = 0;
}
const std::vector<uint8_t> &MemoryPort::written() const { return impl_->written; }
void MemoryPort::clearWritten() { impl_->written.clear(); }
void MemoryPort::attach(MemoryPeer *peer) { impl_->peer = peer; }
void MemoryPort::failReads(int count) { impl_->failReads = count; }
// Leaves the open flag alone, so clearing it again lets the same handle work on.
void MemoryPort::setGone(bool gone) { impl_->gone = gone; }
bool MemoryPort::gone() const { return impl_->gone; }
int MemoryPort::purgeCount() const { return impl_->purgeCount; }
unsigned MemoryPort::lastPurgeFlags() const { return impl_->lastPurgeFlags; }
int MemoryPort::openCount() const { return impl_->openCount; }
bool MemoryPort::isOpen() const { return impl_->open; }
const Timeouts &MemoryPort::timeouts() const { return impl_->timeouts; }
const LineSettings &MemoryPort::line() const { return impl_->line; }

// A null port empties the slot. Registering the same port again also closes it, so its holder has
// to reopen.
void registerMemoryPort(int comNumber, MemoryPort *port) {
    if (comNumber < 1 || comNumber > 255) return;
    if (MemoryPort *old = registry[comNumber]) {
        implOf(old)->com = 0;
        implOf(old)->open = false;  // its handle dies with the registration
    }
    registry[comNumber] = port;
    if (port) implOf(port)->com = comNumber;
    setTestBackend(&memorySerialOps());
}

void unregisterMemoryPort(int comNumber) { registerMemoryPort(comNumber, nullptr); }

bool memoryPortRegistered(int comNumber) {
    return comNumber >= 1 && comNumber <= 255 && registry[comNumber] != nullptr;
}

namespace {

PortHandle memOpen(const char *name) {
    const int com = comPortNumber(name);
    MemoryPort *port = com ? registry[com] : nullptr;
    if (!port) {
        setOpenError(OpenError::Missing);
        return kInvalidHandle;
    }
    MemoryPort::Impl &d = *implOf(port);
    if (d.gone || d.open) {  // gone, or held (exclusive)
        setOpenError(d.gone ? OpenError::Missing : OpenError::Busy);
        return kInvalidHandle;
    }
    d.open = true;
    ++d.openCount;
    // The number is the offset, so COM3 yields 0x40000003 at every opening.
    return kMemoryHandleBase + com;
}

bool memSetupQueues(PortHandle h, uint32_t, uint32_t) {
    MemoryPort *p = portOf(h);
    return p && !implOf(p)->gone;
}

bool memSetTimeouts(PortHandle h, const Timeouts &t) {
    MemoryPort *p = portOf(h);
    if (!p || implOf(p)->gone) return false;
    implOf(p)->timeouts = t;
    return true;
}

bool memSetLine(PortHandle h, const LineSettings &l) {
    MemoryPort *p = portOf(h);
    if (!p || implOf(p)->gone) return false;
    implOf(p)->line = l;
    return true;
}

bool memFlush(PortHandle h) {
    MemoryPort *p = portOf(h);
    return p && !implOf(p)->gone;
}

bool memPurge(PortHandle h, unsigned flags) {
    MemoryPort *p = portOf(h);
    if (!p || implOf(p)->gone) return false;
    MemoryPort::Impl &d = *implOf(p);
    ++d.purgeCount;
    d.lastPurgeFlags = flags;
    // Only what has arrived is in the receive queue; later bytes are still
    // on their way.
    if (flags & kPurgeRxClear) d.dropArrived();
    return true;
}

ReadResult memReadByte(PortHandle h, uint8_t *byte) {
    MemoryPort *p = portOf(h);
    if (!p) return ReadResult::Error;
    MemoryPort::Impl &d = *implOf(p);
    // Tested before the injected failures, so a port that is gone does not use up their count.
    if (d.gone) return ReadResult::Error;
    if (d.failReads > 0) {
        --d.failReads;
        return ReadResult::Error;
    }
    const uint64_t now = clockNowMs();
    const uint32_t timeout = d.timeouts.ReadTotalTimeoutConstant;
    if (d.pending()) {
        // Copied, because compact() may clear or shift the queue before the byte is handed out.
        const MemoryPort::Impl::Pending next = d.queue[d.head];
        // The limit is inclusive: at time 100 with a time-out of 50, a byte due at 150 is
        // delivered after a 50 ms sleep, while one due at 151 stays queued and the read ends empty
        // at 150.
        if (next.readyMs <= now + timeout) {
            if (next.readyMs > now) clockSleepMs(static_cast<uint32_t>(next.readyMs - now));
            ++d.head;
            d.compact();
            *byte = next.byte;
            return ReadResult::Byte;
        }
    }
    clockSleepMs(timeout);
    return ReadResult::Empty;
}

bool memWrite(PortHandle h, const void *data, size_t size, size_t *written) {
    if (written) *written = 0;
    MemoryPort *p = portOf(h);
    if (!p || implOf(p)->gone) return false;
    MemoryPort::Impl &d = *implOf(p);
    const auto *bytes = static_cast<const uint8_t *>(data);
    d.written.insert(d.written.end(), bytes, bytes + size);
    if (written) *written = size;
    // Comes last, so the peer finds the write already logged, and whatever it queues from onWrite
    // is there before the write returns.
    if (d.peer) d.peer->onWrite(*p, bytes, size);
    return true;
}

bool memClearErrors(PortHandle h) {
    MemoryPort *p = portOf(h);
    return p && !implOf(p)->gone;
}

// Succeeds on a port that is gone too, unlike the other operations that need the line.
bool memClose(PortHandle h) {
    MemoryPort *p = portOf(h);
    if (!p) return false;
    implOf(p)->open = false;
    return true;
}

// True only for a handle still open on a port that is gone; otherwise the text buffer is left
// untouched.
bool memLost(PortHandle h, char *why, size_t size) {
    MemoryPort *p = portOf(h);
    if (!p || !implOf(p)->gone) return false;
    std::snprintf(why, size, "the line is gone");
    return true;
}

bool memClaims(const char *name) {
    const int com = comPortNumber(name);
    return com != 0 && memoryPortRegistered(com);
}

}  // namespace

const SerialOps &memorySerialOps() {
    static const SerialOps ops = {"memory",       memClaims,  memOpen,
                                  memSetupQueues, memSetTimeouts, memSetLine, memFlush,
                                  memPurge,       memReadByte, memWrite,      memClearErrors,
                                  memClose,       memLost};
    return ops;
}

}  // namespace fp::platform
