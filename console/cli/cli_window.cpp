// SPDX-License-Identifier: MIT
#include "cli_window.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <thread>
#include <utility>

#include "date_time_line.h"
#include "platform/clock_locale.h"
#include "text_cp1251.h"

namespace fprun {

namespace {

// strftime in the C library's locale, converted to the log's Windows-1251
// when the locale speaks UTF-8 (date formats with month names, say).
std::string Format(const char *pattern, const std::tm &tm) {
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    std::string text(buf, n);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii && LocaleIsUtf8()) text = fpcore::utf8ToCp1251(text);
    return text;
}

// A Windows-1251 text on its way to an output.
std::string Shown(std::string_view cp1251, bool visible) {
    const std::string utf8 = fpcore::cp1251ToUtf8(cp1251);
    return visible ? VisibleControls(utf8) : utf8;
}

}  // namespace

std::string VisibleControls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(utf8[++i]));
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

CliWindow::CliWindow(RunSettings settings, std::ostream &out, std::ostream &err)
    : now([] { return std::time(nullptr); }),
      interrupts(InterruptCount),
      monotonic([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now().time_since_epoch());
      }),
      settings_(std::move(settings)),
      out_(out),
      err_(err) {}

void CliWindow::AppendLog(std::string_view line) {
    {
        std::unique_lock<std::mutex> lines(locks_->lines);
        lines_.emplace_back(line);
        locks_->out.lock();
    }
    out_ << Shown(line, visibleOut) << '\n' << std::flush;
    locks_->out.unlock();
    CheckPort();
}

const std::vector<std::string> &CliWindow::Freeze(std::string_view lastLine) {
    locks_->lines.lock();  // never released: the log stays as it is now
    if (!lastLine.empty()) {
        lines_.emplace_back(lastLine);
        // An output that does not drain (a reader that stopped reading) must
        // not keep the ending from happening.
        if (LockWithin(locks_->out, std::chrono::seconds(1))) {
            out_ << Shown(lastLine, visibleOut) << '\n' << std::flush;
            locks_->out.unlock();
        }
    }
    return lines_;
}

// What the Stop button does, for an interrupt that came since the last look.
void CliWindow::ProcessMessages() {
    const int count = interrupts();
    if (count == interruptsSeen_) return;
    interruptsSeen_ = count;
    SetStartEnabled(true);
    SetStopEnabled(false);
    State().StopRequested = true;
}

void CliWindow::WriteNote(std::string_view text, bool breakFirst) {
    if (breakFirst) err_ << '\n';
    err_ << text << std::flush;
}

void CliWindow::ShowMessage(std::string_view text) {
    err_ << Shown(text, visibleErr) << '\n' << std::flush;
    CheckPort();
}

std::string CliWindow::CycleText() { return fpcore::utf8ToCp1251(settings_.cycles); }
std::string CliWindow::PauseText() { return fpcore::utf8ToCp1251(settings_.pause); }

// Asleep until the pause ends or a second interrupt cuts it short; it wakes
// in between only to look at the port's health, every kHealthEvery. The
// slices follow a deadline and add no drift. (The driver's clock is not among
// the shared library's exports, so fprun keeps its own.)
void CliWindow::Sleep(uint32_t ms) {
    using namespace std::chrono;
    if (sleep) {
        CheckPort();
        sleep(ms);
        return;
    }
    const auto deadline = steady_clock::now() + milliseconds(ms);
    for (;;) {
        CheckPort();
        if (interrupts() >= 2) return;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds::zero()) return;
        SleepUnlessInterrupted(std::min<milliseconds>(left, duration_cast<milliseconds>(kHealthEvery)), 2);
    }
}

void CliWindow::CheckPort() {
    if (!checkPort) return;
    // The health check asks the system; once in a while is enough to end a
    // run on a lost line within seconds.
    const std::chrono::milliseconds now = monotonic();
    if (checkedAt_ && now - *checkedAt_ < kHealthEvery) return;
    checkedAt_ = now;
    checkPort();
}

std::tm CliWindow::LocalNow() const { return LocalTime(now()); }

// As both windows write it.
std::string CliWindow::DateTimeLine() { return fpcore::DateTimeLine(LocalNow()); }

std::string CliWindow::ClockDateText() { return Format("%d-%m-%y", LocalNow()); }
std::string CliWindow::ClockTimeText() { return Format("%H:%M", LocalNow()); }

int ExitCodeFor(fpcore::RunEnd end, int32_t failureTotal) {
    switch (end) {
        case fpcore::RunEnd::Completed: return failureTotal > 0 ? kExitFailures : kExitClean;
        case fpcore::RunEnd::Stopped: return kExitStopped;
        case fpcore::RunEnd::Aborted: return kExitAborted;
        case fpcore::RunEnd::Refused:
        case fpcore::RunEnd::ApplicationEnded: return kExitRefused;
    }
    return kExitRefused;
}

}  // namespace fprun
