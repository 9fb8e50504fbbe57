// SPDX-License-Identifier: MIT
#include "tcp_server.h"

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock/monotonic.h"

namespace fpemu {
namespace {

// The few calls that differ between Winsock and POSIX sockets. A socket is
// kept in an int on both: Winsock's handles fit.
#if defined(_WIN32)
constexpr int kNoWait = 0;  // no MSG_NOSIGNAL: Winsock raises no SIGPIPE
int socketError() { return WSAGetLastError(); }
// Errors that leave the socket usable: the call is simply tried again in a later round. Any other
// error costs the client its connection.
bool transient(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }
bool interrupted(int error) { return error == WSAEINTR; }
void closeSocket(int s) { ::closesocket(static_cast<SOCKET>(s)); }
void setNonBlocking(int s) {
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
}
int acceptSocket(int listener) {
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return -1;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    setNonBlocking(static_cast<int>(s));
    return static_cast<int>(s);
}
int openSocket(int family, int type, int protocol) {
    const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
// The system's text ends in a full stop and a line break; both are trimmed so that it fits behind
// a "what: " prefix.
std::string errorText(int error) {
    char text[256] = {};
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error),
                     MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (!s.empty()) return s;
    // Where the system has no text (Wine, a trimmed Windows), the ones a
    // listening emulator meets, in words.
    switch (error) {
        case WSAEADDRINUSE: return "the port is in use: another program (or another fpemu) listens on it";
        case WSAEACCES: return "permission denied: the port is reserved or held exclusively";
        case WSAEADDRNOTAVAIL: return "no such address on this machine";
        case WSAEAFNOSUPPORT: return "address family not supported";
        default: return "error " + std::to_string(error);
    }
}
struct PollFd {
    int fd;
    short events;
    short revents;
};
// WSAPoll is given only the sockets in use.
int pollSockets(PollFd *p, int count, int timeoutMs) {
    // Room for the three entries wait() passes; a larger count would overrun both arrays.
    WSAPOLLFD set[3];
    // Maps each packed entry back to its place in p. With sockets {7, -1, -1} only one is handed
    // over and used[0] is 0; unused entries keep revents at 0, as poll leaves them on POSIX.
    int used[3], n = 0;
    for (int i = 0; i < count; ++i) {
        p[i].revents = 0;
        if (p[i].fd < 0) continue;
        set[n] = {static_cast<SOCKET>(p[i].fd), p[i].events, 0};
        used[n++] = i;
    }
    const int r = ::WSAPoll(set, static_cast<ULONG>(n), timeoutMs);
    for (int k = 0; r > 0 && k < n; ++k) p[used[k]].revents = set[k].revents;
    return r;
}
#else
using PollFd = pollfd;
constexpr int kNoWait = MSG_NOSIGNAL;
int socketError() { return errno; }
bool transient(int error) { return error == EAGAIN || error == EINTR; }
bool interrupted(int error) { return error == EINTR; }
void closeSocket(int s) { ::close(s); }
void setNonBlocking(int s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
// Setting both flags in the accept itself leaves no moment in which a child process could inherit
// the socket.
int acceptSocket(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }
int openSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }
std::string errorText(int error) { return std::strerror(error); }
int pollSockets(PollFd *p, int count, int timeoutMs) { return ::poll(p, static_cast<nfds_t>(count), timeoutMs); }
#endif

using fp::monotonicMs;

std::string systemError(const char *what) { return std::string(what) + ": " + errorText(socketError()); }

}  // namespace

// The base is initialised before options_, so verbose is read while options is still whole.
TcpServer::TcpServer(Emulator &emulator, Options options)
    : LineServer(emulator, options.verbose), options_(std::move(options)) {}

// Calls into the emulator through dropClient, so the emulator must outlive the server.
TcpServer::~TcpServer() {
    dropClient();
    if (listener_ >= 0) closeSocket(listener_);
}

bool TcpServer::open(std::string *error) {
#if defined(_WIN32)
    // Winsock is started once per process and the result kept, so further servers do not start it
    // again.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return *error = "cannot start Winsock", false;
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(options_.host.c_str(), options_.port.c_str(), &hints, &list);
    if (rc != 0) return *error = options_.host + ":" + options_.port + ": " + gai_strerror(rc), false;
    // The first address that can be both bound and listened on wins and ends the loop. A host name
    // with an IPv6 and an IPv4 address is thus served on one of them, not both.
    for (addrinfo *ai = list; ai && listener_ < 0; ai = ai->ai_next) {
        int s = openSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s < 0) continue;
#if !defined(_WIN32)
        // A restarted emulator takes its port back (Winsock binds through
        // TIME_WAIT anyway, and its SO_REUSEADDR would share a busy port).
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
        if (::bind(s, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen)) == 0 && ::listen(s, 4) == 0) listener_ = s;
        else closeSocket(s);
    }
    ::freeaddrinfo(list);
    if (listener_ < 0) return *error = systemError((options_.host + ":" + options_.port).c_str()), false;
    // A connection can vanish between poll and accept; a blocking listener would then hold up the
    // whole loop.
    setNonBlocking(listener_);

    // The address is asked back from the socket, because port "0" lets the system choose one and
    // only the socket knows which.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &len);
    char host[NI_MAXHOST], port[NI_MAXSERV];
    ::getnameinfo(reinterpret_cast<sockaddr *>(&bound), len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    address_ = bound.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
    return true;
}

