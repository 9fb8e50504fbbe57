// SPDX-License-Identifier: MIT
// Every way fprun ends against fpemu on a pseudo-terminal, in real time:
// signals during a pause, during an exchange and during an exchange that
// never ends (the printer floods 16h), standard output closed, and the port
// going away. Each case: the documented exit code, within a bound, and the
// log saved with the lines standard output got. No case waits for the timer
// step: every one ends in the first step of the first cycle.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "one_cycle_log.h"
#include "process_util.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char kStepTitle[] = "Установка времени";
const char kStepDone[] = "Установка времени - успешно";
const char kStopped[] = "Тест остановлен";

// fprun with its standard output on a pipe read here line by line.
class Fprun {
public:
    // <dir> takes standard error and, unless <logPath> is given, the log;
    // <prefix> goes before the command (a limit set by prlimit, say).
    Fprun(const std::string &port, const fs::path &dir, std::vector<std::string> extra, fs::path logPath = {},
          std::vector<std::string> prefix = {})
        : dir_(dir), logPath_(logPath.empty() ? dir / "run.log" : logPath) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int errFd = OpenForWriting((dir / "err.txt").string());
        std::vector<std::string> argv = prefix;
        for (const std::string &a : {EnvOr("FPRUN", FPRUN_PATH), std::string("--port"), port,
                                     std::string("--no-fiscal"), std::string("--log"), logPath_.string()})
            argv.push_back(a);
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = Spawn(argv, {"LC_ALL=C"}, out[1], errFd);
        ::close(out[1]);
        ::close(errFd);
        out_ = out[0];
    }
    ~Fprun() {
        if (pid_ > 0) {
            KillGroup(pid_);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Reads standard output until a line equal to <line> has come; false
    // when it did not come within <limit> or the output ended.
    bool WaitForLine(const std::string &line, milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (const std::string &l : lines_)
                if (l == line) return true;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
        }
    }

    void Signal(int sig) { ::kill(pid_, sig); }

    // The reader goes away, as `fprun | head` does.
    void CloseOutput() {
        ::close(out_);
        out_ = -1;
        closed_ = true;
    }

    // The exit code, or nullopt when fprun did not end within <limit>.
    // Standard output is drained meanwhile, so a full pipe never holds it.
    std::optional<int> WaitForEnd(milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // What is still in the pipe, unless something holds it open and keeps writing.
                const Deadline drained(std::chrono::seconds(5));
                while (out_ >= 0 && !drained.passed() && ReadSome(1000)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (out_ >= 0) ReadSome(20);
            else ::poll(nullptr, 0, 20);
        }
        return std::nullopt;
    }

    bool Running() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

    const Lines &OutputLines() const { return lines_; }
    // The bytes the log file should hold: what standard output showed.
    std::string ShownAsLogBytes() const {
        std::string bytes;
        for (const std::string &l : lines_) bytes += fpcore::utf8ToCp1251(l) + "\r\n";
        return bytes;
    }
    Lines LogLines() const {
        const std::string log = ReadFile(logPath_.string());
        Lines lines;
        for (const std::string &l : SplitLines(log, "\r\n")) lines.push_back(fpcore::cp1251ToUtf8(l));
        return lines;
    }
    std::string Errors() const { return ReadFile((dir_ / "err.txt").string()); }

private:
    // One read of standard output; false at its end or when nothing came.
    bool ReadSome(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
            lines_.push_back(partial_.substr(0, nl));
        return true;
    }

    fs::path dir_, logPath_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool closed_ = false;
    std::string partial_;
    Lines lines_;
};

// Where the run is when the ending comes.
enum class Phase { Pause, Exchange, EndlessExchange };

struct PhaseSetup {
    std::vector<std::string> emulatorArgs;
    std::vector<std::string> fprunArgs;
    const char *waitFor;  // the output line after which the phase has begun
};

// The pause after step 1 is 8 s, so that a run that ends well before it had
// its pause cut short. Step 1's reply comes 2.5 s late, or never.
PhaseSetup SetupFor(Phase phase) {
    switch (phase) {
    case Phase::Pause: return {{}, {"--pause", "8000"}, kStepDone};
    case Phase::Exchange: return {{"--fault", "late:61:1:2500"}, {"--pause", "0"}, kStepTitle};
    case Phase::EndlessExchange: return {{"--fault", "flood:61:1"}, {"--pause", "0"}, kStepTitle};
    }
    return {};
}

enum class Ending { Int1, Int2, Int3, Term, Hup, StdoutClosed };

