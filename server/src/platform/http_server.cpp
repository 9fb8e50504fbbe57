// SPDX-License-Identifier: MIT
#include "http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fpserve {

namespace {

using Clock = std::chrono::steady_clock;

// Runs each connection's requests over one buffered socket stream and lets a stop cut the wait
// between them short. process_and_close_socket() hands the stream to process_request() when bytes
// are already buffered or awaitRequest() reports some; that wait watches the socket and a pipe
// shared by all connections. shutdown() sets the stop flag, writes to the pipe to wake the waiting
// ones, then calls stop(). The waits for readiness go through pollFor() in milliseconds, converted
// here from the library's seconds and microseconds.
int toMs(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// poll() that goes on after a signal, within the time it was given.
int pollFor(pollfd *fds, nfds_t n, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // With 300 ms given and a signal after 100, the next poll gets about 200, not 300 again. A
        // deadline already past is raised to 0, since poll() takes a negative time as no limit.
        const int rc = ::poll(fds, n, static_cast<int>(std::max<long long>(left, 0)));
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

// ip and port are set only after both lookups succeed; on a failure they keep what the caller had
// in them.
void addressOf(int (*get)(int, sockaddr *, socklen_t *), int sock, std::string &ip, int &port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (get(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> serv{};
    if (getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, host.data(), host.size(), serv.data(), serv.size(),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host.data();
    port = std::atoi(serv.data());
}

// One connection's stream for all its requests, so that the bytes of a
// pipelined request read ahead with the one before are not lost.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, int readMs, int writeMs) : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}

    bool buffered() const { return pos_ < end_; }

    // Buffered bytes count as readable without a poll, because the socket may stay silent while a
    // whole pipelined request sits in buf_.
    bool is_readable() const override {
        if (buffered()) return true;
        pollfd p{sock_, POLLIN, 0};
        return pollFor(&p, 1, readMs_) > 0;
    }

    bool is_writable() const override {
        pollfd p{sock_, POLLOUT, 0};
        return pollFor(&p, 1, writeMs_) > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }

    // Hands out what is buffered before touching the socket: with 100 bytes held, two reads of 60
    // give 60 and then 40. An empty buffer is refilled once; 0 means the peer closed, a negative
    // value a timeout or an error.
    ssize_t read(char *ptr, size_t size) override {
        if (!buffered()) {
            if (!is_readable()) return -1;
            const ssize_t n = recvSome(buf_.data(), buf_.size());
            if (n <= 0) return n;
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        for (;;) {
            // May take fewer bytes than size; the count goes back to the caller. MSG_NOSIGNAL
            // turns a vanished peer into an error return instead of a SIGPIPE.
            const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        addressOf(::getpeername, sock_, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        addressOf(::getsockname, sock_, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    ssize_t recvSome(char *ptr, size_t size) {
        for (;;) {
            const ssize_t n = ::recv(sock_, ptr, size, 0);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    socket_t sock_;
    int readMs_, writeMs_;
    std::array<char, 4096> buf_{};
    size_t pos_ = 0, end_ = 0;
};

// True when the client has sent something (or closed: the read then ends
// the connection); false on the keep-alive time or at shutdown.
bool awaitRequest(socket_t sock, int wakeFd, int keepAliveMs) {
    std::array<pollfd, 2> fds{{{sock, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
    if (pollFor(fds.data(), fds.size(), keepAliveMs) <= 0) return false;
    // A stop wins over a request that arrives at the same moment. If the pipe could not be made,
    // wakeFd is -1, which poll() skips, so its revents stay 0.
    return fds[1].revents == 0 && fds[0].revents != 0;
}

}  // namespace

HttpServer::HttpServer() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

HttpServer::~HttpServer() {
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void HttpServer::shutdown() {
    // The exchange lets only the first call write to the pipe; later calls go straight to stop().
    if (!stopping_.exchange(true) && wake_[1] >= 0) {
        const char byte = 0;
        // Never read back: the pipe stays readable for every waiting connection.
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    stop();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    ConnectionStream stream(sock, toMs(read_timeout_sec_, read_timeout_usec_),
                            toMs(write_timeout_sec_, write_timeout_usec_));
    const int keepAliveMs = toMs(keep_alive_timeout_sec_, 0);
    bool ok = false;
    // With a maximum of 5, the fifth request runs with left at 1, which tells process_request() to
    // close the connection after it.
    for (size_t left = keep_alive_max_count_; left > 0 && !stopping_; --left) {
        // The buffer is tested first: waiting on the socket for bytes already read would last
        // until the keep-alive time ran out.
        if (!stream.buffered() && !awaitRequest(sock, wake_[0], keepAliveMs)) break;
        bool closed = false;
        ok = process_request(stream, left == 1 || stopping_, closed, nullptr);
        if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace fpserve
