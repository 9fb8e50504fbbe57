/* SPDX-License-Identifier: MIT */
// The exchange monitor's lines: the driver's trace, one line per event, on
// its way from the exchanging thread (the trace handler) to a window, which
// takes them on a timer and keeps the newest few thousand. Texts here are
// UTF-8, byte for byte as the trace file has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fpcore {

// How a window marks a line.
enum class MonitorLineKind {
    Request,    // bytes written to the printer
    Reply,      // bytes read from it
    Refused,    // an exchange the printer answered with an error
    LinkError,  // NAK, a broken or cut frame, noise, no answer, a failed call
    Other,      // openings, the exchange's beginning and plain end, silences
};
MonitorLineKind ClassifyTraceLine(std::string_view line);

struct MonitorLine {
    int64_t arrivedMs = 0;  // the local clock when the handler had it, ms since 1970
    MonitorLineKind kind = MonitorLineKind::Other;
    std::string text;
};

// "hh:mm:ss.mmm" of <ms> since 1970 in local time.
std::string MonitorClockText(int64_t ms);

// Filled by the trace handler, emptied by the window. Holds at most <bound>
// lines: a window that does not take them (a modal box up for an hour)
// loses the oldest, and the count of those lost is kept.
class MonitorQueue {
public:
    explicit MonitorQueue(size_t bound) : bound_(bound) {}

    // The driver's trace handler; <user> is the queue. Runs inside the
    // exchange, so it only copies the line.
    static void Handler(void *user, const char *line);

    void Push(const char *line);
    std::vector<MonitorLine> Take();
    uint64_t Lost() const;
    // Every pushed line also goes to <file> (nullptr: none), ended by '\n'.
    void CopyTo(std::FILE *file);
    // The file lines go to, no longer written (nullptr: none).
    std::FILE *TakeCopy();

private:
    const size_t bound_;
    mutable std::mutex mutex_;
    std::FILE *copy_ = nullptr;
    std::deque<MonitorLine> lines_;
    uint64_t lost_ = 0;
};

// Makes <queue> the trace target of the calling thread's driver context.
// The trace file FPDRIVER_TRACE names, which the driver no longer opens
// once a handler is set, is written from the queue instead, line for line
// (without FPDRIVER_TRACE_MAX's renaming), and never waited for: a FIFO
// with no reader gets no copy, one whose reader stops reading loses it. Detach sets the trace off and
// closes that file. A run session does both for its own context
// (RunSession::OpenMonitor); windows take the lines from there.
void AttachMonitor(MonitorQueue &queue);
void DetachMonitor(MonitorQueue &queue);

// What a window shows: the newest <bound> lines.
class MonitorLog {
public:
    explicit MonitorLog(size_t bound) : bound_(bound) {}

    // Appends, then drops the oldest beyond the bound; returns how many were
    // dropped from the front.
    size_t Add(std::vector<MonitorLine> lines);
    void Clear() { lines_.clear(); }
    const std::deque<MonitorLine> &Lines() const { return lines_; }
    // The lines as the trace file has them: each ended by '\n'.
    std::string FileText() const;

private:
    const size_t bound_;
    std::deque<MonitorLine> lines_;
};

// The lines both windows keep.
inline constexpr size_t kMonitorLines = 5000;

}  // namespace fpcore
