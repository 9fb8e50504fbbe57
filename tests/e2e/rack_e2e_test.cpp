// SPDX-License-Identifier: MIT
// A rack from one fprun against paced emulators on pseudo-terminals, in real
// time. The long case runs eight printers through one cycle on a terminal
// of its own (one printer refuses a command, one is switched off mid-run),
// next to two lone fprun runs of the same cycle (clean, and with the same
// refusal): each printer's log is the lone run's log, the killed one alone
// ends with 8, the exit code is the worst, the JUnit report agrees with every
// log, and the terminal shows the eight-line table redrawn in place. The
// clean lone run is on a terminal too: its log, plus the progress line. About
// seventy seconds: the timer step waits a real minute.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "one_cycle_log.h"
#include "process_util.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;

const char kRefusal[] = "error-bits:99:1:0x08000020";  // the tax number refused once

// The log's lines with the clock's readings (dates, times) blanked out: two
// runs of the same cycle differ in nothing else.
Lines Timeless(const std::string &path) {
    Lines lines;
    const std::regex date(R"(\d\d[-./]\d\d[-./]\d\d(\d\d)?)"), time(R"(\d\d:\d\d(:\d\d)?)");
    for (const std::string &line : SplitLines(ReadFile(path), "\r\n"))
        lines.push_back(std::regex_replace(std::regex_replace(line, date, "D"), time, "T"));
    return lines;
}

// fprun on a pseudo-terminal of its own, as a technician's terminal: what it
// wrote there, and its exit code.
struct TerminalRun {
    std::string screen;
    int code = -1;
};

TerminalRun RunOnTerminal(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, env, slave, slave);
    ::close(slave);
    TerminalRun run;
    // To the end (EIO: every writer has closed the terminal), or until the
    // run's deadline: then the run is killed and the wait below says so.
    ReadToEndWithin(master, Deadline(kRunDeadline), run.screen);
    ::close(master);
    run.code = WaitExit(pid, std::chrono::seconds(5));
    return run;
}

class Rack : public ::testing::Test {
protected:

    const std::string fprun = EnvOr("FPRUN", FPRUN_PATH);
    const std::string fpemu = EnvOr("FPEMU", FPEMU_PATH);
    const std::vector<std::string> cycle{"--cycles", "1", "--pause", "0", "--no-fiscal", "--fast"};
    TempFolder scratch{"fprun_rack_e2e"};
    const fs::path dir = scratch.path();
};

