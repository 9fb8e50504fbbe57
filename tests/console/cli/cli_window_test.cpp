// SPDX-License-Identifier: MIT
// fprun's window: the clock texts in the C library's locale, Ctrl-C as the
// Stop button, the exit codes - and one check run through it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cli_window.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "state.h"
#include "text_cp1251.h"

namespace {

using fpcore::RunEnd;
using fprun::CliWindow;

#if defined(_WIN32)
// The Windows C library's names for them.
int setenv(const char *name, const char *value, int) { return _putenv_s(name, value); }
int unsetenv(const char *name) { return _putenv_s(name, ""); }
#endif

class CliWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
        std::setlocale(LC_TIME, "C");
    }
    void TearDown() override {
        if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    CliWindow Window(std::time_t at, fprun::RunSettings settings = {}) {
        CliWindow w(settings, out, err);
        w.now = [at] { return at; };
        w.interrupts = [this] { return interrupts; };
        return w;
    }

    std::ostringstream out, err;
    int interrupts = 0;
    std::optional<std::string> savedTz_;
};

TEST_F(CliWindowTest, ClockTextsAndTheDateTimeLine) {
    struct Case {
        std::time_t at;
        const char *line, *date, *time;
    };
    const Case cases[] = {
        {1145369109, "04/18/06 14:05:09", "18-04-06", "14:05"},  // 18.04.2006 14:05:09
        {1145318400, "04/18/06", "18-04-06", "00:00"},           // exactly midnight: the date alone
        {1145318401, "04/18/06 00:00:01", "18-04-06", "00:00"},
        {1145404799, "04/18/06 23:59:59", "18-04-06", "23:59"},
    };
    for (const Case &c : cases) {
        CliWindow w = Window(c.at);
#if !defined(_WIN32)
        EXPECT_EQ(w.DateTimeLine(), c.line) << c.at;
#else
        // The user's regional format, as the window's (see date_time_line_test).
        (void)c.line;
#endif
        EXPECT_EQ(w.ClockDateText(), c.date) << c.at;
        EXPECT_EQ(w.ClockTimeText(), c.time) << c.at;
    }
}

TEST_F(CliWindowTest, LogGoesOutInUtf8AndMessagesToStandardError) {
    CliWindow w = Window(0, {"\xD0\x94\xD0\xB2\xD0\xB0", " 7", false});  // "Два"
    w.AppendLog(fpcore::utf8ToCp1251("Тест остановлен"));
    w.ShowMessage(fpcore::utf8ToCp1251("Неверная величина задержки \n   между командами"));
    EXPECT_EQ(out.str(), "Тест остановлен\n");
    EXPECT_EQ(err.str(), "Неверная величина задержки \n   между командами\n");
    EXPECT_EQ(w.lines(), std::vector<std::string>{fpcore::utf8ToCp1251("Тест остановлен")});
    EXPECT_EQ(w.CycleText(), "\xC4\xE2\xE0");
    EXPECT_EQ(w.PauseText(), " 7");
}

TEST_F(CliWindowTest, AnInterruptActsAsTheStopButtonOnce) {
    CliWindow w = Window(0);
    w.SetStartEnabled(false);
    w.SetStopEnabled(true);
    w.ProcessMessages();
    EXPECT_FALSE(w.State().StopRequested);

    interrupts = 1;
    w.ProcessMessages();
    EXPECT_TRUE(w.State().StopRequested);
    EXPECT_TRUE(w.startEnabled());
    EXPECT_FALSE(w.stopEnabled());

    w.State().StopRequested = false;  // as the run does when it stops
    w.ProcessMessages();
    EXPECT_FALSE(w.State().StopRequested);  // the same interrupt is not seen twice
}

// A second Ctrl-C cuts a wait short (were it not, this would wait an hour).
TEST_F(CliWindowTest, ASecondInterruptEndsTheWait) {
    CliWindow w = Window(0);
    interrupts = 2;
    w.Sleep(3600 * 1000);
    w.Sleep(0);
}

