// SPDX-License-Identifier: MIT
// A serial port behind a network serial server: socket://host:port carries
// the line's bytes as they are; rfc2217://host:port speaks Telnet with the
// COM-port option, so that the speed, 8N1 and the purges reach the server's
// port. The connection is opened with a bounded wait, held for as long as
// the port is open, and read with the port's read time-out. Once the peer
// has gone, every read fails at once, so an exchange ends without waiting
// out its silence; a new opening connects again.
#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "clock/monotonic.h"
#include "platform/env.h"
#include "platform/net.h"
#include "platform/serial.h"
#include "platform/serial_net_telnet.h"

namespace fp::platform {

namespace {

using net::Socket;
using net::kNoSocket;

constexpr int kConnectTimeoutMs = 3000;
constexpr int kSetLineTimeoutMs = 2000;
constexpr int kWriteStallMs = 2000;
constexpr size_t kUrlMax = 256;

struct Connection {
    // The port's handle: its socket's own value, unique among open sockets.
    PortHandle handle = kInvalidHandle;
    bool rfc2217 = false;
    // The peer closed or reset: reads fail at once. Set by the reading
    // thread, read by any opening's search for a live connection.
    std::atomic<bool> dead{false};
    Socket sock = kNoSocket;
    char url[kUrlMax] = {};
    uint32_t readTimeoutMs = 0;
    uint16_t head = 0, count = 0;  // decoded bytes not yet read
    uint8_t buf[1024];
    telnet::Decoder tn;
};

// The open connections, each owned by the port that opened it. Listed only so
// that a second opening of a server port is refused, as a held device is, and
// so that a bare handle finds its connection; there is no limit on how many.
std::mutex connMutex;
std::vector<std::unique_ptr<Connection>> &connections() {
    static std::vector<std::unique_ptr<Connection>> list;
    return list;
}

Connection *lookup(PortHandle h) {
    if (h == kInvalidHandle || h == kNoHandle) return nullptr;
    std::lock_guard<std::mutex> lock(connMutex);
    for (const auto &c : connections())
        if (c->handle == h) return c.get();
    return nullptr;
}

int leftMs(uint64_t deadline) {
    const uint64_t now = fp::monotonicMs();
    return deadline > now ? static_cast<int>(deadline - now) : 0;
}

bool startsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// "socket://host:port" or "rfc2217://host:port"; an IPv6 host in brackets.
bool parseUrl(const char *url, bool *rfc2217, char *host, size_t hostSize, char *port, size_t portSize) {
    const char *p;
    if (startsWith(url, "socket://")) {
        *rfc2217 = false;
        p = url + 9;
    } else if (startsWith(url, "rfc2217://")) {
        *rfc2217 = true;
        p = url + 10;
    } else {
        return false;
    }
    const char *hostEnd;
    const char *colon;
    if (*p == '[') {
        ++p;
        hostEnd = std::strchr(p, ']');
        if (!hostEnd || hostEnd[1] != ':') return false;
        colon = hostEnd + 1;
    } else {
        colon = std::strrchr(p, ':');
        if (!colon) return false;
        hostEnd = colon;
    }
    const size_t hostLen = static_cast<size_t>(hostEnd - p);
    if (hostLen == 0 || hostLen >= hostSize) return false;
    std::memcpy(host, p, hostLen);
    host[hostLen] = '\0';
    const char *digits = colon + 1;
    const size_t portLen = std::strlen(digits);
    if (portLen == 0 || portLen > 5 || portLen >= portSize) return false;
    unsigned value = 0;
    for (const char *d = digits; *d; ++d) {
        if (*d < '0' || *d > '9') return false;  // no options after the port
        value = value * 10 + static_cast<unsigned>(*d - '0');
    }
    if (value == 0 || value > 65535) return false;
    std::memcpy(port, digits, portLen + 1);
    return true;
}

bool sendAll(Connection &c, const uint8_t *data, size_t size) {
    if (c.dead) return false;
    size_t done = 0;
    while (done < size) {
        const long n = net::sendSome(c.sock, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            if (net::waitWritable(c.sock, kWriteStallMs)) continue;
            return false;  // a peer that takes nothing for this long is no line to wait on
        }
        c.dead = true;
        return false;
    }
    return true;
}

void sendReplies(Connection &c) {
    if (c.tn.replyLen == 0) return;
    sendAll(c, c.tn.reply, c.tn.replyLen);
    c.tn.replyLen = 0;
}

// Takes what the socket has (waiting at most <waitMs> for the first byte)
// into the read buffer: Data when bytes came (or the buffer is full and
// waits for the reader), Nothing when none came in time (or only Telnet
// commands did), Gone when the peer has gone.
enum class Fill { Data, Nothing, Gone };
Fill fill(Connection &c, int waitMs) {
    if (c.dead) return Fill::Gone;
    const int r = net::waitReadable(c.sock, waitMs);
    if (r < 0) return c.dead = true, Fill::Gone;
    if (r == 0) return Fill::Nothing;
    uint8_t raw[512];
    const size_t room = sizeof c.buf - (c.head + c.count);
    if (room == 0) {
        if (c.head == 0) return Fill::Data;  // full: the reader takes first
        std::memmove(c.buf, c.buf + c.head, c.count);
        c.head = 0;
    }
    const size_t want = sizeof raw < sizeof c.buf - (c.head + c.count) ? sizeof raw : sizeof c.buf - (c.head + c.count);
    const long n = net::recvSome(c.sock, raw, want);
    if (n == 0) return Fill::Nothing;
    if (n < 0) {
        c.dead = true;
        return Fill::Gone;
    }
    uint8_t *dst = c.buf + c.head + c.count;
    size_t got;
    if (c.rfc2217) {
        got = telnet::decode(c.tn, raw, static_cast<size_t>(n), dst);
        sendReplies(c);
    } else {
        std::memcpy(dst, raw, static_cast<size_t>(n));
        got = static_cast<size_t>(n);
    }
    c.count = static_cast<uint16_t>(c.count + got);
    return got ? Fill::Data : Fill::Nothing;
}

bool comPort(Connection &c, uint8_t command, const uint8_t *value, size_t n) {
    uint8_t out[6 + 2 * 4];
    return sendAll(c, out, telnet::comPortCommand(command, value, n, out));
}

// Whether the server answers in Telnet within the line-settings time; the
// data bytes that come meanwhile stay in the buffer for the purge.
bool awaitTelnet(Connection &c) {
    const uint64_t deadline = fp::monotonicMs() + kSetLineTimeoutMs;
    while (!c.tn.heardTelnet) {
        const int left = leftMs(deadline);
        if (left == 0 || fill(c, left) == Fill::Gone) return false;
        if (c.count == sizeof c.buf) c.head = c.count = 0;  // a flood of data: no Telnet in it so far
    }
    return true;
}

PortHandle refuseNet(OpenError why) {
    setOpenError(why);
    return kInvalidHandle;
}

// One live connection per server port, as one device per COM port: a
// connection whose peer has gone no longer holds it. The new connection is
// listed (with no handle yet) while it connects, so that a second opening of
// the same address meanwhile is refused; null with the open error set.
Connection *reserve(const char *url) {
    auto fresh = std::make_unique<Connection>();
    fresh->dead = true;
    std::snprintf(fresh->url, sizeof fresh->url, "%s", url);
    std::lock_guard<std::mutex> lock(connMutex);
    for (const auto &c : connections())
        if (std::strcmp(c->url, url) == 0 && (!c->dead || c->handle == kInvalidHandle)) {
            setOpenError(OpenError::Busy);
            return nullptr;
        }
    try {
        connections().push_back(std::move(fresh));
    } catch (...) {
        setOpenError(OpenError::Failed);
        return nullptr;
    }
    return connections().back().get();
}

void release(Connection *gone) {
    std::lock_guard<std::mutex> lock(connMutex);
    auto &list = connections();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == gone) {
            list.erase(it);
            return;
        }
}

// The first of the host's addresses that takes the connection within the
// time allowed; kNoSocket with the open error set when none does.
Socket connectHost(const char *host, const char *port) {
    net::ConnectError why = net::ConnectError::None;
    const Socket s = net::connect(host, port, kConnectTimeoutMs, why);
    switch (why) {
        case net::ConnectError::None: break;
        case net::ConnectError::Unresolved: setOpenError(OpenError::Unresolved); break;
        case net::ConnectError::Refused: setOpenError(OpenError::Refused); break;
        case net::ConnectError::NoAnswer: setOpenError(OpenError::NoAnswer); break;
        case net::ConnectError::Failed: setOpenError(OpenError::Failed); break;
    }
    return s;
}

PortHandle netOpen(const char *url) {
    if (!url || std::strlen(url) >= kUrlMax) return refuseNet(OpenError::BadAddress);
    bool rfc2217 = false;
    char host[kUrlMax], port[8];
    if (!parseUrl(url, &rfc2217, host, sizeof host, port, sizeof port)) return refuseNet(OpenError::BadAddress);
    if (!net::start()) return refuseNet(OpenError::Failed);

    Connection *c = reserve(url);
    if (!c) return kInvalidHandle;
    const Socket s = connectHost(host, port);
    if (s == kNoSocket) {
        release(c);
        return kInvalidHandle;
    }

    c->rfc2217 = rfc2217;
    c->sock = s;
    c->dead = false;
    if (rfc2217) {
        uint8_t offers[16];
        if (!sendAll(*c, offers, telnet::openingOffers(c->tn, offers))) {
            net::close(s);
            setOpenError(OpenError::Refused);
            release(c);
            return kInvalidHandle;
        }
        // A Telnet server answers the offers at once. One that says nothing
        // is a plain TCP port: our negotiation would reach the printer as
        // data, and no speed would ever be set. Not a serial port to us.
        if (!awaitTelnet(*c)) {
            net::close(s);
            setOpenError(OpenError::NotSerial);
            release(c);
            return kInvalidHandle;
        }
    }
    std::lock_guard<std::mutex> lock(connMutex);
    c->handle = static_cast<PortHandle>(s);
    return c->handle;
}

bool netSetupQueues(PortHandle h, uint32_t, uint32_t) { return lookup(h) != nullptr; }

bool netSetTimeouts(PortHandle h, const Timeouts &t) {
    Connection *c = lookup(h);
    if (!c) return false;
    c->readTimeoutMs = t.ReadTotalTimeoutConstant;
    return true;
}

// Over raw TCP the server's port keeps its own settings; over RFC 2217 they
// are sent, and the server's answers awaited for a bounded time.
bool netSetLine(PortHandle h, const LineSettings &line) {
    Connection *c = lookup(h);
    if (!c || c->dead) return false;
    if (!c->rfc2217) return true;
    const uint8_t baud[4] = {static_cast<uint8_t>(line.baud >> 24), static_cast<uint8_t>(line.baud >> 16),
                             static_cast<uint8_t>(line.baud >> 8), static_cast<uint8_t>(line.baud)};
    uint8_t parity = telnet::kParityNone;
    switch (line.parity) {
        case 'O': parity = telnet::kParityOdd; break;
        case 'E': parity = telnet::kParityEven; break;
        case 'M': parity = telnet::kParityMark; break;
        case 'S': parity = telnet::kParitySpace; break;
        default: break;
    }
    const uint8_t dataSize = line.dataBits;
    const uint8_t stop = line.stopBits == 2 ? telnet::kStop2 : telnet::kStop1;
    const uint8_t control = telnet::kControlNone;
    c->tn.answered = 0;
    if (!comPort(*c, telnet::kSetBaudrate, baud, 4) || !comPort(*c, telnet::kSetDatasize, &dataSize, 1) ||
        !comPort(*c, telnet::kSetParity, &parity, 1) || !comPort(*c, telnet::kSetStopsize, &stop, 1) ||
        !comPort(*c, telnet::kSetControl, &control, 1))
        return false;
    constexpr uint32_t kNeeded = (1u << telnet::kSetBaudrate) | (1u << telnet::kSetDatasize) |
                                 (1u << telnet::kSetParity) | (1u << telnet::kSetStopsize);
    const uint64_t deadline = fp::monotonicMs() + kSetLineTimeoutMs;
    while ((c->tn.answered & kNeeded) != kNeeded) {
        const int left = leftMs(deadline);
        if (left == 0 || fill(*c, left) == Fill::Gone) return false;
    }
    return c->tn.baud == line.baud;
}

bool netFlush(PortHandle h) {
    Connection *c = lookup(h);
    return c && !c->dead;
}

bool netPurge(PortHandle h, unsigned flags) {
    Connection *c = lookup(h);
    if (!c) return false;
    const bool rx = flags & kPurgeRxClear, tx = flags & kPurgeTxClear;
    if (!rx && !tx) return true;
    if (rx) {
        // What has arrived so far is stale: the local buffer and whatever
        // the socket already holds (its negotiation still taken in).
        c->head = c->count = 0;
        while (fill(*c, 0) == Fill::Data) c->head = c->count = 0;
    }
    if (!c->rfc2217) return !c->dead;
    const uint8_t what = rx && tx ? telnet::kPurgeBoth : rx ? telnet::kPurgeRx : telnet::kPurgeTx;
    return comPort(*c, telnet::kPurgeData, &what, 1);
}

// Closed or reset by the server: the socket reports it without a byte being
// taken (a peek leaves the data for the reads).
bool netLost(PortHandle h, char *why, size_t size) {
    Connection *c = lookup(h);
    if (!c) return false;
    const char *what = nullptr;
    if (c->dead) {
        what = "closed the connection";
    } else {
        switch (net::peerState(c->sock)) {
            case net::Peer::Live: break;
            case net::Peer::Closed: what = "closed the connection"; break;
            case net::Peer::Reset: what = "reset the connection"; break;
            case net::Peer::Dropped: what = "dropped the connection"; break;
        }
        if (what) c->dead = true;
    }
    if (!what) return false;
    std::snprintf(why, size, "the server %s %s", c->url, what);
    return true;
}

ReadResult readFrom(Connection *c, uint8_t *byte) {
    const uint64_t deadline = fp::monotonicMs() + c->readTimeoutMs;
    while (c->count == 0) {
        // Negotiation alone brings no byte: wait on until the time-out.
        switch (fill(*c, leftMs(deadline))) {
            case Fill::Gone: return ReadResult::Error;
            case Fill::Nothing:
                if (leftMs(deadline) == 0) return ReadResult::Empty;
                break;
            case Fill::Data: break;
        }
    }
    *byte = c->buf[c->head++];
    if (--c->count == 0) c->head = 0;
    return ReadResult::Byte;
}

ReadResult netReadByte(PortHandle h, uint8_t *byte) {
    Connection *c = lookup(h);
    return c ? readFrom(c, byte) : ReadResult::Error;
}

// The driver keeps the connection with the handle and reads through it: no
// lock per byte. It drops the object when it closes the port.
void *netPortObject(PortHandle h) { return lookup(h); }
ReadResult netReadByteAt(void *object, PortHandle h, uint8_t *byte) {
    auto *c = static_cast<Connection *>(object);
    if (c->handle != h) return ReadResult::Error;
    return readFrom(c, byte);
}

bool netWrite(PortHandle h, const void *data, size_t size, size_t *written) {
    if (written) *written = 0;
    Connection *c = lookup(h);
    if (!c) return false;
    const auto *p = static_cast<const uint8_t *>(data);
    if (c->rfc2217) {
        uint8_t out[256];
        for (size_t done = 0; done < size;) {
            const size_t n = size - done < sizeof out / 2 ? size - done : sizeof out / 2;
            if (!sendAll(*c, out, telnet::escape(p + done, n, out))) return false;
            done += n;
            if (written) *written = done;
        }
        return true;
    }
    if (!sendAll(*c, p, size)) return false;
    if (written) *written = size;
    return true;
}

bool netClearErrors(PortHandle h) { return lookup(h) != nullptr; }

bool netClose(PortHandle h) {
    Connection *c = lookup(h);
    if (!c) return false;
    net::close(c->sock);
    release(c);
    return true;
}

}  // namespace