TEST_F(Rack, EightPrintersOnATerminalOneRefusingOneSwitchedOff) {
    constexpr int kPrinters = 8, kRefusing = 2, kKilled = 5;
    std::vector<std::unique_ptr<EmulatorProcess>> printers;
    for (int i = 0; i < kPrinters; ++i) {
        std::vector<std::string> args{"--pace"};
        if (i == kRefusing) args.insert(args.end(), {"--fault", kRefusal});
        printers.push_back(std::make_unique<EmulatorProcess>(fpemu, args));
    }
    // The lone runs of the same cycle, at the same time.
    EmulatorProcess lone(fpemu, {"--pace"}), loneRefusing(fpemu, {"--pace", "--fault", kRefusal});
    auto loneRun = [&](const EmulatorProcess &printer, const std::string &name, int *code) {
        std::vector<std::string> argv{fprun, "--port", printer.path(), "--log", (dir / (name + ".log")).string()};
        argv.insert(argv.end(), cycle.begin(), cycle.end());
        *code = RunToEnd(argv, {"LC_ALL=C"}, (dir / (name + ".out")).string(), (dir / (name + ".err")).string());
    };
    int loneCode = -1, loneRefusingCode = -1;
    // The clean lone run on a terminal too: the log as always, plus its progress line.
    TerminalRun loneScreen;
    std::thread loneThread([&] {
        std::vector<std::string> args{fprun, "--port", lone.path(), "--log", (dir / "lone.log").string()};
        args.insert(args.end(), cycle.begin(), cycle.end());
        loneScreen = RunOnTerminal(args, {"LC_ALL=C"});
        loneCode = loneScreen.code;
    });
    std::thread loneRefusingThread(loneRun, std::cref(loneRefusing), "lone-refusing", &loneRefusingCode);
    // One printer switched off while its run is under way.
    std::thread switchOff([&] {
        std::this_thread::sleep_for(std::chrono::seconds(20));  // in the timer step's minute
        printers[kKilled]->Stop();
    });

    std::vector<std::string> argv{fprun};
    for (const auto &p : printers) argv.insert(argv.end(), {"--port", p->path()});
    argv.insert(argv.end(), cycle.begin(), cycle.end());
    const std::string logs = (dir / "logs").string() + "/", report = (dir / "report.xml").string();
    argv.insert(argv.end(), {"--log", logs, "--junit", report});
    const TerminalRun run = RunOnTerminal(argv, {"LC_ALL=C.UTF-8"});
    switchOff.join();
    loneThread.join();
    loneRefusingThread.join();

    EXPECT_EQ(run.code, 8) << run.screen.substr(run.screen.size() > 3000 ? run.screen.size() - 3000 : 0);
    EXPECT_EQ(loneCode, 0);
    EXPECT_EQ(loneRefusingCode, 1);

    // The table: eight lines, drawn again in place (cursor up eight lines).
    size_t redraws = 0;
    for (size_t at = run.screen.find("\x1b[8A"); at != std::string::npos; at = run.screen.find("\x1b[8A", at + 1))
        ++redraws;
    EXPECT_GE(redraws, 10u);
    const size_t last = run.screen.rfind("\x1b[8A");
    ASSERT_NE(last, std::string::npos);
    const std::string table = run.screen.substr(last);
    for (int i = 0; i < kPrinters; ++i) {
        const std::string expected = i == kKilled ? "(exit 8)" : i == kRefusing ? "(exit 1)" : "(exit 0)";
        const size_t row = table.find(printers[i]->path() + " ");
        ASSERT_NE(row, std::string::npos) << i << "\n" << table;
        const std::string line = table.substr(row, table.find('\n', row) - row);
        EXPECT_NE(line.find(expected), std::string::npos) << line;
    }
    EXPECT_NE(run.screen.find("cycle 1/1  08 "), std::string::npos) << "the display step as it ran";

    // The lone run's terminal: its log lines, and between them the progress
    // line, drawn and wiped out in place, gone at the end.
    const std::string progress = "\r\x1b[K[cycle 1/1  08 Тест индикаторов клиента - строка 2  failures 0]";
    EXPECT_NE(loneScreen.screen.find(progress), std::string::npos);
    const std::string wiped = std::regex_replace(loneScreen.screen, std::regex("\r\x1b\\[K(\\[cycle [^\\]]*\\])?"), "");
    Lines shown;
    for (const std::string &line : SplitLines(wiped, "\r\n")) shown.push_back(line);
    Lines logged;
    for (const std::string &line : SplitLines(ReadFile((dir / "lone.log").string()), "\r\n"))
        logged.push_back(fpcore::cp1251ToUtf8(line));
    EXPECT_EQ(shown, logged);

    // Each printer's log is the lone run's; the switched-off one stops partway.
    const Lines clean = Timeless((dir / "lone.log").string());
    const Lines refusing = Timeless((dir / "lone-refusing.log").string());
    ASSERT_GT(clean.size(), 40u);
    for (int i = 0; i < kPrinters; ++i) {
        std::string name = printers[i]->path().substr(1);
        for (char &c : name) c = c == '/' ? '_' : c;
        const Lines log = Timeless(logs + name + ".log");
        if (i == kKilled) {
            ASSERT_GT(log.size(), 5u);
            ASSERT_LT(log.size(), clean.size());
            EXPECT_EQ(Lines(log.begin(), log.end()), Lines(clean.begin(), clean.begin() + log.size()));
        } else {
            EXPECT_EQ(log, i == kRefusing ? refusing : clean) << printers[i]->path();
        }
        // The report, as junitparser reads it, agrees with that printer's log.
        if (i != kKilled) {
            const std::string verdict = Capture(FP_DEBIAN_PYTHON " '" FP_JUNIT_CHECK "' '" + report + "' '" + logs +
                                                name + ".log' --port '" + printers[i]->path() + "' 2>&1");
            EXPECT_EQ(verdict.rfind("ok suites=1 tests=17", 0), 0u) << verdict;
        }
    }
    EXPECT_EQ(Capture("xmllint --xpath 'count(//testsuite)' '" + report + "'"), "8");
    EXPECT_EQ(Capture("xmllint --xpath 'string(/testsuites/@failures)' '" + report + "'"), "1");
    // The switched-off printer's step under way is an error, not a pass.
    EXPECT_EQ(Capture("xmllint --xpath 'string(/testsuites/@errors)' '" + report + "'"), "1");
    EXPECT_NE(Capture("xmllint --xpath 'string(//testsuite[6]//error/@message)' '" + report + "'")
                  .find(printers[kKilled]->path()),
              std::string::npos);
    const std::string classname = Capture("xmllint --xpath 'string(//testsuite[3]/testcase[1]/@classname)' '" +
                                          report + "'");
    EXPECT_NE(classname.find(printers[kRefusing]->path()), std::string::npos) << classname;
}