// Also fine without a client. Replies still scheduled, bytes not yet sent and a half-read request
// all belong to the connection that ends; left in place, they would reach the next client or be
// joined to its first request.
void TcpServer::dropClient() {
    if (client_ >= 0) closeSocket(client_);
    client_ = -1;
    replies_.clear();
    out_.clear();
    emulator_.discardPartialInput();
}

// Microseconds in unit only: the value moves in steps of 1000.
uint64_t TcpServer::clockUs() const { return monotonicMs() * 1000; }

// Moves replies that are due into out_, then sends what the socket takes without waiting. The
// result is true even when the client is lost, since the listener can still serve another one.
bool TcpServer::flush(uint64_t nowUs) {
    takeDue(nowUs, [this](const ReplyQueue::Due &due) { out_.insert(out_.end(), due.bytes.begin(), due.bytes.end()); });
    if (client_ < 0 || out_.empty()) return true;
    const auto n =
        ::send(client_, reinterpret_cast<const char *>(out_.data()), static_cast<int>(out_.size()), kNoWait);
    // A short send is normal: the rest stays at the front of out_, and wait() asks for POLLOUT
    // until it is gone.
    if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
    else if (n < 0 && !transient(socketError())) dropClient();
    return true;
}

// Sleeps until a socket, the wake-up descriptor or the nearest deadline needs the loop. The
// timeout starts as endless (-1) and each condition below can only shorten it.
LineServer::Waited TcpServer::wait(uint64_t nowUs, bool partial, int wakeFd) {
    const uint64_t now = nowUs / 1000;
    PollFd p[3] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Asked for only with bytes left over: an idle socket is nearly always writable, and poll
    // would return at once every time.
    if (client_ >= 0 && !out_.empty()) p[1].events |= POLLOUT;
    int timeout = -1;
    // Without a wake-up descriptor a stop is looked for every 100 ms.
    if (wakeFd < 0) timeout = 100;
    if (!replies_.empty()) {
        // Rounded up: at 5000400 us with a reply due at 5000900, now is 5000 and due 5001, so the
        // wait is 1 ms. Rounded down it would be 0, over and over until the reply is due.
        const uint64_t due = (replies_.nextDueUs() + 999) / 1000;  // no spinning inside the last millisecond
        const int untilDue = due > now ? static_cast<int>(due - now) : 0;
        if (timeout < 0 || untilDue < timeout) timeout = untilDue;
    }
    // A half-received request must not wait on an endless or long timeout, or nobody would notice
    // that its rest never came.
    if (partial && (timeout < 0 || timeout > kInterByteTimeoutMs)) timeout = kInterByteTimeoutMs;
    const int r = pollSockets(p, 3, timeout);  // a negative descriptor is skipped
    if (r < 0) {
        if (interrupted(socketError())) return Waited::Interrupted;
        return fail(systemError("poll")), Waited::Failed;
    }
    // A client accepted here had no entry in this poll, so p[1].revents is 0 and its first bytes
    // are read in the next round.
    if (p[0].revents & POLLIN) acceptClient();
    // Hang-up and error count as readable because it is recv that then reports the end and drops
    // the client.
    return client_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) ? Waited::Readable : Waited::Idle;
}

// One client at a time: another is let in only to be closed.
void TcpServer::acceptClient() {
    const int s = acceptSocket(listener_);
    if (s < 0) return;
    // Closing the newcomer shows it at once that the port is busy; left in the listen queue, it
    // would seem connected and get no answers.
    if (client_ >= 0) {
        closeSocket(s);  // the port is taken
        return;
    }
    // Without this, TCP may hold back a small chunk until the previous one is acknowledged, which
    // would upset the replies' timing.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    client_ = s;
    if (verbose_) std::fprintf(stderr, "fpemu: client connected\n");
}

// Yields a value, 0, only when answer() returns false. A lost client gives nullopt like a normal
// read, so the server goes on listening.
std::optional<int> TcpServer::receive() {
    uint8_t buf[4096];
    const auto n = ::recv(client_, reinterpret_cast<char *>(buf), sizeof buf, 0);
    if (n < 0 && transient(socketError())) return std::nullopt;
    // Zero means the peer closed its side in order, a negative count that the connection broke;
    // both end the client the same way.
    if (n <= 0) {
        if (verbose_) std::fprintf(stderr, "fpemu: client gone\n");
        dropClient();
        return std::nullopt;
    }
    // One reading of the clock serves both as the time of the last input and as the time the
    // answer is reckoned from.
    lastInputUs_ = clockUs();
    logBytes("->", buf, static_cast<size_t>(n));
    // A port gone leaves the connection to close: the client's next read finds it so.
    if (!answer(buf, static_cast<size_t>(n), lastInputUs_, out_.size())) return 0;
    return std::nullopt;
}

}  // namespace fpemu
