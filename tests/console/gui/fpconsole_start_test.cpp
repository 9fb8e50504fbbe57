// SPDX-License-Identifier: MIT
// fpconsole as a program, before any window: arguments it refuses and
// sessions without a display end with a line and a documented code, never
// with the toolkit's abort.
#ifdef FPCONSOLE_PATH
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/bounded_wait.h"

namespace {

struct Outcome {
    int code = -1;  // exit code, 128 + signal, -1 when it did not end in time
    std::string err;
};

// Runs fpconsole with exactly <env> as its environment (none of this
// process's: no DISPLAY, no QT_QPA_PLATFORM unless given).
Outcome RunFpconsole(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        fptest::TieChildToTest(parent);  // a group of its own, killed whole if it hangs
        dup2(errPipe[1], 2);
        const int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        std::vector<char *> argv{const_cast<char *>(FPCONSOLE_PATH)}, envp;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(FPCONSOLE_PATH, argv.data(), envp.data());
        _exit(127);
    }
    ::close(errPipe[1]);
    Outcome out;
    if (pid < 0) {
        ::close(errPipe[0]);
        return out;
    }
    setpgid(pid, pid);  // also here: the child may not have run yet
    fptest::ReadToEndWithin(errPipe[0], fptest::Deadline(std::chrono::seconds(20)), out.err);
    ::close(errPipe[0]);
    const int code = fptest::WaitExitWithin(pid, std::chrono::seconds(5));
    if (code != fptest::kTimedOut) out.code = code;
    return out;
}

TEST(FpconsoleStart, WithoutADisplayItSaysSoAndEnds) {
    struct Case {
        const char *name;
        std::vector<std::string> args, env;
    };
    const Case cases[] = {
        {"nothing set", {}, {"PATH=/usr/bin:/bin"}},
        {"xcb chosen", {}, {"QT_QPA_PLATFORM=xcb"}},
        {"xcb by option", {"-platform", "xcb"}, {"QT_QPA_PLATFORM=offscreen"}},
        {"display not there", {}, {"DISPLAY=:97"}},
        {"wayland without a compositor", {}, {"QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR=/nonexistent"}},
    };
    for (const Case &c : cases) {
        const Outcome o = RunFpconsole(c.args, c.env);
        EXPECT_EQ(o.code, 3) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find("fprun"), std::string::npos) << c.name << ": " << o.err;
        EXPECT_NE(o.err.find("QT_QPA_PLATFORM"), std::string::npos) << c.name;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << c.name << ": one line, not " << o.err;
    }
}

TEST(FpconsoleStart, UnknownArgumentsAreRefusedWithTheUsage) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--cycles", "3"}, {"--bogus"}, {"-platform"}, {"extra"}}) {
        const Outcome o = RunFpconsole(args, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(o.code, 2) << args[0];
        EXPECT_NE(o.err.find("Usage: fpconsole"), std::string::npos) << args[0] << ": " << o.err;
    }
}

TEST(FpconsoleStart, HelpNeedsNoDisplay) {
    const Outcome o = RunFpconsole({"--help"}, {});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
}

}  // namespace
#endif  // FPCONSOLE_PATH
