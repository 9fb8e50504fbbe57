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

#include "child_process.h"
#include "clock/monotonic.h"
#include "cli_window.h"
#include "junit_report.h"
#include "ports/com_name.h"
#include "run_ending.h"
#include "text_cp1251.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fprun {

namespace {

using Clock = std::chrono::steady_clock;

// Guards standard output for WriteProtocolLine, so lines reported from different threads never
// mix.
std::mutex gPipeMutex;

// Text, line end and flush happen under one lock, because the parent splits its input at '\n' and
// half a line from another thread would spoil two records. The flush is needed since standard
// output into a pipe is normally block-buffered, and the parent's table would otherwise lag behind
// the run.
void WriteProtocolLine(const std::string &line) {
    std::lock_guard<std::mutex> hold(gPipeMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Utf8(std::string_view cp1251) { return fpcore::cp1251ToUtf8(cp1251); }

// <text> (UTF-8) padded with blanks to <width> characters.
std::string Pad(const std::string &text, size_t width) {
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), since size() would count
    // a Cyrillic letter twice. "Порт" is 8 bytes but 4 characters, so a width of 6 adds 2 blanks.
    // Longer text is returned whole, not cut.
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

// Gives the two-digit number and the title, as in "07 " plus the title for step 7. A number that
// FindCycleStep does not know gives an empty text, which callers print as it is.
std::string StepText(int number) {
    const fpcore::CycleStep *step = fpcore::FindCycleStep(number);
    if (!step) return "";
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d ", number);
    return prefix + Utf8(step->title);
}

// Minutes are not folded into hours and part seconds are dropped: 3725 seconds give "62:05".
std::string Elapsed(Clock::duration d) {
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

// ---- The line protocol -------------------------------------------------

std::string EscapeField(std::string_view text) {
    // After escaping, a field holds no raw TAB or line end, so the reader can split lines at '\n'
    // and fields at TAB before unescaping anything. The backslash is doubled so that a backslash
    // followed by the letter t in the text stays distinct from an escaped TAB.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // A character other than t, r or n stands for itself, which is also how a doubled
        // backslash comes back as one.
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

// The head holds eight blank-separated values and the four escaped texts follow, each after a TAB.
// Order and number bases must match the sscanf in DecodeEvent: errorWord travels in hexadecimal,
// the rest of the numbers in decimal. A kind's name must contain no blank and have at most 31
// characters to be read back.
std::string EncodeEvent(const fpcore::RunEvent &e) {
    char head[160];
    std::snprintf(head, sizeof head, "E %s %lld %d %d %08X %d %d %d", fpcore::RunEventKindName(e.kind),
                  static_cast<long long>(e.cycle), e.step, static_cast<int>(e.code),
                  static_cast<unsigned>(e.errorWord), static_cast<int>(e.failures), static_cast<int>(e.end),
                  static_cast<int>(e.skip));
    return std::string(head) + "\t" + EscapeField(e.name) + "\t" + EscapeField(e.data) + "\t" + EscapeField(e.box) +
           "\t" + EscapeField(e.text);
}

// Returns false for a line that is no well-formed event, and Rack::Handle then shows that line as
// a note. On false the contents of <out> are not to be used, as the event may already have been
// reset.
bool DecodeEvent(std::string_view line, DecodedEvent *out) {
    if (line.substr(0, 2) != "E ") return false;
    const size_t tab = line.find('\t');
    const std::string head(line.substr(2, tab == std::string_view::npos ? std::string_view::npos : tab - 2));
    char kind[32] = {};
    long long cycle = 0;
    int step = 0, code = 0, failures = 0, end = 0, skip = 0;
    unsigned word = 0;
    if (std::sscanf(head.c_str(), "%31s %lld %d %d %X %d %d %d", kind, &cycle, &step, &code, &word, &failures, &end,
                    &skip) != 8)
        return false;
    fpcore::RunEvent &e = out->event;
    e = fpcore::RunEvent{};
    bool known = false;
    // Finds the kind by comparing names, with RunEnded as the upper bound: a kind added after it
    // in the enumeration would not be recognised here.
    for (int k = 0; k <= static_cast<int>(fpcore::RunEventKind::RunEnded); ++k)
        if (std::string(kind) == fpcore::RunEventKindName(static_cast<fpcore::RunEventKind>(k))) {
            e.kind = static_cast<fpcore::RunEventKind>(k);
            known = true;
        }
    // The ranges are checked while the values are still plain integers, before the casts below.
    // ApplicationEnded and NoFiscal serve as the last enumerators, so additions behind them need a
    // new bound here.
    if (!known || end < 0 || end > static_cast<int>(fpcore::RunEnd::ApplicationEnded) || skip < 0 ||
        skip > static_cast<int>(fpcore::SkipReason::NoFiscal))
        return false;
    e.cycle = cycle;
    e.step = step;
    e.code = code;
    e.errorWord = word;
    e.failures = failures;
    e.end = static_cast<fpcore::RunEnd>(end);
    e.skip = static_cast<fpcore::SkipReason>(skip);
    // <at> stands on the TAB before the next text. A line with fewer than four texts leaves the
    // remaining ones empty, and fields past the fourth are ignored.
    size_t at = tab;
    for (std::string &text : out->texts) {
        text.clear();
        if (at == std::string_view::npos) continue;
        const size_t next = line.find('\t', at + 1);
        text = UnescapeField(line.substr(at + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                : next - at - 1));
        at = next;
    }
    // Set only after the loop has filled all four strings, because the event's fields refer to
    // them; the DecodedEvent must therefore outlive any use of its event.
    e.name = out->texts[0];
    e.data = out->texts[1];
    e.box = out->texts[2];
    e.text = out->texts[3];
    return true;
}

void PipeReporter::LogLine(std::string_view line) { WriteProtocolLine("L " + EscapeField(line)); }
void PipeReporter::Message(std::string_view text) { WriteProtocolLine("M " + EscapeField(text)); }
void PipeReporter::Event(const fpcore::RunEvent &event) { WriteProtocolLine(EncodeEvent(event)); }

// ---- One printer's progress line ----------------------------------------

void ProgressLine::BeforeOutput() {
    // Erases only what Draw has put there, so calling it twice, or before the first cycle, writes
    // nothing. Clearing drawn_ also forces the next Draw to write even when the text has not
    // changed.
    if (!drawn_) return;
    out_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

// Keeps its own failure count, one for each CommandFailed. At RunEnded the line is erased and not
// drawn again, leaving the terminal clean for what follows.
void ProgressLine::Event(const fpcore::RunEvent &e) {
    using K = fpcore::RunEventKind;
    if (e.kind == K::CycleStarted) cycle_ = e.cycle;
    if (e.kind == K::StepStarted) step_ = e.step;
    if (e.kind == K::CommandFailed) ++failures_;
    if (e.kind == K::RunEnded) {
        BeforeOutput();
        return;
    }
    Draw();
}

void ProgressLine::Draw() {
    if (cycle_ == 0) return;
    const std::string text = "[cycle " + std::to_string(cycle_) + "/" + std::to_string(cycles_) + "  " +
                             StepText(step_) + "  failures " + std::to_string(failures_) + "]";
    // Unchanged text is skipped only while it is still on the screen; after BeforeOutput the same
    // text must be written again.
    if (drawn_ && text == last_) return;
    out_ << "\r\x1b[K" << text << std::flush;
    drawn_ = true;
    last_ = text;
}

// ---- Ports and files -----------------------------------------------------

std::vector<std::string> ExpandPortRange(const std::string &text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return {};
    // The range's end may leave out "COM": COM1-8.
    const std::string end = text.substr(dash + 1);
    const int first = fp::ports::comOptionNumber(text.substr(0, dash));
    // An end that starts with a digit gets "COM" put before it, so "COM1-8" is read as 1 and 8 and
    // yields eight ports. A missing end counts as 0 and fails the check below.
    const int last = end.empty() ? 0 : fp::ports::comOptionNumber(std::isdigit(static_cast<unsigned char>(end[0])) ? "COM" + end : end);
    // Zero means no valid port number. A zero <last> is caught by last < first, as is a descending
    // range such as COM8-COM1; COM3-COM3 gives one port.
    if (first == 0 || last < first) return {};
    std::vector<std::string> ports;
    for (int n = first; n <= last; ++n) ports.push_back("COM" + std::to_string(n));
    return ports;
}

std::string LogFileName(const std::string &port) {
    std::string name;
    for (char c : port) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
    }
    // Leading '_' and '.' are dropped, so the name is neither hidden nor a relative path: "../x"
    // becomes ".._x" and then "x.log". If nothing remains, the name is "port.log".
    const size_t start = name.find_first_not_of("_.");
    name = start == std::string::npos ? "port" : name.substr(start);
    return name + ".log";
}

bool OutputIsTerminal() {
#if defined(_WIN32)
    return false;
#else
    return ::isatty(1) == 1;
#endif
}

// ---- The rack --------------------------------------------------------------

namespace {

// One child run as the parent sees it. The reader thread uses only <child>; the other fields
// belong to the thread in Rack::Run. A cycle of 0 means no cycle has started yet, and exitCode and
// finished count only once done is set.
struct Printer {
    std::string port;
    ChildProcess child;
    std::thread reader;
    std::unique_ptr<JUnitReport> report;
    int64_t cycle = 0;
    int step = 0;
    int64_t failures = 0;
    bool done = false;
    int exitCode = -1;
    Clock::time_point finished;
};

// One line from a child, or with <end> set the mark that its output is over. The mark is the last
// entry a reader queues for its printer.
struct Incoming {
    size_t printer;
    std::string line;
    bool end;
};

// Runs the children and gathers their output. One reader thread per child splits the output into
// lines and queues them; the thread in Run takes them off in batches, updates printers and
// reports, and does all the drawing. Only the queue is shared under the lock, so reports, streams
// and table state need none.
class Rack {
public:
    Rack(const RackOptions &options, std::ostream &out, std::ostream &err, bool live)
        : options_(options), out_(out), err_(err), live_(live), started_(Clock::now()) {}

    int Run(const std::string &self);

private:
    void StartAll(const std::string &self);
    void FollowUntilAllDone();
    void PassOnInterrupts(int *levelSeen);
    bool WriteReport();
    void Read(size_t index);
    void Handle(const Incoming &in);
    void Note(const Printer &p, const std::string &text);
    void Finish(Printer &p);
    void DrawTable();
    std::string Row(const Printer &p) const;

    const RackOptions &options_;
    std::ostream &out_;
    std::ostream &err_;
    const bool live_;
    const Clock::time_point started_;
    // Sized once in StartAll before any reader starts and never resized after that, since readers
    // hold references to its elements.
    std::vector<Printer> printers_;
    // Guards queue_ only.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Incoming> queue_;
    // True while the cursor stands just below the table. Both Note and DrawTable rely on this when
    // they move up by one row per printer.
    bool tableDrawn_ = false;
    std::vector<std::string> drawnRows_;
    bool interrupted_ = false;
};

void Rack::Read(size_t index) {
    Printer &p = printers_[index];
    std::string pending;
    char buf[4096];
    for (;;) {
        const long n = ReadChild(p.child, buf, sizeof buf);
        // End of output and a read error are treated alike: both lead to the end mark.
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t at = 0;
        // A block may hold several lines or end inside one. With "L ab" in one read and "c\n" in
        // the next, nothing is queued at first, then "L abc"; the unfinished tail stays in
        // <pending>.
        for (size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = pending.substr(at, nl - at);
            // Drops the CR of a CR LF line end. A CR belonging to a protocol text is escaped and
            // so is not touched.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(Incoming{index, std::move(line), false});
        }
        pending.erase(0, at);
        arrived_.notify_one();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // A child that ends in mid-line still has that last piece delivered, ahead of the end mark.
    if (!pending.empty()) queue_.push_back(Incoming{index, pending, false});
    queue_.push_back(Incoming{index, {}, true});
    arrived_.notify_one();
}

// A box or a note: above the table on a terminal, else a prefixed line.
void Rack::Note(const Printer &p, const std::string &text) {
    // The table is erased from its first row down, so the note takes its place and the next
    // DrawTable writes all rows anew below it.
    if (live_ && tableDrawn_) {
        out_ << "\x1b[" << printers_.size() << "A\r\x1b[J";
        tableDrawn_ = false;
    }
    (live_ ? out_ : err_) << p.port << ": " << text << '\n' << std::flush;
}

// Runs without the lock held, which Finish needs in order to join the reader. Log and box texts go
// to the report in Windows-1251 as they came and are converted to UTF-8 only for display. On a
// live terminal log lines are not shown, only reported.
void Rack::Handle(const Incoming &in) {
    Printer &p = printers_[in.printer];
    if (in.end) {
        Finish(p);
        return;
    }
    const std::string &line = in.line;
    if (line.rfind("L ", 0) == 0) {
        const std::string text = UnescapeField(std::string_view(line).substr(2));
        p.report->LogLine(text);
        if (!live_) out_ << p.port << ": " << Utf8(text) << '\n';
    } else if (line.rfind("M ", 0) == 0) {
        const std::string text = UnescapeField(std::string_view(line).substr(2));
        p.report->Message(text);
        Note(p, Utf8(text));
    } else if (DecodedEvent d; DecodeEvent(line, &d)) {
        using K = fpcore::RunEventKind;
        const fpcore::RunEvent &e = d.event;
        if (e.kind == K::CycleStarted) p.cycle = e.cycle;
        if (e.kind == K::StepStarted) p.step = e.step;
        if (e.kind == K::CommandFailed) ++p.failures;
        p.report->Event(e);
    } else if (!line.empty()) {
        Note(p, line);  // the child's own note, UTF-8
    }
}

void Rack::Finish(Printer &p) {
    // The reader must be finished before the output it reads from is closed. The join is short,
    // because the end mark is the last thing the reader queues.
    if (p.reader.joinable()) p.reader.join();
    CloseChildOutput(p.child);
    int code = WaitChild(p.child);
    // Codes outside 0..127 are not taken as the run's own result. They count as stopped if a stop
    // level was passed on earlier, otherwise as aborted, so that Run compares only known codes.
    if (code >= 128 || code < 0) {
        Note(p, "the run ended without an exit code (" + std::to_string(code) + ")");
        code = interrupted_ ? kExitStopped : kExitAborted;
    }
    p.exitCode = code;
    p.done = true;
    p.finished = Clock::now();
    if (code == kExitPortLost) p.report->PortLost("Порт потерян: " + p.port);
    if (code == kExitNoPort)
        p.report->NoPort(fpcore::utf8ToCp1251("Невозможно подключить порт"));
    else
        p.report->End(fpcore::RunEnd::Stopped);  // a run that told its end keeps it
    if (!live_) err_ << p.port << ": exit " << code << " (" << ExitText(code) << ")\n" << std::flush;
}

std::string Rack::Row(const Printer &p) const {
    // A finished printer's time stands still at its end, while the others count on from the rack's
    // common start.
    const std::string elapsed = Elapsed((p.done ? p.finished : Clock::now()) - started_);
    std::string row = Pad(p.port, 14) + " ";
    if (p.done)
        return row + Pad("done: " + std::string(ExitText(p.exitCode)) + " (exit " + std::to_string(p.exitCode) + ")",
                         52) +
               " failures " + std::to_string(p.failures) + "  " + elapsed;
    if (p.cycle == 0) return row + Pad("starting", 52) + " failures 0  " + elapsed;
    // The 40 columns for the step make this part as wide as the 52 of the other rows when the
    // cycle numbers have three digits together: "cycle 3/10  " is 12 characters, and 12 + 40 = 52.
    return row + "cycle " + std::to_string(p.cycle) + "/" + std::to_string(options_.cycles) + "  " +
           Pad(StepText(p.step), 40) + " failures " + std::to_string(p.failures) + "  " + elapsed;
}

// Drawn again only when a line changed (the time moves once a second).
void Rack::DrawTable() {
    std::vector<std::string> rows;
    for (const Printer &p : printers_) rows.push_back(Row(p));
    if (tableDrawn_ && rows == drawnRows_) return;
    // Goes back up to the first row; each row is then erased and rewritten, which leaves the
    // cursor below the table again.
    if (tableDrawn_) out_ << "\x1b[" << printers_.size() << "A";
    for (const std::string &row : rows) out_ << "\r\x1b[K" << row << '\n';
    out_ << std::flush;
    tableDrawn_ = true;
    drawnRows_ = std::move(rows);
}

int Rack::Run(const std::string &self) {
    StartAll(self);
    FollowUntilAllDone();
    int worst = kExitClean;
    // The highest number wins, so the numeric order of the exit codes decides which result the
    // rack reports.
    for (const Printer &p : printers_) worst = std::max(worst, p.exitCode);
    // A report that cannot be written can raise the result but never hides a higher code from a
    // printer.
    if (!options_.junitPath.empty() && !WriteReport()) worst = std::max(worst, static_cast<int>(kExitLogFile));
    return worst;
}

// Every printer's child, started for its port with the run's options.
void Rack::StartAll(const std::string &self) {
    printers_.resize(options_.ports.size());
    // Captured by value in the clock, so all reports measure from the same moment and the lambda
    // stays valid after StartAll returns.
    const uint64_t started = fp::monotonicMs();
    JUnitReport::Clock clock{[started] { return static_cast<int64_t>(fp::monotonicMs() - started); },
                             [] { return std::time(nullptr); }};
    for (size_t i = 0; i < printers_.size(); ++i) {
        Printer &p = printers_[i];
        p.port = options_.ports[i];
        // Made before the child starts, so a printer whose child cannot be started still appears
        // in the JUnit file.
        p.report = std::make_unique<JUnitReport>(options_.noFiscal, clock, JUnitReport::LocalHostName(), p.port);
        std::vector<std::string> args{"--rack-child", "--port", p.port};
        args.insert(args.end(), options_.runArgs.begin(), options_.runArgs.end());
        if (!options_.logDir.empty())
            args.insert(args.end(),
                        {"--log", (std::filesystem::path(options_.logDir) / LogFileName(p.port)).string()});
        ChildOptions how;
        // Brings the child's standard error into the same pipe, where Handle finds its notes as
        // lines without a protocol prefix.
        how.mergeErrors = true;
        // Keeps a terminal's Ctrl-C from reaching the child directly; it gets its stop levels
        // through PassOnInterrupts instead and so does not count one key press twice.
        how.ownGroup = true;
        if (!StartChild(self, args, how, &p.child)) {
            Note(p, "cannot start its run");
            // Marked done here because no reader exists that could queue an end mark; otherwise
            // FollowUntilAllDone would wait forever.
            p.done = true;
            p.exitCode = kExitRefused;
            p.finished = Clock::now();
            p.report->NoPort(fpcore::utf8ToCp1251("Невозможно запустить проверку"));
            continue;
        }
        // Started last, once StartChild has filled p.child, which the thread reads from at once.
        p.reader = std::thread(&Rack::Read, this, i);
    }
}

// What the children say, as it comes, and the table redrawn, until every
// child has ended.
void Rack::FollowUntilAllDone() {
    int levelSeen = 0;
    // One second in the past, so the first pass draws the table without waiting.
    auto lastDraw = Clock::now() - std::chrono::seconds(1);
    for (;;) {
        std::deque<Incoming> batch;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // The time limit lets stop levels and the running clock be looked at even while every
            // child is silent.
            arrived_.wait_for(hold, std::chrono::milliseconds(200), [this] { return !queue_.empty(); });
            // Takes the whole queue in one step, so readers can go on queueing while the batch is
            // handled.
            batch.swap(queue_);
        }
        for (const Incoming &in : batch) Handle(in);
        if (!live_) out_ << std::flush;

        PassOnInterrupts(&levelSeen);
        const bool allDone = std::all_of(printers_.begin(), printers_.end(), [](const Printer &p) { return p.done; });
        // With new lines the table is drawn at most every 100 ms, without them every 250 ms at the
        // earliest. The last pass always draws, so the final states are on the screen.
        if (live_ && (allDone || Clock::now() - lastDraw >= std::chrono::milliseconds(250) || !batch.empty())) {
            if (allDone || Clock::now() - lastDraw >= std::chrono::milliseconds(100)) {
                DrawTable();
                lastDraw = Clock::now();
            }
        }
        if (allDone) break;
    }
}

// Every stop level raised since <levelSeen>, to every child still running.
void Rack::PassOnInterrupts(int *levelSeen) {
    const int level = InterruptCount();
    if (level == *levelSeen) return;
    interrupted_ = true;
    // Levels are passed on one at a time: a jump from 0 to 2, as SIGTERM causes, sends 1 and then
    // 2. Printers already done are left out, since their child has been waited for.
    for (int l = *levelSeen + 1; l <= level; ++l)
        for (Printer &p : printers_)
            if (!p.done) InterruptChild(p.child, l);
    if (*levelSeen < 1 && !live_) err_ << "fprun: stopping every printer at its next stop check\n" << std::flush;
    *levelSeen = level;
}

bool Rack::WriteReport() {
    // Borrowed pointers in the order of the ports; printers_ keeps ownership and outlives the
    // call.
    std::vector<const JUnitReport *> reports;
    for (const Printer &p : printers_) reports.push_back(p.report.get());
    std::string error;
    if (WriteJUnitFile(options_.junitPath, JUnitReport::Xml(reports), &error)) return true;
    err_ << "fprun: cannot write the JUnit report: " << error << "\n";
    return false;
}

}  // namespace

int RunRack(const std::string &self, const RackOptions &options, std::ostream &out, std::ostream &err, bool live) {
    // The rack keeps references to the options and both streams, so they must live until Run
    // returns.
    Rack rack(options, out, err, live);
    return rack.Run(self);
}

}  // namespace fprun
