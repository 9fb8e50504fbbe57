// SPDX-License-Identifier: MIT
#include "detect.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "cli_window.h"
#include "fpdriver.h"
#include "port_name.h"
#include "ports/com_name.h"
#include "text_cp1251.h"

namespace fprun {

namespace {

using Clock = std::chrono::steady_clock;

// Any of these and no reply frame came through: nobody at this speed.
constexpr uint32_t kLinkErrors = ErrTimeout | ErrNak | ErrChecksum;

struct Reply {
    bool delivered = false;
    uint32_t errorWord = 0;
    std::string text;
};
// Each probe's own, on its thread.
thread_local Reply gReply;

void FPCALLBACK OnReply(RetData *result) {
    gReply.delivered = true;
    gReply.errorWord = result->ErrorWord;
    gReply.text = result->ReplyText ? result->ReplyText : "";
}

ProbeResult Result(ProbeOutcome outcome, std::string text = {}, int speed = 0) {
    ProbeResult r;
    r.outcome = outcome;
    r.text = std::move(text);
    r.speed = speed;
    return r;
}

// Why the driver refused to open the port, as it tells it.
ProbeResult WhyNotOpened() {
    const int code = GetOpenError();
    const std::string text = OpenErrorText(code);
    switch (code) {
        case FP_OPEN_BUSY: return Result(ProbeOutcome::Busy, "held by another program");
        case FP_OPEN_DENIED: return Result(ProbeOutcome::Denied, text);
        case FP_OPEN_MISSING:
        case FP_OPEN_REFUSED:
        case FP_OPEN_NO_ANSWER:
        case FP_OPEN_UNRESOLVED: return Result(ProbeOutcome::Missing, text);
        case FP_OPEN_NOT_SERIAL: return Result(ProbeOutcome::Failed, "cannot be set up as a serial port");
        default: return Result(ProbeOutcome::Failed, text);
    }
}

}  // namespace

ProbeResult ProbePort(const std::string &name, const std::string &device, const std::atomic<bool> *abandoned) {
    // Over raw TCP the server keeps its own line speed: one try, at any.
    const bool serverSpeed = device.rfind("socket://", 0) == 0;
    for (int speed : kDetectSpeeds) {
        // A NAK or a broken frame means something heard us at this speed:
        // one more try before the next speed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (abandoned && *abandoned) return Result(ProbeOutcome::Silent);
            if (OpenFPport(name.c_str(), speed) == -1) {
                if (GetRSId() != -1) CloseFPport();  // opened, but not as a serial line
                return WhyNotOpened();
            }
            gReply = Reply{};
            // The console's own first query: reads, prints nothing.
            GetDiagnosticInfo(nullptr, OnReply, 0, 1);
            CloseFPport();
            if (!gReply.delivered) return Result(ProbeOutcome::Failed, "the driver refused the query");
            if (!(gReply.errorWord & kLinkErrors))
                return Result(ProbeOutcome::Found, Printable(fpcore::cp1251ToUtf8(gReply.text)),
                              serverSpeed ? kServerSpeed : speed);
            if (!(gReply.errorWord & (ErrNak | ErrChecksum))) break;
        }
        if (serverSpeed) break;
    }
    return Result(ProbeOutcome::Silent);
}

