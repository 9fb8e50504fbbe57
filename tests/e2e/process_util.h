/* SPDX-License-Identifier: MIT */
// Child processes for the end-to-end test and the cycle benchmark: fpemu on
// a pseudo-terminal and fprun against it (POSIX).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../console/capture.h"
#include "../support/bounded_wait.h"

extern char **environ;

namespace fptest {

// Starts <argv> with <env> added to this process's environment, standard
// output and error going to the given descriptors (-1: /dev/null). The
// child leads a process group of its own, so that a wait that gives up
// kills whatever it started as well, and dies with the test.
inline pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int outFd,
                   int errFd) {
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool overridden = false;
        for (const std::string &add : env)
            if (entry.compare(0, add.find('=') + 1, add, 0, add.find('=') + 1) == 0) overridden = true;
        if (!overridden) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char *> envp, args;
    for (std::string &s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = argv;
    for (std::string &s : argStrings) args.push_back(s.data());
    args.push_back(nullptr);

    // The child reports a failed exec through this pipe (closed on exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        TieChildToTest(parent);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
        const int err = errFd >= 0 ? errFd : ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(args[0], args.data(), envp.data());
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": fork failed");
    }
    setpgid(pid, pid);  // also here: a wait may come before the child's own call
    int childErrno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        WaitExitWithin(pid, std::chrono::seconds(5));
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(childErrno));
    }
    return pid;
}

// Longer than any whole run the tests make (the timer step alone waits a
// real minute), shorter than their CTest timeouts.
constexpr std::chrono::seconds kRunDeadline{150};

// The exit code of <pid>, or 128 + the signal that ended it; kTimedOut (the
// child and its group killed) when it runs past <within>.
inline int WaitExit(pid_t pid, std::chrono::milliseconds within = kRunDeadline) {
    return WaitExitWithin(pid, within);
}

inline int OpenForWriting(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    return fd;
}

// fpemu, started on construction and stopped (SIGTERM) on destruction.
class EmulatorProcess {
public:
    EmulatorProcess(const std::string &binary, std::vector<std::string> args, const std::string &stderrPath = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int errFd = stderrPath.empty() ? -1 : OpenForWriting(stderrPath);
        args.insert(args.begin(), binary);
        pid_ = Spawn(args, {}, out[1], errFd);
        ::close(out[1]);
        if (errFd >= 0) ::close(errFd);
        // The first line on its standard output is the terminal's path.
        ReadLineWithin(out[0], Deadline(std::chrono::seconds(10)), path_);
        ::close(out[0]);
        if (path_.empty()) {
            Stop();
            throw std::runtime_error("fpemu printed no terminal path");
        }
    }
    ~EmulatorProcess() { Stop(); }
    EmulatorProcess(const EmulatorProcess &) = delete;
    EmulatorProcess &operator=(const EmulatorProcess &) = delete;

    const std::string &path() const { return path_; }
    pid_t pid() const { return pid_; }

    // SIGTERM, and SIGKILL to its group if it has not ended in ten seconds.
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        WaitExit(pid_, std::chrono::seconds(10));
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string path_;
};

// Runs a program to its end, standard output and error into files: its exit
// code, or kTimedOut when it had to be killed at <within>.
inline int RunToEnd(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &outPath, const std::string &errPath,
                    std::chrono::milliseconds within = kRunDeadline) {
    const int outFd = OpenForWriting(outPath);
    const int errFd = OpenForWriting(errPath);
    const pid_t pid = Spawn(argv, env, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    return WaitExit(pid, within);
}

inline std::string EnvOr(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

}  // namespace fptest
