// SPDX-License-Identifier: MIT
#include "trace_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace fprun {
namespace {

// How long the target may take nothing before it is given up, as the
// driver bounds its own trace writes.
constexpr int kStallMs = 1000;

int relayFrom = -1;                 // the pipe's reading end, while a relay runs
std::atomic<bool> relayBusy{false};  // a piece read and not yet passed on

// Writes all of <data> within the bound; the errno of the failure otherwise.
int WriteBounded(int fd, const char *data, size_t size) {
    int stalledMs = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stalledMs >= kStallMs) return ETIMEDOUT;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            stalledMs += 50;
            continue;
        }
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Passes the driver's trace on until the target fails, then keeps reading
// (and dropping) it so that the driver never waits on its pipe.
void Relay(int from, int to, std::string path) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (to < 0) continue;
        relayBusy = true;
        const int err = WriteBounded(to, buf, static_cast<size_t>(n));
        relayBusy = false;
        if (err) {
            const std::string line = "fprun: the trace " + path + " is dropped (" +
                                     (err == ETIMEDOUT ? std::string("its reader stopped reading")
                                      : err == EPIPE   ? std::string("its reader went away")
                                                       : std::string(std::strerror(err))) +
                                     "); the rest of the trace is lost\n";
            (void)!::write(2, line.data(), line.size());
            ::close(to);
            to = -1;
        }
    }
    if (to >= 0) ::close(to);
    ::close(from);
}

}  // namespace

std::string RelayTrace(const std::string &path, std::string *why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return path;
    const int target = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (target < 0) {
        *why = errno == ENXIO && S_ISFIFO(st.st_mode) ? "no program reads it" : std::strerror(errno);
        return {};
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        ::close(target);
        return path;  // the driver writes it itself, with its own bound
    }
    relayFrom = p[0];
    std::thread(Relay, p[0], target, path).detach();
    // The driver opens the pipe anew through this name; fprun's own end stays
    // open for as long as fprun runs.
    return "/dev/fd/" + std::to_string(p[1]);
}

void FinishTraceRelay() {
    if (relayFrom < 0) return;
    // Idle twice in a row: a piece just read is marked busy by then.
    int idle = 0;
    for (int waited = 0; waited < 1500 && idle < 2; waited += 10) {
        int pending = 0;
        if (::ioctl(relayFrom, FIONREAD, &pending) != 0) return;
        idle = pending == 0 && !relayBusy ? idle + 1 : 0;
        ::poll(nullptr, 0, 10);
    }
}

}  // namespace fprun
