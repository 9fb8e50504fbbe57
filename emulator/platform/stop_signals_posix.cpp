// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

namespace fpemu {
namespace {

volatile sig_atomic_t g_stop = 0;
int g_wakeWrite = -1;

// A write is all a handler may safely do to wake the server's poll.
void onSignal(int) {
    g_stop = 1;
    if (g_wakeWrite >= 0) {
        char b = 1;
        ssize_t ignored = write(g_wakeWrite, &b, 1);
        (void)ignored;
    }
}

}  // namespace

const volatile sig_atomic_t *CatchStopSignals(int *wakeRead) {
    int wake[2];
    if (pipe(wake) != 0) {
        std::perror("fpemu: pipe");
        return nullptr;
    }
    // Both ends must not block: a handler writing into a full pipe would hang the process, while a
    // failed write costs nothing, as unread bytes already wake the wait.
    for (int fd : wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Set before the handlers go in, so that the first signal already finds the pipe.
    g_wakeWrite = wake[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    // Writing to a peer that has gone then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    *wakeRead = wake[0];
    return &g_stop;
}

}  // namespace fpemu