bool isNetUrl(const char *name) { return name && (startsWith(name, "socket://") || startsWith(name, "rfc2217://")); }

namespace {

// The network address behind <portName>: the name itself, or for a COM name
// the value of its variable (FPDRIVER_COMn), when it is one.
bool netAddressOf(const char *portName, char *url, size_t size) {
    if (isNetUrl(portName)) return std::snprintf(url, size, "%s", portName) < static_cast<int>(size);
    char var[48];
    return comVariable(portName, var, sizeof var) && envValue(var, url, size) && isNetUrl(url);
}

bool netClaims(const char *portName) {
    char url[kUrlMax];
    return netAddressOf(portName, url, sizeof url);
}

PortHandle netOpenName(const char *portName) {
    char url[kUrlMax];
    return netAddressOf(portName, url, sizeof url) ? netOpen(url) : refuseNet(OpenError::BadAddress);
}

}  // namespace

const SerialOps &netSerialOps() {
    static const SerialOps ops = {"net",          netClaims,      netOpenName,
                                  netSetupQueues, netSetTimeouts, netSetLine,  netFlush,
                                  netPurge,       netReadByte,    netWrite,    netClearErrors,
                                  netClose,       netLost,        netPortObject,
                                  netReadByteAt};
    return ops;
}

}  // namespace fp::platform
