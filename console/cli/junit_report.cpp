// SPDX-License-Identifier: MIT
#include "junit_report.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cli_window.h"
#include "text/cp1251.h"
#include "log_file.h"
#include "text_cp1251.h"

namespace fprun {
namespace {

using fp::operator""_cp1251;

// Builds a JUnit XML report in memory while a printer test runs, then renders or saves it. Event
// opens a suite for a cycle and a case for a step, and LogLine and Message attach their text to
// whatever is open at that moment. CloseCase settles the outcome from what was gathered; End
// closes what is left and adds an error suite if a run was refused before its first cycle. Run
// text is converted to UTF-8 on arrival and escaped only when the XML is written, so stored
// strings stay raw.
std::string Utf8(std::string_view cp1251) { return fpcore::cp1251ToUtf8(cp1251); }

// Text for XML 1.0: markup characters escaped, control characters other
// than TAB, LF and CR (which XML cannot carry at all) shown as '?'.
std::string Escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, because a UTF-8 byte of a Cyrillic letter can be negative as a plain char and
        // would then pass the below-0x20 test and turn into '?'.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        // An XML parser turns a literal tab or line feed inside an attribute into a space, so
        // there they go out as character references; in element text they survive as they are.
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        // Escaped in text too, since a parser folds a literal CR into a line feed.
        case '\r': out += "&#13;"; break;
        default: out += (u < 0x20 || u == 0x7F) ? '?' : c; break;
        }
    }
    return out;
}

std::string Seconds(int64_t ms) {
    // Keeps the sign out of the fraction: -5 would otherwise print as "0.-05". Normal values give
    // 1234 as "1.234" and 5 as "0.005".
    if (ms < 0) ms = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buf;
}

std::string IsoLocal(std::time_t t) {
    const std::tm tm = LocalTime(t);
    char buf[80];
    // tm counts years from 1900 and months from 0. The result is local time and carries no zone
    // offset.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string Hex(uint32_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(word));
    return buf;
}

// An empty name becomes "?", so ErrorWord 5 without a command reads "?, ErrorWord 0x00000005".
std::string CommandText(const std::string &name, uint32_t errorWord) {
    return (name.empty() ? std::string("?") : name) + ", ErrorWord " + Hex(errorWord);
}

// "05 Получить налоговый номер": sorts in run order, unique within a cycle.
std::string CaseName(int number) {
    // A number with no known step still gets a usable name: 7 gives "07 ?".
    const fpcore::CycleStep *step = fpcore::FindCycleStep(number);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d ", number);
    return prefix + (step ? Utf8(step->title) : std::string("?"));
}

// Any reason without a text of its own falls out of the switch to the general wording.
const char *SkipText(fpcore::SkipReason why) {
    switch (why) {
        case fpcore::SkipReason::NoFiscal: return "Пропущен: без фискальной части (--no-fiscal)";
        case fpcore::SkipReason::None: break;
    }
    return "Пропущен";
}
const char kNoCommandText[] = "Пропущен: шаг не посылает этой модели ни одной команды";

}  // namespace

// The port is converted to UTF-8 here, but the host name is stored as it comes and must already be
// UTF-8 for the XML to be valid.
JUnitReport::JUnitReport(bool noFiscal, Clock clock, std::string hostname, std::string port)
    : noFiscal_(noFiscal), clock_(std::move(clock)), hostname_(std::move(hostname)), port_(Utf8(port)) {}

// The case that events and text belong to, or null between steps. Use the pointer at once: adding
// a case or a suite can move the element it points to.
JUnitReport::Case *JUnitReport::Current() {
    return caseOpen_ && !suites_.empty() && !suites_.back().cases.empty() ? &suites_.back().cases.back() : nullptr;
}

std::string JUnitReport::SuiteName(const std::string &what) const {
    return port_.empty() ? what : port_ + ": " + what;
}

// Dots make the port a level of its own in the class name: cycle 1 on COM3 gives
// "KL4470M.COM3.cycle1", and without a port "KL4470M.cycle1".
std::string JUnitReport::ClassName(const std::string &what) const {
    return port_.empty() ? "KL4470M." + what : "KL4470M." + port_ + "." + what;
}

void JUnitReport::OpenCase(const fpcore::RunEvent &e) {
    // Ends a previous step that never reported its end. A step outside a cycle is then ignored, as
    // there is no suite to hold it.
    CloseCase(0);
    if (!suiteOpen_) return;
    Case c;
    c.name = CaseName(e.step);
    c.startMs = clock_.elapsedMs();
    suites_.back().cases.push_back(std::move(c));
    caseOpen_ = true;
}

