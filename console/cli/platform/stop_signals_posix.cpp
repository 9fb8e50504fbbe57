// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace fprun {

void OpenWakePipe(int fds[2]) {
    if (::pipe(fds) == 0) {
        for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        // A handler must never block on a full pipe.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    } else {
        fds[0] = fds[1] = -1;
    }
}

void WriteWakeByte(int fd) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
}

int ReadWakeByte(int fd) {
    for (;;) {
        char byte;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

void InstallStopHandlers(void (*onSignal)(int), void (*)(ConsoleStop), int (*)()) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A reader of standard output that goes away (fprun | head) must not end
    // the run before the log file is written; a file-size limit must fail the
    // write, not kill the process halfway through it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// sigaction's handler stays in place.
void RearmStopHandler(int, void (*)(int)) {}

}  // namespace fprun
