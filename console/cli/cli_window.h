/* SPDX-License-Identifier: MIT */
// fprun's stand-in for the main window: the log goes to standard output as
// it grows, message boxes to standard error (answered OK at once), Ctrl-C
// plays the Stop button, and the clock follows the C library's locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_window.h"
#include "printer_check.h"
#include "run_ending.h"

namespace fprun {

struct RunSettings {
    std::string cycles = "1";   // the cycle box's text (UTF-8 as typed)
    std::string pause = "1500"; // the pause field's text
    bool noFiscal = false;      // the check box
};

// The calendar time <t> in the local time zone.
std::tm LocalTime(std::time_t t);

// <utf8> as a terminal is to show it: the C0 controls but TAB and LF (the
// line breaks of a box), and DEL, in
// caret notation (ESC as ^[, BEL as ^G, DEL as ^?), the C1 controls as \x9B
// and the like, so that text from the printer can neither move the cursor
// nor clear or retitle the technician's terminal.
std::string VisibleControls(std::string_view utf8);

// Whether the descriptor is a terminal (a console on Windows).
bool IsTerminal(int fd);

// Takes <mutex> within <within>, or gives up: false. By tries, not by a
// timed lock on the steady clock: that one goes through a system call the
// thread sanitizer does not follow, and it would take the lock for none
// and report races that are not there.
template <class Mutex>
bool LockWithin(Mutex &mutex, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!mutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CliWindow : public fpcore::ConsoleWindow {
public:
    CliWindow(RunSettings settings, std::ostream &out, std::ostream &err);

    void AppendLog(std::string_view line) override;
    void ScrollLogToEnd() override {}
    void RepaintLog() override {}
    void ProcessMessages() override;
    void ShowMessage(std::string_view text) override;
    void Terminate() override { terminated_ = true; }
    std::string CycleText() override;
    std::string PauseText() override;
    bool NoFiscalChecked() override { return settings_.noFiscal; }
    void SetStartEnabled(bool enabled) override { startEnabled_ = enabled; }
    void SetStopEnabled(bool enabled) override { stopEnabled_ = enabled; }
    void Sleep(uint32_t ms) override;
    std::string DateTimeLine() override;
    std::string ClockDateText() override;
    std::string ClockTimeText() override;

    // The log as the window would hold it (Windows-1251 lines). Read it on
    // the run's thread, or after Freeze.
    const std::vector<std::string> &lines() const { return lines_; }

    // For the ending of fprun from any thread: adds <lastLine> (when not
    // empty) to the log and to the output after every line already written,
    // and keeps the log as it is from then on - a later AppendLog waits for
    // good. Returns the log. Called once.
    const std::vector<std::string> &Freeze(std::string_view lastLine);

    // A word of fprun's own on standard error, beside the log (what a
    // Ctrl-C does), on a line of its own: after a line break, as the
    // terminal may have echoed ^C. Called from any thread.
    virtual void Note(std::string_view text) { WriteNote(text, true); }
    bool terminated() const { return terminated_; }
    bool startEnabled() const { return startEnabled_; }
    bool stopEnabled() const { return stopEnabled_; }

    // Seams for tests: the wall clock, and the count of interrupts received
    // so far (the default reads the signal handler's counter).
    std::function<std::time_t()> now;
    std::function<int()> interrupts;
    // When set, a pause is this call instead of the real one (the port is
    // still looked at first).
    std::function<void(uint32_t ms)> sleep;
    // The monotonic clock the port's health is timed by.
    std::function<std::chrono::milliseconds()> monotonic;
    // Called after a log line, message or pause slice, at most once every
    // kHealthEvery: fprun looks at the port's health there (and ends when
    // the line is gone).
    std::function<void()> checkPort;
    static constexpr std::chrono::milliseconds kHealthEvery{1000};

    // The log lines and boxes shown with VisibleControls on their way to
    // <out> and <err> (a terminal); the log itself keeps every byte.
    bool visibleOut = false;
    bool visibleErr = false;

protected:
    void WriteNote(std::string_view text, bool breakFirst);

private:
    std::tm LocalNow() const;

    RunSettings settings_;
    std::ostream &out_;
    std::ostream &err_;
    void CheckPort();
    std::optional<std::chrono::milliseconds> checkedAt_;

    std::vector<std::string> lines_;
    // Lines are added under <lines> and written under <out>, taken in that
    // order, so that Freeze's last line comes after every other.
    struct LogLocks {
        std::mutex lines;
        std::timed_mutex out;
    };
    std::unique_ptr<LogLocks> locks_ = std::make_unique<LogLocks>();
    int interruptsSeen_ = 0;
    bool terminated_ = false;
    bool startEnabled_ = true;
    bool stopEnabled_ = false;
};

// The exit codes fprun documents.
enum ExitCode : int {
    kExitClean = 0,        // completed, no failures
    kExitFailures = 1,     // completed with failures
    kExitStopped = 2,      // stopped (Ctrl-C)
    kExitAborted = 3,      // aborted: a receipt could not be paid or closed
    kExitRefused = 4,      // refused at start or ended by the run
    kExitNoPort = 5,       // the port could not be opened
    kExitLogFile = 6,      // the run ended but --log could not be written
    kExitNotFound = 7,     // --detect: no printer answered
    kExitPortLost = 8,     // the port went away during the run
    kExitUsage = 64,       // bad command line
};
int ExitCodeFor(fpcore::RunEnd end, int32_t failureTotal);

}  // namespace fprun
