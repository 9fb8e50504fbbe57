// SPDX-License-Identifier: MIT
// A whole fast run against a paced printer that stalls for 3.5 s in the
// middle of one reply: the exchange it cut fails once, and every later step
// gets its own reply, as in a clean run. About seventy seconds: the timer
// step waits a real minute. (Without the fast end the same run passes too,
// but takes over a minute and a half: each display exchange waits its tail.)
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "one_cycle_log.h"
#include "process_util.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;
using Clock = std::chrono::steady_clock;

const char kStep[] = "Получить диагностическую информацию";

// Where the <n>-th exchange with command <cmd> begins in <trace>, and the
// first received bytes after it; npos while they have not come.
size_t FirstReplyBytes(const std::string &trace, const std::string &cmd, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = trace.find(" cmd=" + cmd + " seq=", at);
        if (at == std::string::npos) return at;
        at += 1;
    }
    return trace.find(" rx ", at);
}

TEST(FprunStalledMidReply, FailsOnceAndStaysInStep) {
    TempFolder scratch("fprun_stall");
    const fs::path dir = scratch.path();
    // A failed run's files stay for a look.
    struct KeepOnFailure {
        TempFolder &folder;
        ~KeepOnFailure() {
            if (::testing::Test::HasFailure()) folder.keep();
        }
    } keepOnFailure{scratch};
    const fs::path log = dir / "run.log", trace = dir / "trace.txt";

    // The step's query (code 90) is the run's third; its reply comes in three
    // pieces a second apart, so a stop made once its first bytes are seen
    // lands inside the reply.
    EmulatorProcess printer(EnvOr("FPEMU", FPEMU_PATH), {"--pace", "--fault", "split:90:3:1000"});
    const int outFd = OpenForWriting((dir / "out.txt").string());
    const int errFd = OpenForWriting((dir / "err.txt").string());
    const pid_t run = Spawn({EnvOr("FPRUN", FPRUN_PATH), "--port", printer.path(), "--fast", "--cycles", "1",
                             "--pause", "0", "--no-fiscal", "--log", log.string(), "--trace", trace.string()},
                            {"LC_ALL=C"}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);

    bool stopped = false;
    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(20);) {
        if (FirstReplyBytes(ReadFile(trace.string()), "90", 3) != std::string::npos) {
            ::kill(printer.pid(), SIGSTOP);
            stopped = true;
            break;
        }
        ::poll(nullptr, 0, 5);
    }
    if (stopped) {
        ::poll(nullptr, 0, 3500);
        ::kill(printer.pid(), SIGCONT);
    } else {
        ::kill(run, SIGTERM);
    }
    const int code = WaitExit(run);
    ASSERT_TRUE(stopped) << "the reply never began";

    // The stall fell inside the reply: its first bytes came, its end did not.
    const std::string t = ReadFile(trace.string());
    const size_t from = FirstReplyBytes(t, "90", 3);
    const size_t end = t.find(" end cmd=90 ", from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(t.substr(end, t.find('\n', end) - end).find("ErrTimeout"), std::string::npos)
        << t.substr(from, end - from + 200);

    EXPECT_EQ(code, 1) << ReadFile((dir / "err.txt").string());
    const std::string logBytes = ReadFile(log.string());
    Lines lines;
    for (const std::string &line : SplitLines(logBytes, "\r\n")) lines.push_back(fpcore::cp1251ToUtf8(line));

    // The clean run's log with that one step failed: everything after it
    // line by line as the clean run has it.
    const std::string dateTime = "~\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?";
    const std::string reading = "~\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
    Lines expected = Join({RunHead(dateTime), CycleHead(1, reading), TimerPart(reading), Summary(dateTime, 1)});
    const auto step = std::find(expected.begin(), expected.end(), kStep);
    ASSERT_LT(step + 2, expected.end());
    step[1] = "Ошибка получения диагностической информации";
    expected.erase(step + 2);
    ExpectLog(lines, expected);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Общее количество ошибок: 1")), 1);

    // The timer step's readings are its own, the minute apart.
    const auto timer = std::find(lines.begin(), lines.end(), "Тест таймера");
    ASSERT_LT(timer + 2, lines.end());
    EXPECT_GE((SecondsOfDay(timer[2]) - SecondsOfDay(timer[1]) + 86400) % 86400, 60);
}

}  // namespace
