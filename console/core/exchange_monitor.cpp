// SPDX-License-Identifier: MIT
#include "exchange_monitor.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "date_time_line.h"

namespace fpcore {

namespace {

std::string_view Word(std::string_view &rest) {
    const size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The closing line's error names: the link's own (checksum, NAK, no answer)
// against the printer's refusals; the St* names are states, not errors.
MonitorLineKind EndKind(std::string_view rest) {
    MonitorLineKind kind = MonitorLineKind::Other;
    for (std::string_view word = Word(rest); !word.empty(); word = Word(rest)) {
        if (word == "ErrChecksum" || word == "ErrNak" || word == "ErrTimeout") return MonitorLineKind::LinkError;
        if (word.substr(0, 3) == "Err") kind = MonitorLineKind::Refused;
    }
    return kind;
}

}  // namespace

MonitorLineKind ClassifyTraceLine(std::string_view line) {
    std::string_view rest = line;
    Word(rest);  // the monotonic milliseconds
    const std::string_view what = Word(rest);
    if (what == "tx") return EndsWith(line, "write failed") ? MonitorLineKind::LinkError : MonitorLineKind::Request;
    if (what == "rx") return EndsWith(line, " noise") ? MonitorLineKind::LinkError : MonitorLineKind::Reply;
    if (what == "nak" || what == "cut" || what == "drop" || what == "restart" || what == "stop" || what == "fail")
        return MonitorLineKind::LinkError;
    if (what == "end") return EndKind(rest);
    if ((what == "open" || what == "close") && EndsWith(line, " failed")) return MonitorLineKind::LinkError;
    return MonitorLineKind::Other;
}

std::string MonitorClockText(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm tm = LocalTime(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

void MonitorQueue::Handler(void *user, const char *line) {
    if (user != nullptr && line != nullptr) static_cast<MonitorQueue *>(user)->Push(line);
}

void MonitorQueue::Push(const char *line) {
    MonitorLine entry;
    entry.arrivedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    entry.text = line;
    entry.kind = ClassifyTraceLine(entry.text);
    const std::lock_guard<std::mutex> lock(mutex_);
    // A copy that cannot take the line (a full disk, a FIFO whose reader
    // stopped reading) is given up: the exchange does not wait for it.
    if (copy_ && (std::fputs(line, copy_) < 0 || std::fputc('\n', copy_) < 0 || std::fflush(copy_) != 0)) {
        if (copy_ != stderr) std::fclose(copy_);
        copy_ = nullptr;
    }
    lines_.push_back(std::move(entry));
    while (lines_.size() > bound_) {
        lines_.pop_front();
        ++lost_;
    }
}

std::vector<MonitorLine> MonitorQueue::Take() {
    std::deque<MonitorLine> taken;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(lines_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void MonitorQueue::CopyTo(std::FILE *file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    copy_ = file;
}

std::FILE *MonitorQueue::TakeCopy() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::FILE *file = copy_;
    copy_ = nullptr;
    return file;
}

uint64_t MonitorQueue::Lost() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
}

size_t MonitorLog::Add(std::vector<MonitorLine> lines) {
    for (MonitorLine &line : lines) lines_.push_back(std::move(line));
    size_t dropped = 0;
    while (lines_.size() > bound_) {
        lines_.pop_front();
        ++dropped;
    }
    return dropped;
}

std::string MonitorLog::FileText() const {
    std::string text;
    for (const MonitorLine &line : lines_) {
        text += line.text;
        text += '\n';
    }
    return text;
}

}  // namespace fpcore
