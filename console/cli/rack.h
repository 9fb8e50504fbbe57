/* SPDX-License-Identifier: MIT */
// A rack of printers from one fprun: fprun --port A --port B ... (or
// --ports COM1-COM8) checks every printer at once.
//
// Each printer's check runs on a thread of its own, in a session of its own
// (run_session.h) with its own driver context, on which its port is opened
// by name. Every printer's log is the log a lone run writes; the report,
// the live table and the prefixed lines are built from its session's lines,
// boxes and events as they happen, and the exit code is the worst of the
// printers'.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli_window.h"
#include "run_events.h"

namespace fprun {

// Watches a run beside its window: the lines the window writes, the boxes
// it shows and the events it is told.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The window is about to write a line: true when the observer took a
    // line of its own off the screen for it.
    virtual bool BeforeOutput() { return false; }
    // Something beside the log was written (a note on standard error): what
    // the observer shows comes back under it.
    virtual void AfterOutput() {}
    // The run is ending: whatever the observer shows goes, for good.
    virtual void Finish() {}
    virtual void LogLine(std::string_view line) { (void)line; }
    virtual void Message(std::string_view text) { (void)text; }
    virtual void Event(const fpcore::RunEvent &event) { (void)event; }
};

// fprun --port X on a terminal: one line under the log - cycle, step and
// failures so far - redrawn in place, cleared before every line of the log
// or box and drawn again after it, and gone once the run ends, so that the
// ending's words and the shell's prompt start on a clean line.
class ProgressLine : public RunObserver {
public:
    // How the line is put back to nothing in place.
    enum class Erase {
        Escape,  // ESC [ K: a terminal
        Blanks,  // a carriage return and blanks over the old text: a Windows
                 // console, which takes no escapes before Windows 10
    };
    // With Blanks the line is cut to <width> - 1 characters, as one that
    // fills the console's last column would wrap and never be erased.
    ProgressLine(std::ostream &out, int64_t cycles, Erase erase = Erase::Escape, size_t width = 0)
        : out_(out), cycles_(cycles), erase_(erase), width_(width) {}
    bool BeforeOutput() override;
    void AfterOutput() override { Draw(); }
    void Finish() override;
    void LogLine(std::string_view) override { Draw(); }
    void Message(std::string_view) override { Draw(); }
    void Event(const fpcore::RunEvent &event) override;

private:
    void Draw();
    std::ostream &out_;
    int64_t cycles_;
    Erase erase_;
    size_t width_;
    int64_t cycle_ = 0;
    int step_ = 0;
    int64_t failures_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
    std::string last_;
};

// "COM1-COM8" (or "COM1-8"): COM1 to COM8; empty when <text> is no range of
// COM ports in 1..255.
std::vector<std::string> ExpandPortRange(const std::string &text);

// The log file's name for <port> in a rack's log folder: the port with
// anything but letters, digits, '.', '-' and '_' made '_' ("/dev/ttyUSB0"
// -> "dev_ttyUSB0.log"). On Windows a name the system keeps for a device
// (COM5, NUL, ...) before its first dot gets a '_' there (COM5_.log),
// so that a file is written.
#if defined(_WIN32)
inline constexpr bool kWindowsNames = true;
#else
inline constexpr bool kWindowsNames = false;
#endif
std::string LogFileName(const std::string &port, bool forWindows = kWindowsNames);

// Whether <path> names a folder by its last character: '/', and on Windows
// '\\' as well (C:\logs\).
bool EndsAsFolder(const std::string &path, bool forWindows = kWindowsNames);

struct RackOptions {
    std::vector<std::string> ports;
    RunSettings settings;              // the run's own settings, the same for every printer
    int64_t cycles = 1;                // as judged from <settings>
    int baud = 19200;
    bool fast = false;
    std::string logDir;                // empty: no log files
    std::string junitPath;             // empty: no report
    std::string tracePath;             // every printer's trace, appended to one file; empty: none
    // The printers' texts shown with VisibleControls on <out> and on <err>
    // (terminals); their log files keep every byte.
    bool visibleOut = false;
    bool visibleErr = false;
    // Called on each printer's thread with its window before its port
    // opens (a test puts the clocks there).
    std::function<void(CliWindow &window)> onPrinterThread;
};

// Runs every port's check on a thread of its own and waits for all of them.
// On a terminal (<live>) <out> shows the live table, a line per printer
// redrawn in place; otherwise each log line goes to <out> prefixed with its
// port. Message boxes and notes go to <err>, prefixed too. Ctrl-C (the stop
// level) reaches every printer; at level 3 every log and the report are
// written as they stand and fprun ends at once. Returns the worst exit code.
int RunRack(const RackOptions &options, std::ostream &out, std::ostream &err, bool live);

// Whether standard output is a terminal that takes escapes (never on
// Windows, where the rack prints plain lines).
bool OutputIsTerminal();

// The progress line for a single run of <cycles> on standard output: on a
// terminal, or on a Windows console (erased with blanks); null elsewhere.
std::unique_ptr<RunObserver> MakeProgressLine(std::ostream &out, int64_t cycles);

}  // namespace fprun