// Replaces control characters by '?', so that a device's reply cannot steer the terminal or break
// the one-line form of a probe result. Other UTF-8 bytes pass unchanged: C2 9B becomes a single
// '?', while C2 A0 stays.
std::string Printable(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += '?';
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += '?';  // a C1 control in UTF-8
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string SpeedText(int speed) { return speed == kServerSpeed ? "speed-set-by-the-server" : std::to_string(speed); }

namespace {

// One port's outcome as the technician reads it. Missing and silent ports
// are the rule in a scan and are named only when the port was asked for.
void Report(const DetectCandidate &c, const ProbeResult &r, bool named, std::ostream &out, std::ostream &err) {
    // Found printers go to out and everything else to err, so standard output carries nothing but
    // the list of printers.
    const std::string where = Printable(c.port) + " (" + Printable(c.device) + ")";
    switch (r.outcome) {
        case ProbeOutcome::Found:
            out << Printable(c.port) << ' ' << Printable(c.device) << ' ' << SpeedText(r.speed) << ' ' << r.text
                << '\n';
            break;
        case ProbeOutcome::Busy: err << "fprun: " << where << ": busy, held by another program; left alone\n"; break;
        case ProbeOutcome::Denied: err << "fprun: " << where << ": no access (" << r.text << ")\n"; break;
        case ProbeOutcome::Failed: err << "fprun: " << where << ": " << r.text << '\n'; break;
        case ProbeOutcome::Missing:
            if (named) err << "fprun: " << where << ": missing (" << r.text << ")\n";
            break;
        case ProbeOutcome::Silent:
            if (named)
                err << "fprun: " << where
                    << (c.device.rfind("socket://", 0) == 0 ? ": no answer (the speed is set by the server)\n"
                                                             : ": no answer at 9600, 19200, 57600 or 115200 baud\n");
            break;
    }
}

// One port's probe on a thread of its own, on a driver context of its own.
// What the thread and the caller share outlives either of them: a probe
// stuck in the system past the bound is left behind.
struct Probe {
    std::mutex mutex;
    FPContext context = nullptr;  // while the probe runs on it
    bool done = false;
    ProbeResult result;
    std::atomic<bool> abandoned{false};
};

void RunProbe(std::shared_ptr<Probe> probe, DetectCandidate candidate, std::condition_variable *finished,
              std::mutex *finishedMutex) {
    const FPContext context = FPCreateContext();
    ProbeResult r = Result(ProbeOutcome::Failed, "no driver context for the probe (out of memory)");
    if (context) {
        {
            std::lock_guard<std::mutex> hold(probe->mutex);
            probe->context = context;
        }
        FPSelectContext(context);
        r = ProbePort(candidate.port, candidate.device, &probe->abandoned);
        FPSelectContext(nullptr);
        {
            std::lock_guard<std::mutex> hold(probe->mutex);
            probe->context = nullptr;
        }
        FPDestroyContext(context);
    }
    {
        std::lock_guard<std::mutex> hold(probe->mutex);
        probe->result = std::move(r);
    }
    std::lock_guard<std::mutex> hold(*finishedMutex);
    probe->done = true;
    finished->notify_all();
}

// Ends the exchange the probe's thread waits in, and the probe with it.
void Abandon(Probe &probe) {
    probe.abandoned = true;
    std::lock_guard<std::mutex> hold(probe.mutex);
    if (!probe.context) return;
    FPCancelContext(probe.context);
}

}  // namespace

int RunDetect(const std::vector<DetectCandidate> &candidates, std::ostream &out, std::ostream &err, int deadlineMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);

    // Shared with the probes' threads, which may outlive this call.
    static std::mutex finishedMutex;
    static std::condition_variable finished;
    std::vector<std::shared_ptr<Probe>> probes;
    std::vector<std::thread> threads;
    for (const DetectCandidate &c : candidates) {
        probes.push_back(std::make_shared<Probe>());
        threads.emplace_back(RunProbe, probes.back(), c, &finished, &finishedMutex);
    }
    auto allDone = [&] {
        return std::all_of(probes.begin(), probes.end(), [](const std::shared_ptr<Probe> &p) { return p->done; });
    };
    {
        std::unique_lock<std::mutex> hold(finishedMutex);
        finished.wait_until(hold, deadline, allDone);
    }
    // Still probing at the bound: a port that holds us up this long is not
    // a printer that answers. Its exchange ends within one read time-out;
    // one stuck in the system is left to the end of the process.
    std::vector<bool> stopped(probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        std::lock_guard<std::mutex> hold(finishedMutex);
        stopped[i] = !probes[i]->done;
    }
    for (size_t i = 0; i < probes.size(); ++i)
        if (stopped[i]) Abandon(*probes[i]);
    {
        std::unique_lock<std::mutex> hold(finishedMutex);
        finished.wait_for(hold, std::chrono::seconds(1), allDone);
    }
    for (size_t i = 0; i < threads.size(); ++i) {
        bool done;
        {
            std::lock_guard<std::mutex> hold(finishedMutex);
            done = probes[i]->done;
        }
        if (done) threads[i].join();
        else threads[i].detach();
    }

    int found = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        ProbeResult r;
        if (stopped[i]) {
            r = Result(ProbeOutcome::Failed,
                       "no answer, and the port held the probe past " + std::to_string(deadlineMs / 1000) + " s");
        } else {
            std::lock_guard<std::mutex> hold(probes[i]->mutex);
            r = probes[i]->result;
        }
        if (r.outcome == ProbeOutcome::Found) ++found;
        Report(candidates[i], r, false, out, err);
    }
    out.flush();
    if (found) return kExitClean;
    err << "fprun: no printer answered on " << candidates.size() << " ports\n";
    return kExitNotFound;
}

int RunDetectOne(const DetectCandidate &candidate, std::ostream &out, std::ostream &err) {
    const ProbeResult r = ProbePort(candidate.port, candidate.device);
    Report(candidate, r, true, out, err);
    out.flush();
    return r.outcome == ProbeOutcome::Found ? kExitClean : kExitNotFound;
}

}  // namespace fprun