// Redirected: plain lines with the port in front, and ports that cannot be
// opened end with 5, each with its errored suite in the report.
TEST_F(Rack, RedirectedLinesCarryTheirPort) {
    const std::string report = (dir / "report.xml").string();
    std::vector<std::string> argv{fprun, "--port", (dir / "none-a").string(), "--port", (dir / "none-b").string(),
                                  "--junit", report};
    argv.insert(argv.end(), cycle.begin(), cycle.end());
    const int code = RunToEnd(argv, {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
    EXPECT_EQ(code, 5);
    const std::string err = ReadFile((dir / "err.txt").string());
    for (const char *name : {"none-a", "none-b"}) {
        const std::string port = (dir / name).string();
        EXPECT_NE(err.find(port + ": Невозможно подключить порт\n"), std::string::npos) << err;
        EXPECT_NE(err.find(port + ": exit 5 "), std::string::npos) << err;
    }
    EXPECT_EQ(Capture("xmllint --xpath 'string(/testsuites/@errors)' '" + report + "'"), "2");
}

// Ctrl-C reaches fprun alone (as when sent to it by a supervisor): every
// printer stops at its next stop check, each log says so, exit 2.
TEST_F(Rack, InterruptStopsEveryPrinter) {
    EmulatorProcess a(fpemu, {"--pace"}), b(fpemu, {"--pace"});
    const std::string logs = (dir / "logs").string() + "/";
    std::vector<std::string> argv{fprun, "--port", a.path(), "--port", b.path(), "--log", logs};
    argv.insert(argv.end(), cycle.begin(), cycle.end());
    const int outFd = OpenForWriting((dir / "out.txt").string()), errFd = OpenForWriting((dir / "err.txt").string());
    const pid_t pid = Spawn(argv, {"LC_ALL=C"}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // among the first steps
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitExit(pid), 2) << ReadFile((dir / "err.txt").string());
    for (const EmulatorProcess *p : {&a, &b}) {
        std::string name = p->path().substr(1);
        for (char &c : name) c = c == '/' ? '_' : c;
        const Lines log = SplitLines(ReadFile(logs + name + ".log"), "\r\n");
        ASSERT_FALSE(log.empty()) << name;
        EXPECT_EQ(fpcore::cp1251ToUtf8(log.back()), "Тест остановлен") << name;
        EXPECT_NE(ReadFile((dir / "err.txt").string()).find(p->path() + ": exit 2 (stopped)"), std::string::npos);
    }
}

std::string LogNameOf(const std::string &path) {
    std::string name = path.substr(1);
    for (char &c : name) c = c == '/' ? '_' : c;
    return name + ".log";
}

// Three Ctrl-C end fprun at once, with one printer's line stopped dead (its
// emulator frozen, so the exchange in progress waits its whole bound): the
// logs and the report are written as they stand, and a run cut off is an
// error in the report, never a pass.
TEST_F(Rack, ThreeInterruptsEndAtOnceAndACutRunIsAnError) {
    EmulatorProcess a(fpemu, {"--pace"}), b(fpemu, {"--pace"});
    const std::string logs = (dir / "logs").string() + "/";
    const std::string report = (dir / "report.xml").string();
    std::vector<std::string> argv{fprun, "--port", a.path(), "--port", b.path(), "--log", logs, "--junit", report};
    argv.insert(argv.end(), cycle.begin(), cycle.end());
    const int outFd = OpenForWriting((dir / "out.txt").string()), errFd = OpenForWriting((dir / "err.txt").string());
    const pid_t pid = Spawn(argv, {"LC_ALL=C"}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // in the display steps
    ::kill(b.pid(), SIGSTOP);
    for (int i = 0; i < 3; ++i) {
        ::kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(WaitExitWithin(pid, std::chrono::seconds(5)), 2) << ReadFile((dir / "err.txt").string());
    ::kill(b.pid(), SIGCONT);
    for (const EmulatorProcess *p : {&a, &b}) {
        const Lines log = SplitLines(ReadFile(logs + LogNameOf(p->path())), "\r\n");
        ASSERT_FALSE(log.empty()) << p->path();
        EXPECT_EQ(fpcore::cp1251ToUtf8(log.back()), "Тест остановлен") << p->path();
    }
    // The frozen one's step is an error; the other may have reached its
    // stop check in between and stopped there.
    const std::string cut = Capture("xmllint --xpath 'string(//testcase[error][1]/@classname)' '" + report + "'");
    EXPECT_NE(cut.find(fs::path(b.path()).filename().string()), std::string::npos) << ReadFile(report);
}

// A CI time-out kills fprun outright: nothing of the rack is left holding
// a port, and the next run opens both.
TEST_F(Rack, NothingOutlivesAKilledRack) {
    EmulatorProcess a(fpemu, {"--pace"}), b(fpemu, {"--pace"});
    std::vector<std::string> argv{fprun, "--port", a.path(), "--port", b.path()};
    argv.insert(argv.end(), cycle.begin(), cycle.end());
    const pid_t pid = Spawn(argv, {"LC_ALL=C"}, -1, -1);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(WaitExitWithin(pid, std::chrono::seconds(5)), 128 + SIGKILL);
    // The kernel drops the killed holder's lock at once; the emulator takes
    // back its terminal's exclusive mode within a second of that, so the
    // port may look held for that long, and no longer.
    for (const EmulatorProcess *p : {&a, &b}) {
        const Deadline deadline(std::chrono::seconds(4));
        int code = -1;
        do {
            code = RunToEnd({fprun, "--detect", "--port", p->path()}, {"LC_ALL=C"}, (dir / "detect.txt").string(),
                            (dir / "detect-err.txt").string());
            if (code == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (!deadline.passed());
        EXPECT_EQ(code, 0) << p->path() << ": " << ReadFile((dir / "detect-err.txt").string());
    }
}

// What the rack is told is judged before any port opens: a report or log
// target that cannot be written ends it at once (6), one device under two
// names is refused (64), and the printers are never touched.
TEST_F(Rack, RefusedBeforeAnyPortOpens) {
    EmulatorProcess a(fpemu, {"--pace"}), b(fpemu, {"--pace"});
    const std::string logs = (dir / "logs").string() + "/";
    fs::create_directories(logs + LogNameOf(b.path()));  // a folder where b's log would go
    const struct {
        const char *what;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"report", {"--port", a.path(), "--port", b.path(), "--junit", (dir / "none" / "r.xml").string()}, 6},
        {"log", {"--port", a.path(), "--port", b.path(), "--log", logs}, 6},
        {"COM spellings", {"--port", "COM3", "--port", "com03"}, 64},
        {"COM and its device", {"--port", "/dev/ttyS2", "--port", "COM3"}, 64},
        {"two paths", {"--port", a.path(), "--port", (fs::path(a.path()).parent_path() / "." /
                                                       fs::path(a.path()).filename()).string()}, 64},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{fprun};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), cycle.begin(), cycle.end());
        const int outFd = OpenForWriting((dir / "out.txt").string());
        const int errFd = OpenForWriting((dir / "err.txt").string());
        const pid_t pid = Spawn(argv, {"LC_ALL=C", "FPDRIVER_COM3="}, outFd, errFd);
        ::close(outFd);
        ::close(errFd);
        EXPECT_EQ(WaitExitWithin(pid, std::chrono::seconds(10)), c.code) << c.what << ": " << ReadFile((dir / "err.txt").string());
        EXPECT_EQ(ReadFile((dir / "out.txt").string()), "") << c.what;  // no printer's line
    }
}

// Port names that are no UTF-8 (a path is any bytes) still give a
// well-formed report.
TEST_F(Rack, PortNamesThatAreNoUtf8GiveAWellFormedReport) {
    const std::string report = (dir / "report.xml").string();
    std::vector<std::string> argv{fprun, "--port", (dir / "\xff\xfe-a").string(), "--port",
                                  (dir / "\xcf\xf0-b").string(), "--junit", report};
    argv.insert(argv.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(RunToEnd(argv, {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string()), 5);
    EXPECT_EQ(std::system(("xmllint --noout '" + report + "'").c_str()), 0) << ReadFile(report);
    EXPECT_EQ(Capture("xmllint --xpath 'count(//testsuite)' '" + report + "'"), "2");
}

}  // namespace
