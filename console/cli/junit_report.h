// A JUnit XML report of a test run, for CI servers and automation racks: one
// <testsuite> per cycle, one <testcase> per sub-test named by its Russian
// title, <failure> with the failure lines, the message-box texts and the
// failing commands with their ErrorWord, <skipped> for the sub-tests the
// no-fiscal option leaves out, the run's totals on <testsuites>.
//
// The report follows the run through what its window sees: the log lines
// (a short rule followed by a title starts a sub-test, the pass number
// starts a cycle), the message boxes, and RunErrorCount and LastResult at
// each of them and at every stop check.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console_window.h"
#include "printer_check.h"

namespace fprun {

class JUnitReport {
public:
    struct Clock {
        std::function<int64_t()> elapsedMs;  // a monotonic clock, for durations
        std::function<std::time_t()> wall;   // the local clock, for timestamps
    };

    JUnitReport(bool noFiscal, Clock clock, std::string hostname = LocalHostName());

    // The window's events, in the order they happen (Windows-1251 texts).
    void LogLine(std::string_view line, const fpcore::ConsoleWindow &w);
    void Message(std::string_view text, const fpcore::ConsoleWindow &w);
    void Checkpoint(const fpcore::ConsoleWindow &w);  // a stop check
    // The run is over; <end> says how. Closes the open sub-test.
    void End(fpcore::RunEnd end, const fpcore::ConsoleWindow &w);
    // The run never started: the port could not be opened.
    void NoPort(std::string_view message);

    // The report, UTF-8.
    std::string Xml() const;

    static std::string LocalHostName();

private:
    struct Command {
        std::string name;  // UTF-8
        uint32_t errorWord = 0;
    };
    struct Case {
        std::string name;                 // UTF-8
        int64_t startMs = 0;
        int64_t timeMs = 0;
        int32_t errorsAtStart = 0;
        int failures = 0;                 // RunErrorCount's rise during the case
        std::vector<std::string> out;     // its log lines
        std::vector<std::string> failureLines;
        std::vector<std::string> messages;
        std::vector<Command> commands;
        bool skipped = false;
        std::string skipReason;
        bool error = false;               // the run could not go on (start refused, no port)
        std::string errorMessage;
    };
    struct Suite {
        std::string name;
        std::string classname;
        std::time_t timestamp = 0;
        int64_t startMs = 0;
        int64_t timeMs = 0;
        std::vector<Case> cases;
        std::vector<std::string> err;     // message boxes outside any sub-test
    };

    // A suite of one errored case: the run could not test anything.
    Case &AddErrorSuite(std::string suite, std::string classname, std::string caseName, std::string message);
    void Track(const fpcore::ConsoleWindow &w);
    void OpenCase(std::string title, const fpcore::ConsoleWindow &w);
    void CloseCase(const fpcore::ConsoleWindow &w);
    void CloseSuite(const fpcore::ConsoleWindow &w);
    Case *Current();

    bool noFiscal_;
    Clock clock_;
    std::string hostname_;
    std::vector<Suite> suites_;
    bool caseOpen_ = false;
    bool suiteOpen_ = false;
    bool afterShortRule_ = false;
    size_t nextStep_ = 0;                 // in the cycle's list of titles
    int32_t lastErrors_ = 0;
    std::vector<std::string> startMessages_;  // before the first cycle
    std::vector<std::string> startLines_;
};

// Puts a report behind a window: every call goes to <Window> as before, and
// the events the report follows go to <report> as well (when set).
template <class Window>
class ReportedWindow : public Window {
public:
    using Window::Window;
    JUnitReport *report = nullptr;

    void AppendLog(std::string_view line) override {
        Window::AppendLog(line);
        if (report) report->LogLine(line, *this);
    }
    void ShowMessage(std::string_view text) override {
        if (report) report->Message(text, *this);
        Window::ShowMessage(text);
    }
    void ProcessMessages() override {
        Window::ProcessMessages();
        if (report) report->Checkpoint(*this);
    }
};

// Writes <xml> through a temporary file renamed over <path>, as the log is.
bool WriteJUnitFile(const std::string &path, const std::string &xml, std::string *error);

}  // namespace fprun
