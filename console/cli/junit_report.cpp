#include "junit_report.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cli_window.h"
#include "text/cp1251.h"
#include "log_file.h"
#include "text_cp1251.h"

#if !defined(_WIN32)
#  include <unistd.h>
#endif

namespace fprun {
namespace {

using fp::operator""_cp1251;

// The log lines the report keys on, as the run writes them.
const std::string kShortRule(30, '*');
const std::string kLongRule(35, '*');
const std::string kPassPrefix = "Номер прохода теста - "_cp1251;
const std::string kRunEnd = "Конец теста Vexano KL4470M"_cp1251;
const std::string kFailurePrefix = "Ошибка"_cp1251;

// The sub-tests of one cycle, in order, as their titles stand in the log.
const char *const kStepTitles[] = {
    "Установка времени",
    "Печать диагностической информации",
    "Получить диагностическую информацию",
    "Получить дату/время",
    "Получить налоговый номер",
    "X-отчет",
    "Нефискальный чек",
    "Тест индикаторов клиента - строка 2",
    "Тест индикаторов клиента - строка 1",
    "Z-отчет",
    "Служебный внос",
    "Служебный вынос",
    "Фискальный чек",
    "Чек возврата",
    "Отчет проданных товаров",
    "Z-отчет",
    "Тест таймера",
};
constexpr size_t kSteps = sizeof kStepTitles / sizeof kStepTitles[0];

std::string Utf8(std::string_view cp1251) { return fpcore::cp1251ToUtf8(cp1251); }

// Text for XML 1.0: markup characters escaped, control characters other
// than TAB, LF and CR (which XML cannot carry at all) shown as '?'.
std::string Escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        default: out += (u < 0x20 || u == 0x7F) ? '?' : c; break;
        }
    }
    return out;
}

std::string Seconds(int64_t ms) {
    if (ms < 0) ms = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buf;
}

std::string IsoLocal(std::time_t t) {
    const std::tm tm = LocalTime(t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string Hex(uint32_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(word));
    return buf;
}

std::string CommandText(const std::string &name, uint32_t errorWord) {
    return (name.empty() ? std::string("?") : name) + ", ErrorWord " + Hex(errorWord);
}

}  // namespace

JUnitReport::JUnitReport(bool noFiscal, Clock clock, std::string hostname)
    : noFiscal_(noFiscal), clock_(std::move(clock)), hostname_(std::move(hostname)) {}

std::string JUnitReport::LocalHostName() {
#if defined(_WIN32)
    const char *name = std::getenv("COMPUTERNAME");
    return name && *name ? name : "localhost";
#else
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    return buf;
#endif
}

JUnitReport::Case *JUnitReport::Current() {
    return caseOpen_ && !suites_.empty() && !suites_.back().cases.empty() ? &suites_.back().cases.back() : nullptr;
}

// A rise of RunErrorCount since the last look is a failed command; what
// LastResult holds then names it (the quiet display steps show no box).
void JUnitReport::Track(const fpcore::ConsoleWindow &w) {
    const int32_t now = w.State().RunErrorCount;
    if (now > lastErrors_) {
        if (Case *c = Current()) {
            const std::string name = w.State().LastResult.CmdName ? Utf8(w.State().LastResult.CmdName) : std::string();
            const uint32_t word = w.State().LastResult.ErrorWord;
            // Named already by its message box, or by the previous rise.
            if (c->commands.empty() || c->commands.back().name != name || c->commands.back().errorWord != word)
                c->commands.push_back(Command{name, word});
        }
    }
    lastErrors_ = now;
}

void JUnitReport::OpenCase(std::string title, const fpcore::ConsoleWindow &w) {
    CloseCase(w);
    Suite &suite = suites_.back();
    // Titles missing between the last one and this are the steps the
    // no-fiscal option leaves out.
    size_t at = nextStep_;
    while (at < kSteps && kStepTitles[at] != title) ++at;
    if (at < kSteps) {
        for (size_t k = nextStep_; k < at; ++k) {
            Case skipped;
            skipped.name = kStepTitles[k];
            skipped.startMs = clock_.elapsedMs();
            skipped.skipped = true;
            skipped.skipReason = noFiscal_ ? "Пропущен: без фискальной части (--no-fiscal)" : "Пропущен";
            suite.cases.push_back(std::move(skipped));
        }
        nextStep_ = at + 1;
    }
    Case c;
    c.name = std::move(title);
    c.startMs = clock_.elapsedMs();
    c.errorsAtStart = w.State().RunErrorCount;
    suite.cases.push_back(std::move(c));
    caseOpen_ = true;
}

