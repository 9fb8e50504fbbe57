/* SPDX-License-Identifier: MIT */
// A JUnit XML report of a test run, for CI servers and automation racks: one
// <testsuite> per cycle (and per printer, in a rack), one <testcase> per step
// named by its number and title ("05 Получить налоговый номер"), so that
// names are unique within a cycle and sort in run order; <failure> with the
// step's failure lines, the message-box texts and the failing commands with
// their ErrorWord; <skipped> for a step the run left out (the no-fiscal
// option) or one that sends no command to this model; the run's totals on
// <testsuites>.
//
// The report is built from the run's events (run_events.h); the log lines
// only go, unread, into the <system-out> of the step they were written in.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console_window.h"
#include "printer_check.h"
#include "run_events.h"

namespace fprun {

class JUnitReport {
public:
    struct Clock {
        std::function<int64_t()> elapsedMs;  // a monotonic clock, for durations
        std::function<std::time_t()> wall;   // the local clock, for timestamps
    };

    // Every text given to the report, the port's name included, is
    // Windows-1251, as the run's own texts are; the report alone turns them
    // into the XML's UTF-8.
    //
    // <port>, when given, names the printer in a rack: in the suites' names
    // and classnames and as a property.
    JUnitReport(bool noFiscal, Clock clock, std::string hostname = LocalHostName(), std::string port = {});

    // What the run tells its host, in the order it happens.
    void Event(const fpcore::RunEvent &event);
    void LogLine(std::string_view line);
    void Message(std::string_view text);
    // The run is over; <end> says how (a run that told its end already
    // keeps it). A run that tested nothing (refused, not fit) becomes one
    // errored case, naming the last command when it failed (<errorWord>).
    void End(fpcore::RunEnd end, uint32_t errorWord = 0, std::string_view commandName = {});
    void End(fpcore::RunEnd end, const fpcore::ConsoleWindow &w);
    // The run never started: the port could not be opened.
    void NoPort(std::string_view message);
    // The port went away during the run: the step under way (else the run)
    // is an error, not a pass.
    void PortLost(std::string_view why);

    // The report, UTF-8.
    std::string Xml() const;
    // Several printers' reports in one file, in the order given.
    static std::string Xml(const std::vector<const JUnitReport *> &reports);

    static std::string LocalHostName();

private:
    struct Command {
        std::string name;  // UTF-8
        uint32_t errorWord = 0;
        std::string box;   // UTF-8
    };
    // What a case came to, settled as its events arrive and only read when
    // the report is written: an error (the port lost) outranks failures; a
    // step that sent nothing and failed nothing is skipped when it closes.
    enum class Outcome { Pass, Failure, Error, Skipped };
    struct Case {
        std::string name;                 // UTF-8
        int64_t startMs = 0;
        int64_t timeMs = 0;
        int failures = 0;                 // counted by the run in this step
        int sent = 0;                     // exchanges made
        std::vector<std::string> out;     // its log lines
        std::vector<std::string> failureLines;
        std::vector<std::string> messages;
        std::vector<Command> commands;    // the failed ones
        Outcome outcome = Outcome::Pass;
        std::string skipReason;
        std::string errorMessage;         // Error: why the run could not go on (start refused, no port)
    };
    struct Suite {
        std::string name;
        std::string classname;
        std::time_t timestamp = 0;
        int64_t startMs = 0;
        int64_t timeMs = 0;
        std::vector<Case> cases;
        std::vector<std::string> err;     // message boxes outside any step
    };
    struct Totals {
        int tests = 0, failures = 0, errors = 0, skipped = 0;
        int64_t ms = 0;
        Totals &operator+=(const Totals &t) {
            tests += t.tests;
            failures += t.failures;
            errors += t.errors;
            skipped += t.skipped;
            ms += t.ms;
            return *this;
        }
    };

    // A suite of one errored case: the run could not test anything.
    Case &AddErrorSuite(std::string suite, std::string classname, std::string caseName, std::string message);
    void OpenCase(const fpcore::RunEvent &e);
    void CloseCase(int32_t failures);
    void CloseSuite();
    Case *Current();
    std::string SuiteName(const std::string &what) const;
    std::string ClassName(const std::string &what) const;
    static Totals Count(const Suite &s);
    void AppendSuites(std::string &x, int &id) const;
    void AppendSuiteHead(std::string &x, const Suite &s, int id) const;
    static void AppendCase(std::string &x, const Suite &s, const Case &c);
    static void AppendOutcome(std::string &x, const Case &c);

    bool noFiscal_;
    Clock clock_;
    std::string hostname_;
    std::string port_;                    // UTF-8, as the XML has it; empty outside a rack
    std::vector<Suite> suites_;
    bool caseOpen_ = false;
    bool suiteOpen_ = false;
    bool ended_ = false;
    std::vector<std::string> startMessages_;  // before the first cycle
    std::vector<std::string> startLines_;
};

// Puts a report behind a window: every call goes to <Window> as before, and
// the log lines, message boxes and events go to <report> as well (when set).
template <class Window>
class ReportedWindow : public Window {
public:
    using Window::Window;
    JUnitReport *report = nullptr;

    void AppendLog(std::string_view line) override {
        Window::AppendLog(line);
        if (report) report->LogLine(line);
    }
    void ShowMessage(std::string_view text) override {
        if (report) report->Message(text);
        Window::ShowMessage(text);
    }
    void OnRunEvent(const fpcore::RunEvent &event) override {
        Window::OnRunEvent(event);
        if (report) report->Event(event);
    }
};

// Writes <xml> through a temporary file renamed over <path>, as the log is.
bool WriteJUnitFile(const std::string &path, const std::string &xml, std::string *error);

}  // namespace fprun
