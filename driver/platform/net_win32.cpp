// SPDX-License-Identifier: MIT
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "clock/monotonic.h"

namespace fp::platform::net {

namespace {

SOCKET asSocket(Socket s) { return static_cast<SOCKET>(s); }

bool wouldBlock() {
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}
bool isRefusal(int e) { return e == WSAECONNREFUSED || e == WSAECONNRESET; }

int leftMs(uint64_t deadline) {
    const uint64_t now = fp::monotonicMs();
    return deadline > now ? static_cast<int>(deadline - now) : 0;
}

// Connects within what is left of <deadline>; INVALID_SOCKET when refused,
// unreachable or too slow.
SOCKET connectTo(const addrinfo *ai, uint64_t deadline, ConnectError &why) {
    SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        if (!wouldBlock()) {
            why = isRefusal(WSAGetLastError()) ? ConnectError::Refused : ConnectError::Failed;
            closesocket(s);
            return INVALID_SOCKET;
        }
        WSAPOLLFD p{};
        p.fd = s;
        p.events = POLLOUT;
        int r;
        do {
            r = WSAPoll(&p, 1, leftMs(deadline));
        } while (r < 0 && wouldBlock() && leftMs(deadline) > 0);
        int err = 0;
        int len = sizeof err;
        if (r <= 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0 || err != 0) {
            why = r == 0 ? ConnectError::NoAnswer : isRefusal(err) ? ConnectError::Refused : ConnectError::Failed;
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return s;
}

}  // namespace

bool start() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

Socket connect(const char *host, const char *port, int timeoutMs, ConnectError &why) {
    const uint64_t deadline = fp::monotonicMs() + static_cast<uint64_t>(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host, port, &hints, &list) != 0 || !list) {
        why = ConnectError::Unresolved;
        return kNoSocket;
    }
    SOCKET s = INVALID_SOCKET;
    why = ConnectError::NoAnswer;
    for (const addrinfo *ai = list; ai && s == INVALID_SOCKET && leftMs(deadline) > 0; ai = ai->ai_next)
        s = connectTo(ai, deadline, why);
    ::freeaddrinfo(list);
    if (s == INVALID_SOCKET) return kNoSocket;
    why = ConnectError::None;
    return static_cast<Socket>(s);
}

void close(Socket s) { closesocket(asSocket(s)); }

long sendSome(Socket s, const void *data, size_t size) {
    const int n = ::send(asSocket(s), static_cast<const char *>(data), static_cast<int>(size), 0);
    if (n > 0) return n;
    return n < 0 && wouldBlock() ? 0 : -1;
}

long recvSome(Socket s, void *data, size_t size) {
    const int n = ::recv(asSocket(s), static_cast<char *>(data), static_cast<int>(size), 0);
    if (n > 0) return n;
    return n < 0 && wouldBlock() ? 0 : -1;
}

int waitReadable(Socket s, int ms) {
    WSAPOLLFD p{};
    p.fd = asSocket(s);
    p.events = POLLIN;
    const int r = WSAPoll(&p, 1, ms);
    if (r < 0) return wouldBlock() ? 0 : -1;
    return r > 0 ? 1 : 0;
}

bool waitWritable(Socket s, int ms) {
    WSAPOLLFD p{};
    p.fd = asSocket(s);
    p.events = POLLOUT;
    return WSAPoll(&p, 1, ms) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

Peer peerState(Socket s) {
    WSAPOLLFD p{};
    p.fd = asSocket(s);
    p.events = POLLIN;
    if (WSAPoll(&p, 1, 0) <= 0) return Peer::Live;
    char peek;
    const int n = ::recv(asSocket(s), &peek, 1, MSG_PEEK);
    if (n == 0) return Peer::Closed;
    if (n < 0 && !wouldBlock()) return Peer::Reset;
    if ((p.revents & (POLLERR | POLLHUP)) && n <= 0) return Peer::Dropped;
    return Peer::Live;
}

}  // namespace fp::platform::net