void JUnitReport::CloseCase(const fpcore::ConsoleWindow &w) {
    Track(w);
    Case *c = Current();
    caseOpen_ = false;
    if (!c) return;
    c->timeMs = clock_.elapsedMs() - c->startMs;
    c->failures = w.State().RunErrorCount - c->errorsAtStart;
    if (c->failures < 0) c->failures = 0;  // RunErrorCount was reset under it
}

void JUnitReport::CloseSuite(const fpcore::ConsoleWindow &w) {
    CloseCase(w);
    if (!suiteOpen_) return;
    suiteOpen_ = false;
    suites_.back().timeMs = clock_.elapsedMs() - suites_.back().startMs;
}

void JUnitReport::LogLine(std::string_view line, const fpcore::ConsoleWindow &w) {
    Track(w);
    const bool wasAfterRule = afterShortRule_;
    afterShortRule_ = line == kShortRule;

    if (line.substr(0, kPassPrefix.size()) == kPassPrefix) {
        CloseSuite(w);
        Suite s;
        const std::string number(line.substr(kPassPrefix.size()));
        s.name = "Проход теста " + number;
        s.classname = "KL4470M.cycle" + number;
        s.timestamp = clock_.wall();
        s.startMs = clock_.elapsedMs();
        if (suites_.empty()) s.err = startMessages_;
        suites_.push_back(std::move(s));
        suiteOpen_ = true;
        nextStep_ = 0;
        return;
    }
    if (line == kRunEnd) {
        CloseSuite(w);
        return;
    }
    if (suiteOpen_ && wasAfterRule) {
        OpenCase(Utf8(line), w);
        return;
    }
    if (Case *c = Current()) {
        if (afterShortRule_ || line == kLongRule) return;  // the rules frame the next title or cycle
        c->out.push_back(Utf8(line));
        if (line.substr(0, kFailurePrefix.size()) == kFailurePrefix) c->failureLines.push_back(Utf8(line));
    } else if (!suiteOpen_ && suites_.empty()) {
        startLines_.push_back(Utf8(line));
    }
}

void JUnitReport::Message(std::string_view text, const fpcore::ConsoleWindow &w) {
    Track(w);
    const std::string message = Utf8(text);
    if (Case *c = Current()) {
        c->messages.push_back(message);
        // The handler copied the failed command's record before the box.
        const std::string name = w.State().LastResult.CmdName ? Utf8(w.State().LastResult.CmdName) : std::string();
        if (w.State().LastResult.ErrorWord != 0) c->commands.push_back(Command{name, w.State().LastResult.ErrorWord});
    } else if (suites_.empty()) {
        startMessages_.push_back(message);
    } else {
        suites_.back().err.push_back(message);
    }
}

void JUnitReport::Checkpoint(const fpcore::ConsoleWindow &w) { Track(w); }

void JUnitReport::End(fpcore::RunEnd end, const fpcore::ConsoleWindow &w) {
    CloseSuite(w);
    if (end != fpcore::RunEnd::Refused && end != fpcore::RunEnd::ApplicationEnded) return;
    if (!suites_.empty()) return;
    // Nothing was tested: the printer was not fit, the settings were wrong
    // or a header line was refused. One errored case says why.
    Case &c = AddErrorSuite("Запуск теста", "KL4470M.start", "Проверка принтера и настроек",
                            startMessages_.empty() ? std::string("Тест не начат") : startMessages_.front());
    c.messages = startMessages_;
    c.out = startLines_;
    if (w.State().LastResult.ErrorWord != 0) {
        const std::string name = w.State().LastResult.CmdName ? Utf8(w.State().LastResult.CmdName) : std::string();
        c.commands.push_back(Command{name, w.State().LastResult.ErrorWord});
    }
}

JUnitReport::Case &JUnitReport::AddErrorSuite(std::string suite, std::string classname, std::string caseName,
                                              std::string message) {
    Suite s;
    s.name = std::move(suite);
    s.classname = std::move(classname);
    s.timestamp = clock_.wall();
    s.startMs = clock_.elapsedMs();
    Case c;
    c.name = std::move(caseName);
    c.error = true;
    c.errorMessage = std::move(message);
    s.cases.push_back(std::move(c));
    suites_.push_back(std::move(s));
    return suites_.back().cases.back();
}

void JUnitReport::NoPort(std::string_view message) {
    Case &c = AddErrorSuite("Подключение", "KL4470M.port", "Подключение порта", Utf8(message));
    c.messages.push_back(c.errorMessage);
}

