// SPDX-License-Identifier: MIT
#include "platform/net.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "clock/monotonic.h"

namespace fp::platform::net {

namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer must not kill the host program
#else
constexpr int kSendFlags = 0;
#endif

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR; }
bool isRefusal(int e) { return e == ECONNREFUSED || e == ECONNRESET; }

int leftMs(uint64_t deadline) {
    const uint64_t now = fp::monotonicMs();
    return deadline > now ? static_cast<int>(deadline - now) : 0;
}

// Connects within what is left of <deadline>; kNoSocket when refused,
// unreachable or too slow.
int connectTo(const addrinfo *ai, uint64_t deadline, ConnectError &why) {
    const int s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s < 0) return -1;
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(s);
        return -1;
    }
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (!wouldBlock()) {
            why = isRefusal(errno) ? ConnectError::Refused : ConnectError::Failed;
            ::close(s);
            return -1;
        }
        pollfd p{s, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, leftMs(deadline));
        } while (r < 0 && wouldBlock() && leftMs(deadline) > 0);
        int err = 0;
        socklen_t len = sizeof err;
        if (r <= 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            why = r == 0 ? ConnectError::NoAnswer : isRefusal(err) ? ConnectError::Refused : ConnectError::Failed;
            ::close(s);
            return -1;
        }
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

bool start() { return true; }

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
    int s = -1;
    why = ConnectError::NoAnswer;
    for (const addrinfo *ai = list; ai && s < 0 && leftMs(deadline) > 0; ai = ai->ai_next) s = connectTo(ai, deadline, why);
    ::freeaddrinfo(list);
    if (s < 0) return kNoSocket;
    if (s < 3) {  // the socket is the port's handle: 0 and 1 must never be mistaken for "never opened"
        const int high = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
        ::close(s);
        if (high < 0) {
            why = ConnectError::Failed;
            return kNoSocket;
        }
        s = high;
    }
    why = ConnectError::None;
    return s;
}

void close(Socket s) { ::close(static_cast<int>(s)); }

long sendSome(Socket s, const void *data, size_t size) {
    const ssize_t n = ::send(static_cast<int>(s), data, size, kSendFlags);
    if (n > 0) return static_cast<long>(n);
    return n < 0 && wouldBlock() ? 0 : -1;
}

long recvSome(Socket s, void *data, size_t size) {
    const ssize_t n = ::recv(static_cast<int>(s), data, size, 0);
    if (n > 0) return static_cast<long>(n);
    return n < 0 && wouldBlock() ? 0 : -1;
}

int waitReadable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0) return wouldBlock() ? 0 : -1;
    return r > 0 ? 1 : 0;
}

bool waitWritable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    return ::poll(&p, 1, ms) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

Peer peerState(Socket s) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return Peer::Live;
    char peek;
    const ssize_t n = ::recv(static_cast<int>(s), &peek, 1, MSG_PEEK);
    if (n == 0) return Peer::Closed;
    if (n < 0 && !wouldBlock()) return Peer::Reset;
    if ((p.revents & (POLLERR | POLLHUP)) && n <= 0) return Peer::Dropped;
    return Peer::Live;
}

}  // namespace fp::platform::net
