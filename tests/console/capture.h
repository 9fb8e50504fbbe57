/* SPDX-License-Identifier: MIT */
// The tests' way to ask a command-line tool (xmllint, a Python checker)
// about a file they wrote.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include "../support/bounded_wait.h"
#endif

namespace fptest {

// What a shell command prints on standard output, without its last newline
// (POSIX; empty on Windows, where the tests that ask are skipped). A command
// still running after <within> is killed with its process group, and what
// it printed so far is what the caller gets.
inline std::string Capture(const std::string &command, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    std::string out;
#if !defined(_WIN32)
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        TieChildToTest(parent);
        ::dup2(pipeFds[1], 1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid > 0) {
        ::setpgid(pid, pid);  // also here: the wait below may come before the child's own call
        const Deadline deadline(within);
        ReadToEndWithin(pipeFds[0], deadline, out);
        WaitExitWithin(pid, std::chrono::milliseconds(deadline.msLeft()));
    }
    ::close(pipeFds[0]);
#else
    (void)command;
    (void)within;
#endif
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace fptest