struct EndingCase {
    Ending ending;
    Phase phase;
};
void PrintTo(const EndingCase &, std::ostream *) {}  // the test's name says it all

std::string Name(const ::testing::TestParamInfo<EndingCase> &info) {
    static const char *const endings[] = {"Int1", "Int2", "Int3", "Term", "Hup", "StdoutClosed"};
    static const char *const phases[] = {"Pause", "Exchange", "EndlessExchange"};
    return std::string(endings[static_cast<int>(info.param.ending)]) + "_" +
           phases[static_cast<int>(info.param.phase)];
}

class FprunEndings : public ::testing::TestWithParam<EndingCase> {};

// The run stops (exit 2) and its log holds exactly what standard output
// showed, "Тест остановлен" last.
TEST_P(FprunEndings, SaveTheLogAndEndAsDocumented) {
    const EndingCase c = GetParam();
    const TempFolder scratch("fprun_end_" + Name({c, 0}));
    const fs::path dir = scratch.path();
    const PhaseSetup setup = SetupFor(c.phase);
    EmulatorProcess printer(EnvOr("FPEMU", FPEMU_PATH), setup.emulatorArgs);
    Fprun run(printer.path(), dir, setup.fprunArgs);
    ASSERT_TRUE(run.WaitForLine(setup.waitFor, milliseconds(15000))) << run.Errors();
    ::poll(nullptr, 0, 300);  // well inside the phase

    // Then how long the run may still take; a case that misses it hangs.
    milliseconds bound{0};
    switch (c.ending) {
    case Ending::Int1:
        run.Signal(SIGINT);
        if (c.phase == Phase::EndlessExchange) {
            // Acknowledged, but the exchange holds the run: a second Ctrl-C ends it.
            ::poll(nullptr, 0, 1500);
            ASSERT_TRUE(run.Running()) << "one Ctrl-C waits for the stop check";
            run.Signal(SIGINT);
            bound = milliseconds(7000);
        } else {
            bound = milliseconds(c.phase == Phase::Pause ? 10000 : 6000);
        }
        break;
    case Ending::Int2:
        run.Signal(SIGINT);
        ::poll(nullptr, 0, 100);
        run.Signal(SIGINT);
        // A pause is cut short (it had almost 8 s to go); an endless exchange
        // is cancelled.
        bound = milliseconds(c.phase == Phase::EndlessExchange ? 7000 : 4000);
        break;
    case Ending::Int3:
        for (int i = 0; i < 3; ++i) {
            run.Signal(SIGINT);
            ::poll(nullptr, 0, 100);
        }
        bound = milliseconds(2000);
        break;
    case Ending::Term:
    case Ending::Hup:
        run.Signal(c.ending == Ending::Term ? SIGTERM : SIGHUP);
        bound = milliseconds(c.phase == Phase::EndlessExchange ? 7000 : 4000);
        break;
    case Ending::StdoutClosed:
        run.CloseOutput();
        ::poll(nullptr, 0, 1000);
        ASSERT_TRUE(run.Running()) << "a reader going away does not end the run";
        run.Signal(SIGTERM);
        bound = milliseconds(c.phase == Phase::EndlessExchange ? 7000 : 4000);
        break;
    }
    const std::optional<int> code = run.WaitForEnd(bound);
    ASSERT_TRUE(code.has_value()) << "fprun did not end within " << bound.count() << " ms";
    EXPECT_EQ(*code, 2) << run.Errors();

    const Lines log = run.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), kStopped);
    const Lines &shown = run.OutputLines();
    if (c.ending == Ending::StdoutClosed) {
        ASSERT_LE(shown.size(), log.size());
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), log.begin())) << "the log begins with what was shown";
    } else {
        EXPECT_EQ(log, shown);
    }
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
}

std::vector<EndingCase> AllEndings() {
    std::vector<EndingCase> cases;
    for (Ending e : {Ending::Int1, Ending::Int2, Ending::Int3, Ending::Term, Ending::Hup, Ending::StdoutClosed})
        for (Phase p : {Phase::Pause, Phase::Exchange, Phase::EndlessExchange}) cases.push_back({e, p});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fprun, FprunEndings, ::testing::ValuesIn(AllEndings()), Name);