void JUnitReport::CloseCase(int32_t failures) {
    // Fetched before caseOpen_ is cleared, because Current returns null once the flag is down.
    // That also makes a second close harmless: it finds no case and cannot overwrite the failure
    // count.
    Case *c = Current();
    caseOpen_ = false;
    if (!c) return;
    c->timeMs = clock_.elapsedMs() - c->startMs;
    c->failures = failures > 0 ? failures : 0;
    // An error set by PortLost outranks anything the step counted, so it is left alone.
    if (c->outcome == Outcome::Error) return;
    // A step that sent nothing and failed nothing is reported as skipped, not passed. With 5
    // commands sent, a count of 2 gives a failure and a count of 0 with no failure lines a pass,
    // even if a command failed on the way.
    if (c->sent == 0 && c->failures == 0 && c->failureLines.empty()) {
        c->outcome = Outcome::Skipped;
        c->skipReason = kNoCommandText;
    } else if (c->failures > 0 || !c->failureLines.empty()) {
        c->outcome = Outcome::Failure;
    }
}

void JUnitReport::CloseSuite() {
    // The case goes first, while its suite is still the last one. Later calls stop at suiteOpen_
    // and keep the recorded time.
    CloseCase(0);
    if (!suiteOpen_) return;
    suiteOpen_ = false;
    suites_.back().timeMs = clock_.elapsedMs() - suites_.back().startMs;
}

void JUnitReport::Event(const fpcore::RunEvent &e) {
    using K = fpcore::RunEventKind;
    // Taken before the switch, so it is the case open when the event arrived. Branches that add
    // suites or cases must not use it afterwards.
    Case *c = Current();
    switch (e.kind) {
        case K::CycleStarted: {
            CloseSuite();
            Suite s;
            const std::string number = std::to_string(e.cycle);
            s.name = SuiteName("Проход теста " + number);
            s.classname = ClassName("cycle" + number);
            s.timestamp = clock_.wall();
            s.startMs = clock_.elapsedMs();
            // Messages from before the first cycle have no case to go to, so they appear in the
            // first suite's error output.
            if (suites_.empty()) s.err = startMessages_;
            suites_.push_back(std::move(s));
            suiteOpen_ = true;
            break;
        }
        case K::StepStarted: OpenCase(e); break;
        case K::CommandSent:
            if (c) ++c->sent;
            break;
        case K::CommandFailed:
            if (c) {
                // Only a direct repeat is dropped: the same name and ErrorWord twice gives one
                // entry, while A, B, A gives three.
                Command cmd{Utf8(e.name), e.errorWord, Utf8(e.box)};
                // A retried command failing alike is named once.
                if (c->commands.empty() || c->commands.back().name != cmd.name ||
                    c->commands.back().errorWord != cmd.errorWord)
                    c->commands.push_back(std::move(cmd));
            }
            break;
        case K::FailureLogged:
            if (c) {
                c->failureLines.push_back(Utf8(e.text));
                // Marks the failure at once, so XML written while the step is still open shows it.
                // Only a pass is changed, which keeps an earlier error.
                if (c->outcome == Outcome::Pass) c->outcome = Outcome::Failure;
            }
            break;
        case K::StepSkipped:
            if (suiteOpen_) {
                // The skipped case is added complete and caseOpen_ stays false, so later text or a
                // StepEnded for it cannot change it.
                CloseCase(0);
                Case skipped;
                skipped.name = CaseName(e.step);
                skipped.startMs = clock_.elapsedMs();
                skipped.outcome = Outcome::Skipped;
                skipped.skipReason = SkipText(e.skip);
                suites_.back().cases.push_back(std::move(skipped));
            }
            break;
        case K::StepEnded: CloseCase(e.failures); break;
        case K::RunEnded: End(e.end, e.errorWord, e.name); break;
    }
}

// Lines go to the open case. Without one they are kept only until the first suite exists, for the
// error case End may build; later lines between steps are dropped.
void JUnitReport::LogLine(std::string_view line) {
    if (Case *c = Current())
        c->out.push_back(Utf8(line));
    else if (!suiteOpen_ && suites_.empty())
        startLines_.push_back(Utf8(line));
}

// Unlike log lines, messages are not dropped: without an open case they go to the start list, or
// to the last suite once there is one, even if it is closed.
void JUnitReport::Message(std::string_view text) {
    const std::string message = Utf8(text);
    if (Case *c = Current())
        c->messages.push_back(message);
    else if (suites_.empty())
        startMessages_.push_back(message);
    else
        suites_.back().err.push_back(message);
}

void JUnitReport::End(fpcore::RunEnd end, const fpcore::ConsoleWindow &w) {
    const RetData &last = w.State().LastResult;
    // CmdName may be null, and a string_view must not be built from a null pointer.
    End(end, last.ErrorWord, last.CmdName ? std::string_view(last.CmdName) : std::string_view());
}

