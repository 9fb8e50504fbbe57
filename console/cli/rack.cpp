// SPDX-License-Identifier: MIT
#include "rack.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "clock/monotonic.h"
#include "cli_window.h"
#include "junit_report.h"
#include "log_file.h"
#include "port_name.h"
#include "run_session.h"
#include "ports/com_name.h"
#include "run_ending.h"
#include "text/cp1251.h"
#include "text_cp1251.h"
#include "win_console.h"

namespace fprun {

namespace {

using Clock = std::chrono::steady_clock;

// The run's lines, boxes and step titles come in CP1251, and so do the texts the reports take.
// Screens and notes are UTF-8, so text is converted where it passes from one side to the other.
std::string Utf8(std::string_view cp1251) { return fpcore::cp1251ToUtf8(cp1251); }

std::string Shown(const std::string &utf8, bool visible) { return visible ? VisibleControls(utf8) : utf8; }

// The characters of UTF-8 <text>.
size_t Characters(const std::string &text) {
    size_t chars = 0;
    // Continuation bytes (10xxxxxx) are not counted: "Тест" is 8 bytes and gives 4.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars;
}

// <text> (UTF-8) padded with blanks to <width> characters.
std::string Pad(const std::string &text, size_t width) {
    const size_t chars = Characters(text);
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

// <text> (UTF-8) cut to at most <chars> characters.
std::string Cut(const std::string &text, size_t chars) {
    size_t seen = 0;
    // Only a byte that starts a character moves seen, so the cut falls between characters. "Тест"
    // with chars 2 is cut at i = 4, where seen has reached 2, and "Те" is left.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == chars) return text.substr(0, i);
    return text;
}

std::string StepText(int number) {
    const fpcore::CycleStep *step = fpcore::FindCycleStep(number);
    // A number without a step gives an empty text, so a line drawn before the first StepStarted
    // can simply lack a title.
    if (!step) return "";
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d ", number);
    return prefix + Utf8(step->title);
}

std::string Elapsed(Clock::duration d) {
    // Whole seconds, rounded down, and minutes are not folded into hours: 3725 s reads 62:05.
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

const char *ExitText(int code) {
    switch (code) {
        case kExitClean: return "completed, no failures";
        case kExitFailures: return "completed with failures";
        case kExitStopped: return "stopped";
        case kExitAborted: return "aborted";
        case kExitRefused: return "refused";
        case kExitNoPort: return "the port could not be opened";
        case kExitLogFile: return "the log could not be written";
        case kExitPortLost: return "the port went away";
        default: return "ended";
    }
}

}  // namespace

// ---- One printer's progress line ----------------------------------------

bool ProgressLine::BeforeOutput() {
    if (!drawn_) return false;
    // Without escapes the old text is covered by as many blanks as it had characters, counted from
    // last_, which holds the line as it was shown, not its uncut text.
    if (erase_ == Erase::Escape) out_ << "\r\x1b[K";
    else out_ << '\r' << std::string(Characters(last_), ' ') << '\r';
    out_ << std::flush;
    // With drawn_ off, the next Draw writes the line even if its text equals last_.
    drawn_ = false;
    return true;
}

// Erases before it sets finished_. From then on Draw returns at once, so a late LogLine or
// AfterOutput cannot bring the line back.
void ProgressLine::Finish() {
    BeforeOutput();
    finished_ = true;
}

void ProgressLine::Event(const fpcore::RunEvent &e) {
    using K = fpcore::RunEventKind;
    if (e.kind == K::CycleStarted) cycle_ = e.cycle;
    if (e.kind == K::StepStarted) step_ = e.step;
    if (e.kind == K::CommandFailed) ++failures_;
    // Returns before Draw, which would otherwise put the line back under the ending's words.
    if (e.kind == K::RunEnded) {
        Finish();
        return;
    }
    Draw();
}

void ProgressLine::Draw() {
    // cycle_ stays 0 until the first CycleStarted, so what is written before the cycles begin gets
    // no progress line.
    if (cycle_ == 0 || finished_) return;
    const std::string text = "[cycle " + std::to_string(cycle_) + "/" + std::to_string(cycles_) + "  " +
                             StepText(step_) + "  failures " + std::to_string(failures_) + "]";
    if (drawn_ && text == last_) return;
    if (erase_ == Erase::Escape) {
        out_ << "\r\x1b[K" << text << std::flush;
        last_ = text;
    } else {
        // An 80-column console gets at most 79 characters. A width of 0 or 1 leaves the text
        // uncut.
        const std::string shown = width_ > 1 ? Cut(text, width_ - 1) : text;
        // Blanks over what a longer line before it left.
        out_ << '\r' << (drawn_ ? Pad(shown, Characters(last_)) : shown) << std::flush;
        last_ = shown;
    }
    drawn_ = true;
}

// ---- Ports and files -----------------------------------------------------

std::vector<std::string> ExpandPortRange(const std::string &text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return {};
    // The range's end may leave out "COM": COM1-8.
    const std::string end = text.substr(dash + 1);
    const int first = fp::ports::comOptionNumber(text.substr(0, dash));
    // An end that begins with a digit gets the prefix, so "COM1-8" is read as COM1 and COM8. An
    // empty end counts as 0.
    const int last = end.empty() ? 0 : fp::ports::comOptionNumber(std::isdigit(static_cast<unsigned char>(end[0])) ? "COM" + end : end);
    // A missing or unreadable end is 0 and fails last < first together with a range that runs
    // backwards. COM4-COM4 passes and gives one port.
    if (first == 0 || last < first) return {};
    std::vector<std::string> ports;
    for (int n = first; n <= last; ++n) ports.push_back("COM" + std::to_string(n));
    return ports;
}

namespace {

// Windows opens the device, not a file, for these names, whatever follows
// the first dot: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, any case.
bool WindowsDeviceName(std::string stem) {
    for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // The size test keeps COM10 out: only a single digit after COM or LPT makes a reserved name.
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' &&
           stem[3] <= '9';
}

}  // namespace

std::string LogFileName(const std::string &port, bool forWindows) {
    std::string name;
    for (char c : port) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
    }
    // Leading '_' and '.' go: "/dev/ttyUSB0" has become "_dev_ttyUSB0" and now starts at "dev". A
    // name made of nothing else, such as "..", becomes "port".
    const size_t start = name.find_first_not_of("_.");
    name = start == std::string::npos ? "port" : name.substr(start);
    // Without a dot find gives npos, which min turns into the full length, so the '_' lands at the
    // end. "NUL.x" becomes "NUL_.x" and then "NUL_.x.log".
    const size_t stemEnd = std::min(name.find('.'), name.size());
    if (forWindows && WindowsDeviceName(name.substr(0, stemEnd))) name.insert(stemEnd, "_");
    return name + ".log";
}

bool EndsAsFolder(const std::string &path, bool forWindows) {
    return !path.empty() && (path.back() == '/' || (forWindows && path.back() == '\\'));
}

// Escapes are tried first, then a console's column count. Zero columns means no line at all, so
// the caller must be ready for null.
std::unique_ptr<RunObserver> MakeProgressLine(std::ostream &out, int64_t cycles) {
    if (OutputIsTerminal()) return std::make_unique<ProgressLine>(out, cycles);
    if (const int columns = ConsoleColumns(1))
        return std::make_unique<ProgressLine>(out, cycles, ProgressLine::Erase::Blanks, static_cast<size_t>(columns));
    return nullptr;
}

// ---- The rack --------------------------------------------------------------

namespace {

using fp::operator""_cp1251;

class Rack;

// A printer's window: the host of its session. What the run writes goes
// to the rack as it happens; once the printer is cut off (its port gone)
// nothing more does, and its waits end, so that the run stops at its next
// stop check with its log as it stood.
class PrinterWindow : public CliWindow {
public:
    PrinterWindow(Rack &rack, size_t index, const RunSettings &settings, std::ostream &quiet);
    void AppendLog(std::string_view line) override;
    void ShowMessage(std::string_view text) override;
    void OnRunEvent(const fpcore::RunEvent &event) override;
    void Cut() { cut_ = true; }

private:
    static constexpr int kCutLevel = 1 << 20;  // above any stop level: every wait ends
    Rack &rack_;
    const size_t index_;
    // Set once and not cleared. Atomic, as it is read without the rack's mutex.
    std::atomic<bool> cut_{false};
};

// Run fills in the port, its shown name, the window and the report before the threads start. The
// progress and result fields below them change under the rack's mutex.
struct Printer {
    std::string port;     // as given
    std::string shown;    // the port as screens and reports name it (UTF-8)
    std::unique_ptr<PrinterWindow> window;
    std::unique_ptr<JUnitReport> report;
    std::thread thread;
    int64_t cycle = 0;
    int step = 0;
    int64_t failures = 0;
    bool opened = false;  // its port opened: its context is in use on its thread
    bool lost = false;    // its port went away
    bool done = false;
    int exitCode = -1;
    Clock::time_point finished;
};

// Run starts one thread per printer, then draws and waits. The printers' threads come in through
// Line, Message and Event, the signal watcher through StopLevel, and they meet at mutex_. That
// mutex does not nest: Note and WriteReport expect it held, while SaveLog, Finish and CheckPort
// lock it themselves and must be called without it.
class Rack {
public:
    Rack(const RackOptions &options, std::ostream &out, std::ostream &err, bool live)
        : options_(options), out_(out), err_(err), live_(live), started_(Clock::now()) {}
    // Destroying a thread that is still joinable would terminate the program. After a full Run
    // they are joined already and this does nothing.
    ~Rack() {
        for (Printer &p : printers_)
            if (p.thread.joinable()) p.thread.join();
    }

