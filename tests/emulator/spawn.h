/* SPDX-License-Identifier: MIT */
// Runs the built fpemu as a child process and reads the slave path it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/bounded_wait.h"

namespace fpemu::test {

class FpemuProcess {
public:
    explicit FpemuProcess(const std::vector<std::string> &args) {
        int out[2];
        if (pipe(out) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            fptest::TieChildToTest(parent);  // a group of its own, killed whole at the end
            dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char *> argv{const_cast<char *>(FPEMU_PATH)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(FPEMU_PATH, argv.data());
            _exit(127);
        }
        ::close(out[1]);
        if (pid_ > 0) setpgid(pid_, pid_);  // also here: the child may not have run yet
        // The first line of its output: the slave path. Bounded, so a broken
        // build fails the test instead of hanging it.
        fptest::ReadLineWithin(out[0], fptest::Deadline(std::chrono::seconds(10)), path_);
        ::close(out[0]);
    }
    ~FpemuProcess() {
        if (pid_ > 0 && !reaped_) fptest::KillGroup(pid_);
    }

    const std::string &path() const { return path_; }
    pid_t pid() const { return pid_; }

    // SIGTERM (optional) and the exit status; -1 when it did not end in time.
    int stop(bool signal = true) {
        if (signal) kill(pid_, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            poll(nullptr, 0, 10);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string path_;
};

}  // namespace fpemu::test
