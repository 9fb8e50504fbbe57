/*
 * Serves the emulator to one TCP client at a time from a single poll loop. open() must succeed
 * before run(), which waits on the listener it made. Each turn of the loop moves replies that have
 * fallen due from the queue into out_, sends what the socket accepts, sleeps until the next event
 * or deadline, and then accepts a client or reads a request. Bytes read go to the emulator, and
 * the chunks it answers with enter the queue to be sent on a later turn. Whatever belongs to one
 * client is cleared when it is dropped.
 */
#include "tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace fpemu {
namespace {

constexpr int kInterByteTimeoutMs = 500;  // as on the pseudo-terminal

// The steady clock keeps due times and timeouts right when the wall clock is set.
uint64_t monotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string systemError(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

TcpServer::TcpServer(Emulator &emulator, Options options) : emulator_(emulator), options_(std::move(options)) {}

TcpServer::~TcpServer() {
    dropClient();
    if (listener_ >= 0) ::close(listener_);
}

bool TcpServer::open(std::string *error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(options_.host.c_str(), options_.port.c_str(), &hints, &list);
    if (rc != 0) return *error = options_.host + ":" + options_.port + ": " + gai_strerror(rc), false;
    // The first address that both binds and listens is used; a socket that fails either step is
    // closed before the next is tried.
    for (addrinfo *ai = list; ai && listener_ < 0; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) continue;
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // a restarted emulator takes its port back
        if (::bind(s, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(s, 4) == 0) listener_ = s;
        else ::close(s);
    }
    ::freeaddrinfo(list);
    if (listener_ < 0) return *error = systemError((options_.host + ":" + options_.port).c_str()), false;
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);

    // The address is read back from the socket because port 0 lets the system choose one.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &len);
    char host[NI_MAXHOST], port[NI_MAXSERV];
    ::getnameinfo(reinterpret_cast<sockaddr *>(&bound), len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    // An IPv6 address has colons of its own, so brackets set it apart from the port, as in
    // [::1]:4000.
    address_ = bound.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
    return true;
}

// Replies still waiting and a half-received request go with the client; otherwise the next one
// would get a stranger's bytes, or have its first request joined to the remains of the old one.
// Calling it with no client connected is allowed.
void TcpServer::dropClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    replies_.clear();
    out_.clear();
    emulator_.discardPartialInput();
}

void TcpServer::logBytes(const char *direction, const uint8_t *data, size_t size) const {
    if (options_.verbose) printLineBytes(direction, data, size);
}

// Returns 0 on a stop request or when the emulated port goes away, 1 when poll fails. The stop
// flag is read once per turn and poll may sleep without limit, so whoever sets it must also
// interrupt poll with a signal or make wakeFd readable.
int TcpServer::run(const volatile sig_atomic_t *stop, int wakeFd) {
    serveOnLine(emulator_, options_.verbose);
    uint8_t buf[4096];
    while (!*stop) {
        const uint64_t now = monotonicMs();
        replies_.takeDue(now * 1000, [&](const ReplyQueue::Due &due) {
            logBytes("<-", due.bytes.data(), due.bytes.size());
            out_.insert(out_.end(), due.bytes.begin(), due.bytes.end());
        });
        if (client_ >= 0 && !out_.empty()) {
            // Without MSG_NOSIGNAL, a client that has closed would end the process with SIGPIPE. A
            // short send leaves the rest in out_ for a later turn.
            const ssize_t n = ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) dropClient();
        }

        pollfd p[3] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // POLLOUT is asked for only while bytes wait: an idle socket is nearly always writable and
        // would keep poll from sleeping.
        if (client_ >= 0 && !out_.empty()) p[1].events |= POLLOUT;
        int timeout = -1;
        if (!replies_.empty()) {
            // Rounded up: a reply due at 1500300 us gives 1501 ms, so at 1500 ms the wait is 1 ms
            // and not 0.
            const uint64_t due = (replies_.nextDueUs() + 999) / 1000;  // no spinning inside the last millisecond
            timeout = due > now ? static_cast<int>(due - now) : 0;
        }
        const bool partial = emulator_.hasPartialInput();
        if (partial && (timeout < 0 || timeout > kInterByteTimeoutMs)) timeout = kInterByteTimeoutMs;
        const int r = ::poll(p, 3, timeout);  // a negative descriptor is skipped
        if (r < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "fpemu: %s\n", systemError("poll").c_str());
            return 1;
        }
        // This comes before the read, so bytes that arrive after the pause start a new request.
        // The time is measured again because poll may have returned early for another reason.
        if (partial && monotonicMs() - lastInputMs_ >= static_cast<uint64_t>(kInterByteTimeoutMs))
            emulator_.discardPartialInput();

        if (p[0].revents & POLLIN) {
            const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s >= 0) {
                // The extra connection is accepted first because, left pending, it would keep the
                // listener readable and poll would return at once every turn.
                if (client_ >= 0) {
                    ::close(s);  // the port is taken
                } else {
                    int one = 1;
                    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    client_ = s;
                    if (options_.verbose) std::fprintf(stderr, "fpemu: client connected\n");
                }
            }
        }
        // A client accepted in this turn was not in the poll set, so its first read waits for the
        // next turn. Hang-ups and errors go on to recv, which reports them.
        if (client_ < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            if (options_.verbose) std::fprintf(stderr, "fpemu: client gone\n");
            dropClient();
            continue;
        }
        lastInputMs_ = monotonicMs();
        logBytes("->", buf, static_cast<size_t>(n));
        const std::vector<Chunk> chunks = emulator_.feed(buf, static_cast<size_t>(n));
        if (emulator_.portGone()) {
            if (options_.verbose) std::fprintf(stderr, "fpemu: the port goes away\n");
            return 0;  // the client's next read finds the connection closed
        }
        // Bytes in out_ have left the queue but are still unsent, so they are counted towards its
        // limit.
        replies_.schedule(chunks, monotonicMs() * 1000, out_.size(), options_.verbose);
    }
    return 0;
}

}  // namespace fpemu