std::string JUnitReport::Xml() const {
    struct Totals {
        int tests = 0, failures = 0, errors = 0, skipped = 0;
        int64_t ms = 0;
    };
    auto count = [](const Suite &s) {
        Totals t;
        for (const Case &c : s.cases) {
            t.tests += 1;
            if (c.skipped) t.skipped += 1;
            else if (c.error) t.errors += 1;
            else if (c.failures > 0 || !c.failureLines.empty()) t.failures += 1;
        }
        t.ms = s.timeMs;
        return t;
    };
    Totals all;
    for (const Suite &s : suites_) {
        const Totals t = count(s);
        all.tests += t.tests;
        all.failures += t.failures;
        all.errors += t.errors;
        all.skipped += t.skipped;
        all.ms += t.ms;
    }

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"fprun KL4470M\" tests=\"" + std::to_string(all.tests) + "\" failures=\"" +
         std::to_string(all.failures) + "\" errors=\"" + std::to_string(all.errors) + "\" skipped=\"" +
         std::to_string(all.skipped) + "\" time=\"" + Seconds(all.ms) + "\">\n";
    int id = 0;
    for (const Suite &s : suites_) {
        const Totals t = count(s);
        x += "  <testsuite name=\"" + Escape(s.name, true) + "\" tests=\"" + std::to_string(t.tests) +
             "\" failures=\"" + std::to_string(t.failures) + "\" errors=\"" + std::to_string(t.errors) +
             "\" skipped=\"" + std::to_string(t.skipped) + "\" time=\"" + Seconds(s.timeMs) + "\" timestamp=\"" +
             IsoLocal(s.timestamp) + "\" hostname=\"" + Escape(hostname_, true) + "\" id=\"" +
             std::to_string(id++) + "\" package=\"KL4470M\">\n";
        x += "    <properties>\n";
        x += "      <property name=\"no-fiscal\" value=\"" + std::string(noFiscal_ ? "true" : "false") + "\"/>\n";
        x += "    </properties>\n";
        for (const Case &c : s.cases) {
            x += "    <testcase name=\"" + Escape(c.name, true) + "\" classname=\"" + Escape(s.classname, true) +
                 "\" time=\"" + Seconds(c.timeMs) + "\">\n";
            std::string details;
            for (const std::string &line : c.failureLines) details += line + "\n";
            for (const std::string &m : c.messages) details += "Сообщение: " + m + "\n";
            for (const Command &cmd : c.commands) details += "Команда: " + CommandText(cmd.name, cmd.errorWord) + "\n";
            if (c.skipped) {
                x += "      <skipped message=\"" + Escape(c.skipReason, true) + "\"/>\n";
            } else if (c.error) {
                x += "      <error message=\"" + Escape(c.errorMessage, true) + "\" type=\"" +
                     Escape(c.commands.empty() ? std::string("start") : CommandText(c.commands.front().name,
                                                                                    c.commands.front().errorWord),
                            true) +
                     "\">" + Escape(details, false) + "</error>\n";
            } else if (c.failures > 0 || !c.failureLines.empty()) {
                std::string message = !c.failureLines.empty() ? c.failureLines.front()
                                      : !c.messages.empty()   ? c.messages.front()
                                                              : "Ошибок: " + std::to_string(c.failures);
                const std::string type = c.commands.empty() ? std::string("ErrorCount")
                                                            : CommandText(c.commands.front().name,
                                                                          c.commands.front().errorWord);
                if (c.failures > 1) details += "Ошибок: " + std::to_string(c.failures) + "\n";
                x += "      <failure message=\"" + Escape(message, true) + "\" type=\"" + Escape(type, true) + "\">" +
                     Escape(details, false) + "</failure>\n";
            }
            if (!c.out.empty()) {
                std::string out;
                for (const std::string &line : c.out) out += line + "\n";
                x += "      <system-out>" + Escape(out, false) + "</system-out>\n";
            }
            x += "    </testcase>\n";
        }
        if (!s.err.empty()) {
            std::string err;
            for (const std::string &m : s.err) err += m + "\n";
            x += "    <system-err>" + Escape(err, false) + "</system-err>\n";
        }
        x += "  </testsuite>\n";
    }
    x += "</testsuites>\n";
    return x;
}

bool WriteJUnitFile(const std::string &path, const std::string &xml, std::string *error) {
    // The log's writer: the same temporary file and rename. It ends lines in
    // CR LF, which XML reads as plain line ends.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < xml.size()) {
        size_t end = xml.find('\n', start);
        if (end == std::string::npos) end = xml.size();
        lines.push_back(xml.substr(start, end - start));
        start = end + 1;
    }
    const fpcore::LogFileResult written = fpcore::WriteLogFile(path, lines);
    if (!written.ok()) *error = path + ": " + written.reason;
    return written.ok();
}

}  // namespace fprun