TEST(ExitCodes, OnePerEnd) {
    using namespace fprun;
    EXPECT_EQ(ExitCodeFor(RunEnd::Completed, 0), 0);
    EXPECT_EQ(ExitCodeFor(RunEnd::Completed, 3), 1);
    EXPECT_EQ(ExitCodeFor(RunEnd::Stopped, 0), 2);
    EXPECT_EQ(ExitCodeFor(RunEnd::Aborted, 1), 3);
    EXPECT_EQ(ExitCodeFor(RunEnd::Refused, 0), 4);
    EXPECT_EQ(ExitCodeFor(RunEnd::ApplicationEnded, 0), 4);
}

// The run through fprun's window: Ctrl-C at the first stop check.
TEST_F(CliWindowTest, InterruptStopsARun) {
    fp::resetDriverState();
    fpemu::InProcessPrinter printer(1);
    CliWindow w = Window(1145369109, {"1", "0", false});
    fpcore::SelectSession(&w.Session());
    ASSERT_NE(InitFPport(1, 19200), -1);
    w.interrupts = [&w] { return w.lines().size() > 10 ? 1 : 0; };  // pressed once the cycle has begun
    int32_t total = -1;
    const RunEnd end = fpcore::RunPrinterCheck(w, &total);
    CloseFPport();
    fpcore::SelectSession(nullptr);
    EXPECT_EQ(end, RunEnd::Stopped);
    EXPECT_EQ(fprun::ExitCodeFor(end, total), fprun::kExitStopped);
    EXPECT_EQ(fpcore::cp1251ToUtf8(w.lines().back()), "Тест остановлен");
    EXPECT_EQ(out.str().rfind("Тест Vexano KL4470M\nДата тестирования:\n", 0), 0u);
    EXPECT_NE(out.str().find("\n" + fpcore::cp1251ToUtf8(w.DateTimeLine()) + "\n"), std::string::npos);
    EXPECT_FALSE(w.State().StopRequested);
}

// Printer text bound for a terminal cannot steer it: every control but TAB
// and LF is shown, C0 and DEL in caret notation, C1 in hex; the rest of the
// text, Cyrillic included, passes as it was.
TEST(VisibleControls, ShowEveryControlButTabAndLineFeed) {
    struct Case {
        const char *in, *shown;
    };
    const Case cases[] = {
        {"plain Тест\tend", "plain Тест\tend"},
        {"\x1b[2Jclear", "^[[2Jclear"},
        {"\x1b]0;title\x07", "^[]0;title^G"},
        {"back\rover\x08", "back^Mover^H"},
        {"del\x7f", "del^?"},
        {"two\nlines", "two\nlines"},
        {"c1 \xc2\x9b" "2J \xc2\x85", "c1 \\x9B2J \\x85"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
    };
    for (const Case &c : cases) EXPECT_EQ(fprun::VisibleControls(c.in), c.shown) << c.in;
    EXPECT_EQ(fprun::VisibleControls(std::string("a\0b", 3)), "a^@b");
}

// On a terminal the log and the boxes go out shown; the log the window
// keeps, and output that is no terminal, have the printer's bytes.
TEST_F(CliWindowTest, ControlsAreShownOnATerminalOnly) {
    const std::string line = "reply \x1b[2J\x07";
    for (const bool terminal : {false, true}) {
        out.str("");
        err.str("");
        CliWindow w = Window(0);
        w.visibleOut = terminal;
        w.visibleErr = terminal;
        w.AppendLog(line);
        w.ShowMessage("box \x1b]0;x\x07\nsecond");
        EXPECT_EQ(out.str(), terminal ? "reply ^[[2J^G\n" : line + "\n") << terminal;
        EXPECT_EQ(err.str(), terminal ? "box ^[]0;x^G\nsecond\n" : "box \x1b]0;x\x07\nsecond\n") << terminal;
        EXPECT_EQ(w.lines(), std::vector<std::string>{line}) << terminal;
    }
}

}  // namespace
