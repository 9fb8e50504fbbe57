/* SPDX-License-Identifier: MIT */
// A rack of printers from one fprun: fprun --port A --port B ... (or
// --ports COM1-COM8) checks every printer at once.
//
// The driver keeps one printer's state per process, so each printer is run
// by a child process of its own - fprun itself, started again for one port
// with the internal option --rack-child - which runs exactly the one-port
// check (writing its own log file) and reports what happens to the parent
// on its standard output, one line each:
//
//   L <log line>     M <message box>     E <event fields> TAB <texts>
//
// (texts Windows-1251, with backslash, TAB, CR and LF escaped as \\ \t \r \n);
// anything else the child writes (its notes on standard error) is passed on
// as a note. The parent builds the JUnit report and the live table from
// these lines, and ends with the worst of the children's exit codes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "run_events.h"

namespace fprun {

// Watches a run beside its window: the lines the window writes, the boxes
// it shows and the events it is told.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void BeforeOutput() {}  // the window is about to write a line
    virtual void LogLine(std::string_view line) { (void)line; }
    virtual void Message(std::string_view text) { (void)text; }
    virtual void Event(const fpcore::RunEvent &event) { (void)event; }
};

// The child's side: every log line, box and event on standard output in
// the line protocol, each line written whole.
class PipeReporter : public RunObserver {
public:
    void LogLine(std::string_view line) override;
    void Message(std::string_view text) override;
    void Event(const fpcore::RunEvent &event) override;
};

// fprun --port X on a terminal: one line under the log - cycle, step and
// failures so far - redrawn in place, cleared before every line of the log
// or box and drawn again after it.
class ProgressLine : public RunObserver {
public:
    ProgressLine(std::ostream &out, int64_t cycles) : out_(out), cycles_(cycles) {}
    void BeforeOutput() override;
    void LogLine(std::string_view) override { Draw(); }
    void Message(std::string_view) override { Draw(); }
    void Event(const fpcore::RunEvent &event) override;

private:
    void Draw();
    std::ostream &out_;
    int64_t cycles_;
    int64_t cycle_ = 0;
    int step_ = 0;
    int64_t failures_ = 0;
    bool drawn_ = false;
    std::string last_;
};

// The protocol's event line and its reading; the texts of a read event
// point into <texts>.
std::string EncodeEvent(const fpcore::RunEvent &event);
struct DecodedEvent {
    fpcore::RunEvent event;
    std::string texts[4];  // name, data, box, text
};
bool DecodeEvent(std::string_view line, DecodedEvent *out);
std::string EscapeField(std::string_view text);
std::string UnescapeField(std::string_view text);

// "COM1-COM8" (or "COM1-8"): COM1 to COM8; empty when <text> is no range of
// COM ports in 1..255.
std::vector<std::string> ExpandPortRange(const std::string &text);

// The log file's name for <port> in a rack's log folder: the port with
// anything but letters, digits, '.', '-' and '_' made '_' ("/dev/ttyUSB0"
// -> "dev_ttyUSB0.log").
std::string LogFileName(const std::string &port);

struct RackOptions {
    std::vector<std::string> ports;
    std::vector<std::string> runArgs;  // the run's own options, for every child
    int64_t cycles = 1;
    bool noFiscal = false;
    std::string logDir;                // empty: no log files
    std::string junitPath;             // empty: no report
};

// Runs every port's check in a child (<self> --rack-child ...) and waits for
// all of them. On a terminal (<live>) <out> shows the live table, a line per
// printer redrawn in place; otherwise each log line goes to <out> prefixed
// with its port. Message boxes and the children's notes go to <err>, prefixed
// too. Ctrl-C (the stop level) is passed on to every child. Returns the worst
// exit code.
int RunRack(const std::string &self, const RackOptions &options, std::ostream &out, std::ostream &err, bool live);

// Whether standard output is a terminal (never on Windows, where the rack
// and the progress line print plain lines).
bool OutputIsTerminal();

}  // namespace fprun