void JUnitReport::End(fpcore::RunEnd end, uint32_t errorWord, std::string_view commandName) {
    CloseSuite();
    // The first call decides; a repeated end, through RunEnded or the window overload, only
    // reaches CloseSuite, which then has nothing open.
    if (ended_) return;
    ended_ = true;
    if (end != fpcore::RunEnd::Refused && end != fpcore::RunEnd::ApplicationEnded) return;
    // A suite added by NoPort or PortLost counts too, so one failed start is not reported twice.
    if (!suites_.empty()) return;
    // Nothing was tested: the printer was not fit, the settings were wrong
    // or a header line was refused. One errored case says why.
    Case &c = AddErrorSuite(SuiteName("Запуск теста"), ClassName("start"), "Проверка принтера и настроек",
                            startMessages_.empty() ? std::string("Тест не начат") : startMessages_.front());
    c.messages = startMessages_;
    c.out = startLines_;
    // With a zero ErrorWord no command is listed, and the error's type then becomes "start" in
    // AppendOutcome.
    if (errorWord != 0) c.commands.push_back(Command{Utf8(commandName), errorWord, {}});
}

// Adds a suite holding one finished error case without opening either, so later events do not
// attach to it. The returned reference lets the caller add details and is good until the next
// suite is added.
JUnitReport::Case &JUnitReport::AddErrorSuite(std::string suite, std::string classname, std::string caseName,
                                              std::string message) {
    Suite s;
    s.name = std::move(suite);
    s.classname = std::move(classname);
    s.timestamp = clock_.wall();
    s.startMs = clock_.elapsedMs();
    Case c;
    c.name = std::move(caseName);
    c.outcome = Outcome::Error;
    c.errorMessage = std::move(message);
    s.cases.push_back(std::move(c));
    suites_.push_back(std::move(s));
    return suites_.back().cases.back();
}

void JUnitReport::NoPort(std::string_view message) {
    Case &c = AddErrorSuite(SuiteName("Подключение"), ClassName("port"), "Подключение порта", Utf8(message));
    // Repeats the text as a message, so it shows in the error's body as well as in its attribute.
    c.messages.push_back(c.errorMessage);
}

void JUnitReport::PortLost(std::string_view why) {
    if (Case *c = Current()) {
        // Overrides whatever the step had so far, but keeps its failure lines and commands for the
        // details. The case stays open; its time is set when it is closed.
        c->outcome = Outcome::Error;
        c->errorMessage = Utf8(why);
        return;
    }
    // Once the run has ended, losing the port says nothing about the test and is left out.
    if (ended_) return;
    AddErrorSuite(SuiteName("Подключение"), ClassName("port"), "Порт", Utf8(why));
}

// Each case lands in at most one of the three counters, so passes are what remains: 5 tests with 1
// failure and 1 skipped means 3 passed.
JUnitReport::Totals JUnitReport::Count(const Suite &s) {
    Totals t;
    for (const Case &c : s.cases) {
        t.tests += 1;
        switch (c.outcome) {
            case Outcome::Skipped: t.skipped += 1; break;
            case Outcome::Error: t.errors += 1; break;
            case Outcome::Failure: t.failures += 1; break;
            case Outcome::Pass: break;
        }
    }
    t.ms = s.timeMs;
    return t;
}

// The id is shared by reference, so numbering runs on across reports: if the first has 2 suites,
// they take 0 and 1 and the next report starts at 2.
void JUnitReport::AppendSuites(std::string &x, int &id) const {
    for (const Suite &s : suites_) {
        AppendSuiteHead(x, s, id++);
        for (const Case &c : s.cases) AppendCase(x, s, c);
        if (!s.err.empty()) {
            std::string err;
            for (const std::string &m : s.err) err += m + "\n";
            x += "    <system-err>" + Escape(err, false) + "</system-err>\n";
        }
        x += "  </testsuite>\n";
    }
}

// The suite's opening tag with its totals, and its properties.
void JUnitReport::AppendSuiteHead(std::string &x, const Suite &s, int id) const {
    const Totals t = Count(s);
    x += "  <testsuite name=\"" + Escape(s.name, true) + "\" tests=\"" + std::to_string(t.tests) +
         "\" failures=\"" + std::to_string(t.failures) + "\" errors=\"" + std::to_string(t.errors) +
         "\" skipped=\"" + std::to_string(t.skipped) + "\" time=\"" + Seconds(s.timeMs) + "\" timestamp=\"" +
         IsoLocal(s.timestamp) + "\" hostname=\"" + Escape(hostname_, true) + "\" id=\"" + std::to_string(id) +
         "\" package=\"KL4470M\">\n";
    x += "    <properties>\n";
    if (!port_.empty()) x += "      <property name=\"port\" value=\"" + Escape(port_, true) + "\"/>\n";
    x += "      <property name=\"no-fiscal\" value=\"" + std::string(noFiscal_ ? "true" : "false") + "\"/>\n";
    x += "    </properties>\n";
}

