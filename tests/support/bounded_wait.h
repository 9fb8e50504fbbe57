/* SPDX-License-Identifier: MIT */
// Waits with an end: for a child to exit, for bytes on a descriptor, for a
// condition. A test that waits without one hangs CI when something breaks;
// with one it fails and says what it waited for. A child that outlives its
// deadline is killed with its process group (children are started as group
// leaders, so their own children go too). Children and descriptors: POSIX.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace fptest {

using SteadyClock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds within) : end_(SteadyClock::now() + within) {}
    bool passed() const { return SteadyClock::now() >= end_; }
    // What is left, for poll(): never negative, at most <cap>.
    int msLeft(int cap = 1 << 30) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
        return left <= 0 ? 0 : left > cap ? cap : static_cast<int>(left);
    }

private:
    SteadyClock::time_point end_;
};

// Polls <condition> until it holds or the deadline passes; its last answer.
template <typename Condition>
bool WaitUntil(std::chrono::milliseconds within, Condition condition,
               std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const Deadline deadline(within);
    for (;;) {
        if (condition()) return true;
        if (deadline.passed()) return false;
        std::this_thread::sleep_for(every);
    }
}

#if !defined(_WIN32)

// For a child between fork and exec: it leads a process group of its own,
// and (Linux) is killed when the test that started it dies, so that nothing
// outlives a test stopped from outside either. <parent>: getpid() before
// the fork. Only async-signal-safe calls.
inline void TieChildToTest(pid_t parent) {
    ::setpgid(0, 0);
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test died before the tie
#else
    (void)parent;
#endif
}

// What WaitExitWithin returns for a child it had to kill.
constexpr int kTimedOut = -2;

// SIGKILL to <pid>'s group and to <pid> itself (in case it never became a
// group leader), then reaps it: SIGKILL cannot be caught, so that wait ends.
inline void KillGroup(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The exit code of <pid>, or 128 + the signal that ended it; -1 when it is
// not our child; kTimedOut when it had not ended within <within> (it and its
// group are then killed and reaped).
inline int WaitExitWithin(pid_t pid, std::chrono::milliseconds within) {
    const Deadline deadline(within);
    int status = 0;
    for (int pauseMs = 1;; pauseMs = pauseMs < 50 ? pauseMs * 2 : 50) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;
        if (deadline.passed()) {
            KillGroup(pid);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// Waits for <fd> to be readable; false when the deadline passes first.
inline bool ReadableWithin(int fd, const Deadline &deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, deadline.msLeft());
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Reads <fd> until end of file (or EIO: a terminal whose writers all closed
// it) or the deadline; true when the end came first.
inline bool ReadToEndWithin(int fd, const Deadline &deadline, std::string &out) {
    char buf[4096];
    for (;;) {
        if (!ReadableWithin(fd, deadline)) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) return true;
    }
}

// One line from <fd> (without its newline), read a byte at a time so that
// nothing after it is taken; false when no whole line came in time.
inline bool ReadLineWithin(int fd, const Deadline &deadline, std::string &line) {
    char c;
    for (;;) {
        if (!ReadableWithin(fd, deadline)) return false;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
}

#endif  // !_WIN32

}  // namespace fptest