// The line itself goes away: the emulator killed in a pause or in an
// exchange, or told to close the terminal. fprun ends within 5 s with exit
// 8, one line naming the port, and the log saved.
TEST(FprunPortLost, EndsTheRunWithItsOwnCode) {
    struct Case {
        const char *name;
        std::vector<std::string> emulatorArgs, fprunArgs;
        const char *waitFor;
        bool kill;  // kill the emulator once the line has come
    };
    const Case cases[] = {
        {"killed in a pause", {}, {"--pause", "8000"}, kStepDone, true},
        {"killed in an exchange", {"--fault", "late:61:1:2500"}, {"--pause", "0"}, kStepTitle, true},
        {"killed in an endless exchange", {"--fault", "flood:61:1"}, {"--pause", "0"}, kStepTitle, true},
        {"port-gone", {"--fault", "port-gone:61:1"}, {"--pause", "0"}, kStepTitle, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder scratch("fprun_end_lost");
        const fs::path dir = scratch.path();
        EmulatorProcess printer(EnvOr("FPEMU", FPEMU_PATH), c.emulatorArgs);
        const std::string port = printer.path();
        Fprun run(port, dir, c.fprunArgs);
        ASSERT_TRUE(run.WaitForLine(c.waitFor, milliseconds(15000))) << run.Errors();
        if (c.kill) {
            ::poll(nullptr, 0, 300);
            ::kill(printer.pid(), SIGKILL);
        }
        const std::optional<int> code = run.WaitForEnd(milliseconds(5000));
        ASSERT_TRUE(code.has_value()) << "fprun did not end within 5 s of the loss";
        EXPECT_EQ(*code, 8) << run.Errors();
        const std::string errors = run.Errors();
        size_t naming = 0;
        for (const std::string &line : SplitLines(errors, "\n")) naming += line.find(port) != std::string::npos;
        EXPECT_EQ(naming, 1u) << errors;
        EXPECT_NE(errors.find("fprun: the port " + port + " is gone: "), std::string::npos) << errors;
        const Lines log = run.LogLines();
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(log, run.OutputLines());
    }
}

// What a terminal shows after <bytes>, scrollback and all: a line per row,
// its trailing blanks cut. It knows what fprun writes to one: CR, LF,
// ESC [ K (erase to the end of the line) and UTF-8 text, a cell a character.
Lines Screen(const std::string &bytes) {
    std::vector<std::vector<std::string>> rows(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size();) {
        std::vector<std::string> &cells = rows[row];
        if (bytes[i] == '\r') {
            col = 0;
            ++i;
        } else if (bytes[i] == '\n') {
            if (++row == rows.size()) rows.emplace_back();
            ++i;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            cells.resize(std::min(cells.size(), col));
            i += 3;
        } else {
            size_t len = 1;
            while (i + len < bytes.size() && (static_cast<unsigned char>(bytes[i + len]) & 0xC0) == 0x80) ++len;
            if (cells.size() <= col) cells.resize(col + 1, " ");
            cells[col++] = bytes.substr(i, len);
            i += len;
        }
    }
    Lines lines;
    for (const std::vector<std::string> &cells : rows) {
        std::string line;
        for (const std::string &cell : cells) line += cell;
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

// fprun with standard output and error on a pseudo-terminal of its own, as
// on a technician's terminal: everything it wrote there, as it came.
class TerminalFprun {
public:
    TerminalFprun(const std::string &port, std::vector<std::string> extra) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const int slave = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");
        std::vector<std::string> argv{EnvOr("FPRUN", FPRUN_PATH), "--port", port, "--no-fiscal"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = Spawn(argv, {"LC_ALL=C"}, slave, slave);
        ::close(slave);
    }
    ~TerminalFprun() {
        if (pid_ > 0) KillGroup(pid_);
        ::close(master_);
    }

    // Reads until <text> has come (true), or for <limit> at most.
    bool ReadUntil(const std::string &text, milliseconds limit) {
        const Deadline deadline(limit);
        while (text.empty() || bytes_.find(text) == std::string::npos) {
            if (!ReadableWithin(master_, deadline)) return false;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    void Signal(int sig) { ::kill(pid_, sig); }

    // Reads to the end (every writer gone) and returns the exit code;
    // nullopt when fprun had not ended within <limit>.
    std::optional<int> WaitForEnd(milliseconds limit) {
        if (!ReadToEndWithin(master_, Deadline(limit), bytes_)) return std::nullopt;
        const int code = WaitExit(pid_, std::chrono::seconds(5));
        pid_ = -1;
        if (code == kTimedOut) return std::nullopt;
        return code;
    }

    const std::string &bytes() const { return bytes_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string bytes_;
};

struct TerminalEnding {
    const char *name;
    Phase phase;
    std::vector<int> signals;  // sent 100 ms apart; none: the printer's process is killed
    int exitCode;
    milliseconds bound;
    std::vector<std::string> lastLines;  // what the screen may end with (a prefix of its last line)
};
void PrintTo(const TerminalEnding &, std::ostream *) {}

class FprunOnATerminal : public ::testing::TestWithParam<TerminalEnding> {};

// However the run ends, its progress line is off the screen before the
// ending's words, in the scrollback too (the notes a signal brings are not
// written after it), and never drawn again: the screen ends with the
// ending's own line, where the shell's prompt follows.
TEST_P(FprunOnATerminal, LeavesNoProgressLineBehind) {
    const TerminalEnding &c = GetParam();
    const PhaseSetup setup = SetupFor(c.phase);
    EmulatorProcess printer(EnvOr("FPEMU", FPEMU_PATH), setup.emulatorArgs);
    TerminalFprun run(printer.path(), setup.fprunArgs);
    ASSERT_TRUE(run.ReadUntil(setup.waitFor + std::string("\r\n"), milliseconds(15000))) << run.bytes();
    ASSERT_TRUE(run.ReadUntil("[cycle 1/1  01 ", milliseconds(5000))) << "no progress line: " << run.bytes();
    run.ReadUntil("", milliseconds(300));  // well inside the phase

    if (c.signals.empty()) ::kill(printer.pid(), SIGKILL);
    for (int sig : c.signals) {
        run.Signal(sig);
        run.ReadUntil("", milliseconds(100));
    }
    const std::optional<int> code = run.WaitForEnd(c.bound);
    ASSERT_TRUE(code.has_value()) << "fprun did not end within " << c.bound.count() << " ms";
    EXPECT_EQ(*code, c.exitCode) << run.bytes();

    Lines screen = Screen(run.bytes());
    for (const std::string &line : screen)
        EXPECT_TRUE(line.find("[cycle") == std::string::npos) << "left on the screen: " << line;
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    ASSERT_FALSE(screen.empty());
    const bool endsAsExpected = std::any_of(c.lastLines.begin(), c.lastLines.end(), [&](const std::string &last) {
        return screen.back().rfind(last, 0) == 0;
    });
    EXPECT_TRUE(endsAsExpected) << "the screen ends with: " << screen.back();
}

const std::vector<std::string> kStopEnds{kStopped};

INSTANTIATE_TEST_SUITE_P(
    Fprun, FprunOnATerminal,
    ::testing::Values(
        TerminalEnding{"CtrlC_Exchange", Phase::Exchange, {SIGINT}, 2, milliseconds(6000), kStopEnds},
        TerminalEnding{"Term_Pause", Phase::Pause, {SIGTERM}, 2, milliseconds(4000), kStopEnds},
        TerminalEnding{"Hup_Exchange", Phase::Exchange, {SIGHUP}, 2, milliseconds(4000), kStopEnds},
        // The third Ctrl-C may find the run stopped by the second already.
        TerminalEnding{"CtrlC3_EndlessExchange", Phase::EndlessExchange, {SIGINT, SIGINT, SIGINT}, 2,
                       milliseconds(2000), {kStopped, "fprun: quitting at once"}},
        TerminalEnding{"PrinterGone_Pause", Phase::Pause, {}, 8, milliseconds(5000), {"fprun: the port "}}),
    [](const ::testing::TestParamInfo<TerminalEnding> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A wrong cycle count or pause is refused before the port is opened: a port
// that does not exist would otherwise give exit 5.
TEST(FprunSettings, AreJudgedBeforeThePortIsOpened) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--cycles", "0"}, "Неверное количество циклов теста"},
        {{"--cycles", "2.5"}, "Неверное количество циклов теста"},
        {{"--pause", "-1"}, "Неверная величина задержки"},
        {{"--pause", "x"}, "Неверная величина задержки"},
    };
    const TempFolder scratch("fprun_end_settings");
    const fs::path dir = scratch.path();
    for (const Case &c : cases) {
        std::vector<std::string> argv{EnvOr("FPRUN", FPRUN_PATH), "--port", (dir / "no-such-port").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int code = RunToEnd(argv, {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
        EXPECT_EQ(code, 4) << c.args[0] << " " << c.args[1];
        EXPECT_NE(ReadFile((dir / "err.txt").string()).find(c.message), std::string::npos) << c.args[1];
    }
}

// A command line fprun cannot take ends with 64 and one line saying why,
// whatever form the option came in (--option value, --option=value).
TEST(FprunCommandLine, RefusesWhatItCannotTake) {
    struct Case {
        std::vector<std::string> args;
        const char *why;
    };
    const Case cases[] = {
        {{"--fast=yes"}, "--fast takes no value"},
        {{"--no-fiscal=1"}, "--no-fiscal takes no value"},
        {{"--detect=1"}, "--detect takes no value"},
        {{"--baud"}, "--baud needs a value"},
        {{"--baud=4800"}, "--baud takes 9600, 19200, 57600 or 115200"},
        {{"--log="}, "--log needs a file name"},
        {{"--port="}, "--port needs COMn or a device path"},
        {{"--ports"}, "--ports takes a range of COM ports such as COM1-COM8"},
        {{"--ports", "COM3-COM1"}, "--ports takes a range of COM ports such as COM1-COM8"},
        {{"--ports", "COM1-COM3", "--port", "COM2"}, "the port COM2 is named twice"},
        {{"--detect", "--ports", "COM1-COM2"}, "--detect tries one --port, or every port without one"},
        {{"--detect", "--cycles", "2"}, "--detect tries every speed and runs no test: --cycles has no place with it"},
        {{"--bogus=1"}, "unknown argument '--bogus=1'"},
        {{"-h=x"}, "unknown argument '-h=x'"},
    };
    const TempFolder scratch("fprun_end_command_line");
    const fs::path dir = scratch.path();
    for (const Case &c : cases) {
        std::vector<std::string> argv{EnvOr("FPRUN", FPRUN_PATH)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int code = RunToEnd(argv, {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
        EXPECT_EQ(code, 64) << c.args[0];
        EXPECT_EQ(ReadFile((dir / "err.txt").string()), "fprun: " + std::string(c.why) + "\nTry 'fprun --help'.\n")
            << c.args[0];
        EXPECT_EQ(ReadFile((dir / "out.txt").string()), "") << c.args[0];
    }
    // The help takes no value and minds none.
    const int code = RunToEnd({EnvOr("FPRUN", FPRUN_PATH), "--help=x"}, {}, (dir / "out.txt").string(),
                              (dir / "err.txt").string());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile((dir / "out.txt").string()).rfind("Usage: fprun [OPTION]...\n", 0), 0u);
}

// fprun run to its end within <limit>, output and errors in <dir>; -1 when
// it had to be killed.
int RunWithin(const std::vector<std::string> &argv, const std::vector<std::string> &env, const fs::path &dir,
              milliseconds limit = milliseconds(10000)) {
    const int outFd = OpenForWriting((dir / "out.txt").string());
    const int errFd = OpenForWriting((dir / "err.txt").string());
    const pid_t pid = Spawn(argv, env, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::poll(nullptr, 0, 10);
    }
    ::kill(pid, SIGKILL);
    WaitExit(pid);
    return -1;
}

// A run that never begins leaves its own log and report where an earlier
// run's stood: the settings refused (4) or the port not opened (5), alone
// and as a rack. The log holds the run's lines up to there (none: the
// refusal is a box); the report one errored case for each printer.
TEST(FprunUnrunRuns, ReplaceTheLastRunsLogAndReport) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exitCode;
        const char *error;  // the errored case's message
    };
    const Case cases[] = {
        {"cycles 0", {"--cycles", "0"}, 4, "Неверное количество циклов теста"},
        {"cycles abc", {"--cycles", "abc"}, 4, "Неверное количество циклов теста"},
        {"pause -5", {"--pause", "-5"}, 4, "Неверная величина задержки"},
        {"no port", {}, 5, "Невозможно подключить порт"},
    };
    const TempFolder scratch("fprun_end_unrun");
    const fs::path dir = scratch.path();
    const std::string oldLog = "the old log\r\n";
    const std::string oldReport = "<testsuites report=\"green\"/>\r\n";
    const std::vector<std::string> env{"LC_ALL=C", "FPDRIVER_COM1=" + (dir / "none1").string(),
                                       "FPDRIVER_COM2=" + (dir / "none2").string()};
    for (const Case &c : cases)
        for (const bool rack : {false, true}) {
            const std::string what = std::string(c.name) + (rack ? " (rack)" : "");
            const fs::path logs = dir / "logs";
            const std::vector<fs::path> logFiles =
                rack ? std::vector<fs::path>{logs / "COM1.log", logs / "COM2.log"} : std::vector<fs::path>{dir / "run.log"};
            fs::create_directories(logs);
            for (const fs::path &log : logFiles) std::ofstream(log, std::ios::binary) << oldLog;
            std::ofstream(dir / "report.xml", std::ios::binary) << oldReport;

            std::vector<std::string> argv{EnvOr("FPRUN", FPRUN_PATH), "--no-fiscal", "--junit",
                                          (dir / "report.xml").string(), "--log",
                                          rack ? logs.string() + "/" : logFiles[0].string()};
            for (const std::string &port : rack ? std::vector<std::string>{"COM1", "COM2"}
                                                : std::vector<std::string>{"COM1"})
                argv.insert(argv.end(), {"--port", port});
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(RunWithin(argv, env, dir), c.exitCode)
                << what << ": " << ReadFile((dir / "err.txt").string());
            for (const fs::path &log : logFiles) EXPECT_EQ(ReadFile(log.string()), "") << what << " " << log;
            const std::string report = ReadFile((dir / "report.xml").string());
            EXPECT_EQ(report.find("green"), std::string::npos) << what;
            const std::string errors = rack ? "errors=\"2\"" : "errors=\"1\"";
            EXPECT_NE(report.find("<testsuites name=\"fprun KL4470M\" tests=\"" + std::string(rack ? "2" : "1") +
                                  "\" failures=\"0\" " + errors),
                      std::string::npos)
                << what << "\n" << report;
            EXPECT_NE(report.find(std::string("<error message=\"") + c.error), std::string::npos) << what;
            fs::remove_all(logs);
        }
}

// Outputs that would land in one file, however they are spelled, are a
// usage error before anything is written (a device takes both); targets that cannot take the
// file (a symlink into a missing folder, a FIFO no one reads) are found
// before the port is opened (the port here does not exist: 5 otherwise).
TEST(FprunOutputTargets, AreJudgedBeforeAnythingRuns) {
    const TempFolder scratch("fprun_end_outputs");
    const fs::path dir = scratch.path();
    const std::string x = (dir / "x").string();
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "x", dir / "link");
    fs::create_symlink(dir / "missing" / "x.log", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string why;
    };
    const Case cases[] = {
        {{"--log", x, "--junit", x}, 64, "--log " + x + " and --junit " + x + " name one file"},
        {{"--log", x, "--trace", x}, 64, "--log " + x + " and --trace " + x + " name one file"},
        {{"--junit", x, "--trace", x}, 64, "--junit " + x + " and --trace " + x + " name one file"},
        {{"--log", (dir / "link").string(), "--junit", x}, 64, "name one file"},
        {{"--log", (dir / "sub" / ".." / "x").string(), "--trace", x}, 64, "name one file"},
        {{"--ports", "COM1-COM2", "--log", (dir / "sub").string() + "/", "--junit", (dir / "sub" / "COM2.log").string()},
         64, "--log " + (dir / "sub" / "COM2.log").string() + " and --junit"},
        {{"--log", "/dev/null", "--junit", "/dev/null"}, 5, "fprun: cannot open COM1"},  // written in place, both
        {{"--log", (dir / "dangling").string()}, 6, "no folder " + (dir / "missing").string()},
        {{"--junit", (dir / "fifo").string()}, 6, "a FIFO with no reader"},
    };
    const std::vector<std::string> env{"LC_ALL=C", "FPDRIVER_COM1=" + (dir / "none1").string(),
                                       "FPDRIVER_COM2=" + (dir / "none2").string()};
    for (const Case &c : cases) {
        std::vector<std::string> argv{EnvOr("FPRUN", FPRUN_PATH), "--no-fiscal"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int code = RunWithin(argv, env, dir);
        const std::string errors = ReadFile((dir / "err.txt").string());
        EXPECT_EQ(code, c.exitCode) << c.args[1] << " " << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        EXPECT_FALSE(fs::exists(dir / "x")) << c.args[1];
        EXPECT_FALSE(fs::exists(dir / "missing"));
        EXPECT_EQ(ReadFile((dir / "out.txt").string()), "") << c.args[1];
    }
}

}  // namespace

namespace {

// Every kind of --log target, each with a run ended by SIGTERM after its
// first step: the exit code, what stands at the target afterwards, and no
// temporary file anywhere near it.
struct TargetCase {
    const char *name;
    int exitCode;
};

class FprunLogTargets : public ::testing::TestWithParam<TargetCase> {
protected:
    void TearDown() override {
        if (mounted) ::umount2(targets.c_str(), MNT_DETACH);
    }
    // Runs fprun to its SIGTERM; the exit code.
    int RunWithLog(const fs::path &log, std::vector<std::string> prefix = {}) {
        EmulatorProcess printer(EnvOr("FPEMU", FPEMU_PATH), {});
        run.emplace(printer.path(), work, std::vector<std::string>{"--pause", "30000"}, log, prefix);
        EXPECT_TRUE(run->WaitForLine(kStepDone, milliseconds(15000))) << run->Errors();
        run->Signal(SIGTERM);
        const std::optional<int> code = run->WaitForEnd(milliseconds(5000));
        return code ? *code : -1;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(targets)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder workFolder{"fprun_end_work"}, targetsFolder{"fprun_end_targets"};
    const fs::path work = workFolder.path(), targets = targetsFolder.path();
    bool mounted = false;
    std::optional<Fprun> run;
};

TEST_P(FprunLogTargets, KeepWhatIsNotTheirsToReplace) {
    const std::string name = GetParam().name;
    const int expected = GetParam().exitCode;
    const fs::path log = targets / "run.log";
    const std::string old = "the old log\r\n";
    auto writeOld = [&](const fs::path &p) { std::ofstream(p, std::ios::binary) << old; };

    if (name == "NewName") {
        EXPECT_EQ(RunWithLog(log), expected);
        EXPECT_EQ(ReadFile(log.string()), run->ShownAsLogBytes());
        EXPECT_EQ(Entries(), std::vector<std::string>{"run.log"});
    } else if (name == "ReadOnlyFile") {
        writeOld(log);
        ASSERT_EQ(chmod(log.c_str(), 0444), 0);
        EXPECT_EQ(RunWithLog(log), expected);
        struct stat st {};
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0444u) << "the permission bits are kept";
        EXPECT_EQ(ReadFile(log.string()), run->ShownAsLogBytes());
        EXPECT_EQ(Entries(), std::vector<std::string>{"run.log"});
    } else if (name == "SymlinkToAFile") {
        writeOld(targets / "real.log");
        ASSERT_EQ(symlink("real.log", log.c_str()), 0);
        EXPECT_EQ(RunWithLog(log), expected);
        EXPECT_TRUE(fs::is_symlink(log)) << "the link stays a link";
        EXPECT_EQ(ReadFile((targets / "real.log").string()), run->ShownAsLogBytes());
        EXPECT_EQ(Entries(), (std::vector<std::string>{"real.log", "run.log"}));
    } else if (name == "CharacterDevice") {
        // A null device of our own: the real /dev/null is never the target.
        ASSERT_EQ(mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        EXPECT_EQ(RunWithLog(log), expected);
        struct stat st {};
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node is still there";
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        EXPECT_EQ(Entries(), std::vector<std::string>{"run.log"});
    } else if (name == "FifoWithAReader") {
        ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(RunWithLog(log), expected);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::close(reader);
        EXPECT_EQ(got, run->ShownAsLogBytes());
        struct stat st {};
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(Entries(), std::vector<std::string>{"run.log"});
    } else if (name == "Directory") {
        // Refused before the port is opened: no run at all.
        ASSERT_TRUE(fs::create_directory(log));
        EXPECT_EQ(RunToEnd({EnvOr("FPRUN", FPRUN_PATH), "--port", (work / "no-such-port").string(), "--log",
                            log.string()},
                           {"LC_ALL=C"}, (work / "out.txt").string(), (work / "err.txt").string()),
                  expected);
        EXPECT_TRUE(fs::is_directory(log));
        EXPECT_TRUE(fs::is_empty(log));
        const std::string errors = ReadFile((work / "err.txt").string());
        EXPECT_NE(errors.find("fprun: --log " + log.string() + " cannot be written: it is a folder"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(Entries(), std::vector<std::string>{"run.log"});
    } else if (name == "FileSizeLimit") {
        writeOld(log);
        // Files of fprun stop at 100 bytes; its standard error may be cut too.
        EXPECT_EQ(RunWithLog(log, {"/usr/bin/prlimit", "--fsize=100", "--"}), expected) << run->Errors();
        EXPECT_EQ(ReadFile(log.string()), old);
        EXPECT_EQ(Entries(), std::vector<std::string>{"run.log"});
    } else if (name == "FullFilesystem") {
        if (::mount("tmpfs", targets.c_str(), "tmpfs", 0, "size=16k") != 0)
            GTEST_SKIP() << "cannot mount a small filesystem here: " << std::strerror(errno);
        mounted = true;
        writeOld(log);
        {
            std::ofstream filler(targets / "filler", std::ios::binary);
            const std::string block(512, 'x');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
        EXPECT_EQ(RunWithLog(log), expected);
        EXPECT_EQ(ReadFile(log.string()), old);
        EXPECT_NE(run->Errors().find("No space left on device"), std::string::npos) << run->Errors();
        EXPECT_EQ(Entries(), (std::vector<std::string>{"filler", "run.log"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Fprun, FprunLogTargets,
                         ::testing::Values(TargetCase{"NewName", 2}, TargetCase{"ReadOnlyFile", 2},
                                           TargetCase{"SymlinkToAFile", 2}, TargetCase{"CharacterDevice", 2},
                                           TargetCase{"FifoWithAReader", 2}, TargetCase{"Directory", 6},
                                           TargetCase{"FileSizeLimit", 6}, TargetCase{"FullFilesystem", 6}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// FIFO targets whose reader is missing or stops reading: the run never
// hangs on them. The trace is dropped with one line on standard error and
// the run goes on; the log is exit 6, shown whole on standard output. Two
// Ctrl-C end the run within 5 s either way.
enum class FifoCase { TraceWithoutReader, TraceStalledReader, LogStalledReader };

class FprunFifoTargets : public ::testing::TestWithParam<FifoCase> {};

// A reader that takes the first bytes and then never reads again; its pipe
// is made as small as the system allows, so that a little output fills it.
class StalledReader {
public:
    explicit StalledReader(const fs::path &fifo) {
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    }
    ~StalledReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Fills the pipe as a writer before fprun would (a log is written only
    // when the run ends, and is smaller than any pipe).
    void Fill(const fs::path &fifo) {
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(256, 'x');
        while (::write(w, block.data(), block.size()) > 0) {
        }
        ::close(w);
    }
    // Reads what is there once, then stops for good.
    size_t ReadOnce() {
        char buf[64];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

private:
    int fd_ = -1;
};

TEST_P(FprunFifoTargets, NeverHangTheRun) {
    const FifoCase c = GetParam();
    const TempFolder scratch("fprun_end_fifo");
    const fs::path dir = scratch.path();
    const fs::path fifo = dir / "target";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::optional<StalledReader> reader;
    if (c != FifoCase::TraceWithoutReader) {
        reader.emplace(fifo);
        ASSERT_TRUE(reader->ok());
    }
    if (c == FifoCase::LogStalledReader) {
        reader->Fill(fifo);
        EXPECT_GT(reader->ReadOnce(), 0u);
    }

    EmulatorProcess printer(EnvOr("FPEMU", FPEMU_PATH), {});
    const bool logToFifo = c == FifoCase::LogStalledReader;
    std::vector<std::string> args{"--pause", "0"};
    if (!logToFifo) args.insert(args.end(), {"--trace", fifo.string()});
    Fprun run(printer.path(), dir, args, logToFifo ? fifo : fs::path());
    // Up to the display test: a trace fills a small pipe long before.
    ASSERT_TRUE(run.WaitForLine("Тест индикаторов клиента - строка 2", milliseconds(30000))) << run.Errors();
    if (c == FifoCase::TraceStalledReader) {
        EXPECT_GT(reader->ReadOnce(), 0u) << "the trace began";
    }

    run.Signal(SIGINT);
    ::poll(nullptr, 0, 100);
    run.Signal(SIGINT);
    const std::optional<int> code = run.WaitForEnd(milliseconds(5000));
    ASSERT_TRUE(code.has_value()) << "fprun did not end within 5 s of two Ctrl-C";

    const Lines errors = SplitLines(run.Errors(), "\n");
    size_t naming = 0;
    for (const std::string &line : errors) naming += line.find(fifo.string()) != std::string::npos;
    EXPECT_EQ(naming, 1u) << run.Errors();
    ASSERT_FALSE(run.OutputLines().empty());
    EXPECT_EQ(run.OutputLines().back(), kStopped);
    if (logToFifo) {
        EXPECT_EQ(*code, 6);
        EXPECT_NE(run.Errors().find("fprun: cannot write the log: " + fifo.string()), std::string::npos)
            << run.Errors();
    } else {
        EXPECT_EQ(*code, 2) << run.Errors();
        EXPECT_NE(run.Errors().find("fprun: the trace " + fifo.string()), std::string::npos) << run.Errors();
        EXPECT_EQ(run.LogLines(), run.OutputLines());
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
}

std::string FifoName(const ::testing::TestParamInfo<FifoCase> &info) {
    static const char *const names[] = {"TraceWithoutReader", "TraceStalledReader", "LogStalledReader"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Fprun, FprunFifoTargets,
                         ::testing::Values(FifoCase::TraceWithoutReader, FifoCase::TraceStalledReader,
                                           FifoCase::LogStalledReader),
                         FifoName);

}  // namespace