    int Run();

    // From the printers' threads, as their runs go.
    void Line(size_t i, std::string_view line);
    void Message(size_t i, std::string_view text);
    void Event(size_t i, const fpcore::RunEvent &event);

private:
    void RunPrinter(size_t i);
    int NotOpened(size_t i);
    void CheckPort(size_t i);
    bool SaveLog(const Printer &p);
    void Finish(size_t i, int code);
    void StopLevel(int level);
    [[noreturn]] void EndAtOnce();
    bool WriteReport();
    void Note(const Printer &p, const std::string &text);
    void DrawTable();
    std::string Row(const Printer &p) const;
    bool AllDone() const {
        return std::all_of(printers_.begin(), printers_.end(), [](const Printer &p) { return p.done; });
    }

    // The options and both streams are held by reference and must outlive the rack and its
    // threads.
    const RackOptions &options_;
    std::ostream &out_;
    std::ostream &err_;
    const bool live_;
    const Clock::time_point started_;
    // A stream without a buffer drops what is written to it. The windows get it as their output,
    // so that printing is left to the rack, which adds the port's name and keeps the lines of
    // different printers apart.
    std::ostream quiet_{nullptr};
    // Sized once in Run before the threads start. It must not grow after that, as each thread
    // keeps a reference to its element.
    std::vector<Printer> printers_;
    // Everything the printers share: their rows, their reports, the output.
    std::timed_mutex mutex_;
    // The _any kind is needed because a plain condition_variable waits only on a std::mutex, and
    // EndAtOnce needs a mutex it can try for a limited time.
    std::condition_variable_any changed_;
    bool tableDrawn_ = false;
    std::vector<std::string> drawnRows_;
    int levelSaid_ = 0;
};

PrinterWindow::PrinterWindow(Rack &rack, size_t index, const RunSettings &settings, std::ostream &quiet)
    : CliWindow(settings, quiet, quiet), rack_(rack), index_(index) {
    // Once cut off, the window reports a level above whatever a wait compares it with. Until then
    // it passes on the count the whole process shares, so one Ctrl-C is seen by every printer.
    interrupts = [this] { return cut_ ? kCutLevel : InterruptCount(); };
}

void PrinterWindow::AppendLog(std::string_view line) {
    if (cut_) return;
    // The window keeps the line for the log file that SaveLog writes, and the rack takes it for
    // the report and the screen. After Cut neither gets it, so both end at the same line.
    CliWindow::AppendLog(line);
    rack_.Line(index_, line);
}

void PrinterWindow::ShowMessage(std::string_view text) {
    if (cut_) return;
    rack_.Message(index_, text);
    CliWindow::ShowMessage(text);
}

void PrinterWindow::OnRunEvent(const fpcore::RunEvent &event) {
    if (!cut_) rack_.Event(index_, event);
}

void Rack::Line(size_t i, std::string_view line) {
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Printer &p = printers_[i];
    p.report->LogLine(line);
    // With the live table on, log lines are not printed. They still reach the report and the log
    // file.
    if (!live_) out_ << Shown(p.shown + ": " + Utf8(line), options_.visibleOut) << '\n' << std::flush;
}

void Rack::Message(size_t i, std::string_view text) {
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Printer &p = printers_[i];
    p.report->Message(text);
    Note(p, Utf8(text));
}

void Rack::Event(size_t i, const fpcore::RunEvent &e) {
    using K = fpcore::RunEventKind;
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Printer &p = printers_[i];
    p.report->Event(e);
    // Only the three events that change a row wake Run for a new drawing. Without a table there is
    // nothing to draw, and the report has the event already.
    bool moved = true;
    if (e.kind == K::CycleStarted) p.cycle = e.cycle;
    else if (e.kind == K::StepStarted) p.step = e.step;
    else if (e.kind == K::CommandFailed) ++p.failures;
    else moved = false;
    if (moved && live_) changed_.notify_one();
}

// A box or a note: above the table on a terminal, else a prefixed line.
// Called with the mutex held.
void Rack::Note(const Printer &p, const std::string &text) {
    if (live_ && tableDrawn_) {
        // The cursor stands just under the table, so going up one line per printer reaches its
        // first row, and ESC [ J clears from there down. The note takes that place, and with
        // tableDrawn_ off the next DrawTable writes its rows below without moving up.
        out_ << "\x1b[" << printers_.size() << "A\r\x1b[J";
        tableDrawn_ = false;
    }
    (live_ ? out_ : err_) << Shown(p.shown + ": " + text, live_ ? options_.visibleOut : options_.visibleErr) << '\n'
                          << std::flush;
    if (live_) changed_.notify_one();
}

// The driver reports a vanished line as one time-out after another; the
// printer's run is cut off there, as a lone run ends there.
void Rack::CheckPort(size_t i) {
    char why[256];
    // Asked before the mutex is taken, so the usual answer, that the port is still there, does not
    // hold up the other printers.
    if (!PortGone(why, sizeof why)) return;
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Printer &p = printers_[i];
    // The check may run again before the run has stopped. The loss is reported and noted once.
    if (p.lost) return;
    p.lost = true;
    // From here the window passes nothing on. The report and the note below are reached directly,
    // not through the window, and so still get their texts.
    p.window->Cut();
    p.report->PortLost("Порт потерян: "_cp1251 + fpcore::utf8ToCp1251(p.shown + ": " + why));
    Note(p, std::string("the port is gone: ") + why);
}

// The body of a printer's thread. Each return comes after Finish: without it AllDone would stay
// false and Run would wait for ever.
void Rack::RunPrinter(size_t i) {
    Printer &p = printers_[i];
    PrinterWindow &w = *p.window;
    fpcore::RunSession &session = w.Session();
    if (!session.OwnContext()) {
        {
            // The lock ends with this block because Finish takes the same mutex.
            std::lock_guard<std::timed_mutex> hold(mutex_);
            Note(p, "no driver context for its run (out of memory)");
            p.report->NoPort("Невозможно запустить проверку"_cp1251);
        }
        Finish(i, kExitRefused);
        return;
    }
    if (options_.onPrinterThread) options_.onPrinterThread(w);
    int code = kExitRefused;
    {
        // The driver calls below name no session, so they have to be made while this one is
        // current on the thread. NotOpened reads the open error inside this scope too.
        const fpcore::SessionScope current(session);
        // A trace that cannot be opened costs only a note, and the check goes on without it.
        if (!options_.tracePath.empty() && !FPSetTraceFile(options_.tracePath.c_str())) {
            std::lock_guard<std::timed_mutex> hold(mutex_);
            Note(p, "the trace " + options_.tracePath + " cannot be written; running without it");
        }
        if (OpenFPport(p.port.c_str(), options_.baud) == -1) {
            code = NotOpened(i);
            SaveLog(p);  // an earlier run's log does not stay behind as this one's
            Finish(i, code);
            return;
        }
        if (options_.fast) SetFastEnd(1);
        {
            std::lock_guard<std::timed_mutex> hold(mutex_);
            // Set under the mutex, as StopLevel reads it on the watcher's thread to decide whether
            // this context is to be cancelled.
            p.opened = true;
        }
        w.checkPort = [this, i] { CheckPort(i); };
        int32_t failures = 0;
        const fpcore::RunEnd end = fpcore::RunPrinterCheck(w, &failures);
        // Taken away before the port is closed, so that no check for a lost port is made on one
        // closed on purpose.
        w.checkPort = nullptr;
        CloseFPport();
        std::lock_guard<std::timed_mutex> hold(mutex_);
        // A run cut off counts as stopped, as a lone run ended from outside.
        if (p.lost) {
            code = kExitPortLost;
            p.report->End(fpcore::RunEnd::Stopped);
        } else {
            code = ExitCodeFor(end, failures);
            p.report->End(end, w);
        }
        // Cleared while the mutex is still held, so a stop level that comes later does not cancel
        // a context whose run is over.
        p.opened = false;
    }
    // Outside the block above, as SaveLog may lock the mutex for its note. A log that cannot be
    // written replaces the run's own code, even that of a lost port.
    if (!SaveLog(p)) code = kExitLogFile;
    Finish(i, code);
}

int Rack::NotOpened(size_t i) {
    const int cause = GetOpenError();
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Printer &p = printers_[i];
    // A malformed address is the caller's mistake and ends with the usage code. The other causes
    // count as a port that could not be opened.
    if (cause == FP_OPEN_BAD_ADDRESS) {
        Note(p, "malformed network address (socket://HOST:PORT or rfc2217://HOST:PORT)");
        p.report->NoPort("Невозможно подключить порт"_cp1251);
        return kExitUsage;
    }
    p.report->Message("Невозможно подключить порт"_cp1251);
    Note(p, Utf8("Невозможно подключить порт"_cp1251));
    Note(p, std::string("cannot open it: ") + OpenErrorText(cause));
    p.report->NoPort("Невозможно подключить порт"_cp1251);
    return kExitNoPort;
}

// The log of a run that ran, byte for byte what a lone run saves.
bool Rack::SaveLog(const Printer &p) {
    // No folder means no log was asked for, which counts as success and leaves the exit code
    // alone.
    if (options_.logDir.empty()) return true;
    const std::string path = (std::filesystem::path(options_.logDir) / LogFileName(p.port)).string();
    // Written without the mutex, so that a slow disk does not stop the other printers' output.
    // Only the note about a failure takes it.
    const fpcore::LogFileResult written = fpcore::WriteLogFile(path, p.window->lines());
    if (written.ok()) return true;
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Note(p, "cannot write the log: " + path + ": " + written.reason);
    return false;
}

void Rack::Finish(size_t i, int code) {
    std::lock_guard<std::timed_mutex> hold(mutex_);
    Printer &p = printers_[i];
    p.exitCode = code;
    p.done = true;
    // Stops the elapsed time in this printer's row while the others go on.
    p.finished = Clock::now();
    if (!live_) err_ << p.shown << ": exit " << code << " (" << ExitText(code) << ")\n" << std::flush;
    changed_.notify_one();
}

// On the signal watcher's thread: each level to every printer still
// running (their windows read level 1 themselves, at their stop checks).
void Rack::StopLevel(int level) {
    // Before the lock, because EndAtOnce tries for the mutex itself and does not return.
    if (level >= 3) EndAtOnce();
    std::lock_guard<std::timed_mutex> hold(mutex_);
    if (level >= 2)
        for (Printer &p : printers_)
            if (p.opened && !p.done) {
                FPCancelContext(p.window->Session().Context());
            }
    // SIGTERM takes the level from 0 straight to 2, and then both notes are printed. With the live
    // table neither is.
    if (levelSaid_ < 1 && !live_) err_ << "fprun: stopping every printer at its next stop check\n" << std::flush;
    if (levelSaid_ < 2 && level >= 2 && !live_) err_ << "fprun: cutting every printer's wait short\n" << std::flush;
    levelSaid_ = level;
}

// The third Ctrl-C: every log and the report as they stand, and the end,
// whatever the printers' threads are doing (one may be stuck in the system).
void Rack::EndAtOnce() {
    // A printer's thread may hold the mutex and be stuck, so the wait ends after two seconds.
    // Without the lock the logs are still written, but the reports, which other threads may be
    // changing, are left alone and no report file is made.
    const bool held = LockWithin(mutex_, std::chrono::seconds(2));
    int worst = kExitStopped;
    for (Printer &p : printers_) {
        if (p.done) {
            // This printer has finished: its log was dealt with on its own thread, and its code
            // only takes part in the worst.
            worst = std::max(worst, p.exitCode);
            continue;
        }
        if (!p.opened) continue;
        // Ends the log with the same last line a lone run gets when it quits at level 3.
        const std::vector<std::string> &lines = p.window->Freeze("Тест остановлен"_cp1251);
        if (!live_) out_ << p.shown << ": " << Utf8("Тест остановлен"_cp1251) << '\n';
        if (held) {
            p.report->PortLost("fprun ended before the run did (Ctrl-C three times)");
            p.report->End(fpcore::RunEnd::Stopped);
        }
        if (!options_.logDir.empty()) {
            const std::string path = (std::filesystem::path(options_.logDir) / LogFileName(p.port)).string();
            if (!fpcore::WriteLogFile(path, lines).ok()) worst = std::max(worst, static_cast<int>(kExitLogFile));
        }
        if (!live_) err_ << p.shown << ": exit " << kExitStopped << " (" << ExitText(kExitStopped) << ")\n";
    }
    err_ << "fprun: quitting at once\n";
    if (held && !options_.junitPath.empty() && !WriteReport()) worst = std::max(worst, static_cast<int>(kExitLogFile));
    out_ << std::flush;
    err_ << std::flush;
    // Ends the process without destructors, so ~Rack does not wait to join a stuck thread. Nothing
    // is flushed on this way out either, hence the two flushes above.
    std::_Exit(worst);
}

std::string Rack::Row(const Printer &p) const {
    const std::string elapsed = Elapsed((p.done ? p.finished : Clock::now()) - started_);
    // "/dev/ttyUSB0" has 12 characters and gets two blanks and the space. A longer name is not cut
    // and pushes its row to the right.
    std::string row = Pad(p.shown, 14) + " ";
    if (p.done)
        return row + Pad("done: " + std::string(ExitText(p.exitCode)) + " (exit " + std::to_string(p.exitCode) + ")",
                         52) +
               " failures " + std::to_string(p.failures) + "  " + elapsed;
    // Shown until the first CycleStarted, so it also covers the opening of the port.
    if (p.cycle == 0) return row + Pad("starting", 52) + " failures 0  " + elapsed;
    return row + "cycle " + std::to_string(p.cycle) + "/" + std::to_string(options_.cycles) + "  " +
           Pad(StepText(p.step), 40) + " failures " + std::to_string(p.failures) + "  " + elapsed;
}

// Drawn again only when a line changed (the time moves once a second).
void Rack::DrawTable() {
    std::vector<std::string> rows;
    for (const Printer &p : printers_) rows.push_back(Row(p));
    if (tableDrawn_ && rows == drawnRows_) return;
    // Relies on each row having ended in a newline and taken one line of the screen: one step up
    // per printer then leads to the first row.
    if (tableDrawn_) out_ << "\x1b[" << printers_.size() << "A";
    for (const std::string &row : rows) out_ << "\r\x1b[K" << row << '\n';
    out_ << std::flush;
    tableDrawn_ = true;
    drawnRows_ = std::move(rows);
}

int Rack::Run() {
    printers_.resize(options_.ports.size());
    const uint64_t started = fp::monotonicMs();
    JUnitReport::Clock clock{[started] { return static_cast<int64_t>(fp::monotonicMs() - started); },
                             [] { return std::time(nullptr); }};
    // The windows and reports are all built before the watcher and the threads start, as StopLevel
    // and EndAtOnce may use them from then on. The reports share one clock with one zero.
    for (size_t i = 0; i < printers_.size(); ++i) {
        Printer &p = printers_[i];
        p.port = options_.ports[i];
        p.shown = WellFormedUtf8(p.port);
        p.window = std::make_unique<PrinterWindow>(*this, i, options_.settings, quiet_);
        p.report = std::make_unique<JUnitReport>(options_.settings.noFiscal, clock, JUnitReport::LocalHostName(),
                                                 fpcore::utf8ToCp1251(p.shown));
    }
    WatchStopLevels([this](int level) { StopLevel(level); });
    for (size_t i = 0; i < printers_.size(); ++i) printers_[i].thread = std::thread(&Rack::RunPrinter, this, i);

    {
        std::unique_lock<std::timed_mutex> hold(mutex_);
        for (;;) {
            // The table is drawn before AllDone is tested, so the last drawing shows each
            // printer's end. The mutex is let go only inside wait_for, and a wake without cause
            // merely leads to another look at the rows.
            if (live_) DrawTable();
            if (AllDone()) break;
            // Woken by a printer's end (and on a terminal by a row that
            // moved); once a second for the table's clock.
            changed_.wait_for(hold, std::chrono::seconds(1));
        }
    }
    // done is set shortly before a thread returns, so the threads still have to be joined. The
    // mutex is free here.
    for (Printer &p : printers_) p.thread.join();

    int worst = kExitClean;
    // The worst is the largest number, so the order of the exit codes' values matters.
    for (const Printer &p : printers_) worst = std::max(worst, p.exitCode);
    std::lock_guard<std::timed_mutex> hold(mutex_);
    if (!options_.junitPath.empty() && !WriteReport()) worst = std::max(worst, static_cast<int>(kExitLogFile));
    return worst;
}

// Called with the mutex held, from Run and from EndAtOnce. The reports stay owned by their
// printers and go into one file in the order of the ports.
bool Rack::WriteReport() {
    std::vector<const JUnitReport *> reports;
    for (const Printer &p : printers_) reports.push_back(p.report.get());
    std::string error;
    if (WriteJUnitFile(options_.junitPath, JUnitReport::Xml(reports), &error)) return true;
    err_ << "fprun: cannot write the JUnit report: " << error << "\n";
    return false;
}

}  // namespace

int RunRack(const RackOptions &options, std::ostream &out, std::ostream &err, bool live) {
    Rack rack(options, out, err, live);
    return rack.Run();
}

}  // namespace fprun