void JUnitReport::AppendCase(std::string &x, const Suite &s, const Case &c) {
    x += "    <testcase name=\"" + Escape(c.name, true) + "\" classname=\"" + Escape(s.classname, true) +
         "\" time=\"" + Seconds(c.timeMs) + "\">\n";
    AppendOutcome(x, c);
    if (!c.out.empty()) {
        std::string out;
        for (const std::string &line : c.out) out += line + "\n";
        x += "      <system-out>" + Escape(out, false) + "</system-out>\n";
    }
    x += "    </testcase>\n";
}

// <skipped>, <error> or <failure>, whichever the case came to; nothing for a pass.
void JUnitReport::AppendOutcome(std::string &x, const Case &c) {
    // Gathered as raw text and escaped once on output; escaping the pieces here would turn "&"
    // into "&amp;amp;".
    std::string details;
    for (const std::string &line : c.failureLines) details += line + "\n";
    for (const std::string &m : c.messages) details += "Сообщение: " + m + "\n";
    for (const Command &cmd : c.commands) details += "Команда: " + CommandText(cmd.name, cmd.errorWord) + "\n";
    // The first command gives the type attribute, since it is where the trouble began; the rest
    // are listed in the details.
    const std::string firstCommand =
        c.commands.empty() ? std::string() : CommandText(c.commands.front().name, c.commands.front().errorWord);
    switch (c.outcome) {
    case Outcome::Pass: break;
    case Outcome::Skipped:
        x += "      <skipped message=\"" + Escape(c.skipReason, true) + "\"/>\n";
        break;
    case Outcome::Error:
        x += "      <error message=\"" + Escape(c.errorMessage, true) + "\" type=\"" +
             Escape(c.commands.empty() ? std::string("start") : firstCommand, true) + "\">" +
             Escape(details, false) + "</error>\n";
        break;
    case Outcome::Failure: {
        // Picks the most telling text at hand: the first failure line, then the first message,
        // then the box text of the first failed command, and last the bare error count.
        const std::string message = !c.failureLines.empty()  ? c.failureLines.front()
                                    : !c.messages.empty()    ? c.messages.front()
                                    : !c.commands.empty() && !c.commands.front().box.empty()
                                        ? c.commands.front().box
                                        : "Ошибок: " + std::to_string(c.failures);
        const std::string type = c.commands.empty() ? std::string("ErrorCount") : firstCommand;
        // A single error is already told by the message, so the count is added only from 2 up.
        if (c.failures > 1) details += "Ошибок: " + std::to_string(c.failures) + "\n";
        x += "      <failure message=\"" + Escape(message, true) + "\" type=\"" + Escape(type, true) + "\">" +
             Escape(details, false) + "</failure>\n";
        break;
    }
    }
}

std::string JUnitReport::Xml() const { return Xml({this}); }

std::string JUnitReport::Xml(const std::vector<const JUnitReport *> &reports) {
    Totals all;
    // Counted in a pass of its own, because the root tag with the totals comes before the suites.
    // The pointers must not be null.
    for (const JUnitReport *r : reports)
        for (const Suite &s : r->suites_) all += Count(s);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"fprun KL4470M\" tests=\"" + std::to_string(all.tests) + "\" failures=\"" +
         std::to_string(all.failures) + "\" errors=\"" + std::to_string(all.errors) + "\" skipped=\"" +
         std::to_string(all.skipped) + "\" time=\"" + Seconds(all.ms) + "\">\n";
    int id = 0;
    for (const JUnitReport *r : reports) r->AppendSuites(x, id);
    x += "</testsuites>\n";
    return x;
}

// Returns false on failure and only then writes *error, which must therefore point to a string.
bool WriteJUnitFile(const std::string &path, const std::string &xml, std::string *error) {
    // The log's writer: the same temporary file and rename. It ends lines in
    // CR LF, which XML reads as plain line ends.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < xml.size()) {
        size_t end = xml.find('\n', start);
        // Keeps a last line that has no line feed. "a\nb" and "a\nb\n" both give two lines, as the
        // loop stops once start reaches the end, and empty input gives none.
        if (end == std::string::npos) end = xml.size();
        lines.push_back(xml.substr(start, end - start));
        start = end + 1;
    }
    const fpcore::LogFileResult written = fpcore::WriteLogFile(path, lines);
    if (!written.ok()) *error = path + ": " + written.reason;
    return written.ok();
}

}  // namespace fprun
