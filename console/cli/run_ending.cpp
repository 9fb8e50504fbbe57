// SPDX-License-Identifier: MIT
#include "run_ending.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "cli_window.h"
#include "text/cp1251.h"
#include "win_console.h"

#include <cerrno>

#include "fpdriver.h"
#include "platform/stop_signals.h"

namespace fprun {

namespace {

using fp::operator""_cp1251;

// Raised in a signal handler (or, on Windows, the console's handler thread)
// and read by the watcher and the run on threads of their own: an atomic,
// which a handler may touch as long as it is lock-free.
std::atomic<int> gLevel{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop level is raised in a signal handler");

// The signal handler's one way to wake the watcher: a byte into a pipe
// (write is async-signal-safe). The watcher sleeps in a read of it.
int gWake[2] = {-1, -1};

// A first Ctrl-C stops at the next stop check; a second, SIGTERM or SIGHUP
// also ends the exchange in progress within one read time-out (CancelFP only
// raises a lock-free flag). Async-signal-safe, as the console's handler on
// Windows and the signal handler both call it.
void RaiseLevel(bool interrupt) {
    const int level = gLevel.load();
    const int raised = interrupt || level >= 2 ? level + 1 : 2;
    gLevel.store(raised);
    if (raised >= 2) CancelFP();
    if (gWake[1] >= 0) WriteWakeByte(gWake[1]);
}

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    RaiseLevel(signal == SIGINT);
    RearmStopHandler(signal, OnStopSignal);
    errno = saved;
}

std::atomic<bool> gEnding{false};

// Sleepers in a pause wait here; the watcher wakes them at each signal.
std::mutex gSleepMutex;
std::condition_variable gSleepWake;

}  // namespace

void InstallInterruptHandlers() {
    if (gWake[0] < 0) OpenWakePipe(gWake);
    InstallStopHandlers(OnStopSignal, [](ConsoleStop kind) { RaiseLevel(kind == ConsoleStop::Interrupt); },
                        [] { return gLevel.load(); });
}

int InterruptCount() { return gLevel.load(); }

bool SleepUnlessInterrupted(std::chrono::milliseconds ms, int level) {
    std::unique_lock<std::mutex> lock(gSleepMutex);
    return !gSleepWake.wait_for(lock, ms, [level] { return InterruptCount() >= level; });
}

RunEnding::RunEnding(CliWindow &window, SaveLog save, std::function<void()> prepare)
    : window_(window), save_(std::move(save)), prepare_(std::move(prepare)) {}

void RunEnding::End(int code, std::string_view lastLine, const std::string &message) {
    if (gEnding.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the other caller exits
    }
    if (prepare_) prepare_();
    const std::vector<std::string> &lines = window_.Freeze(lastLine);
    if (!message.empty()) std::cerr << message << std::flush;
    const bool saved = save_(lines);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(saved ? code : kExitLogFile);
}

void WatchStopLevels(std::function<void(int level)> changed) {
    std::thread([changed = std::move(changed)] {
        int seen = 0;
        for (;;) {
            // Asleep until a signal comes: no polling.
            const int n = ReadWakeByte(gWake[0]);
            if (n <= 0) return;
            const int level = InterruptCount();
            {
                std::lock_guard<std::mutex> lock(gSleepMutex);
            }
            gSleepWake.notify_all();
            if (level != seen) {
                seen = level;
                changed(level);
            }
        }
    }).detach();
}

void RaiseStopLevel() { RaiseLevel(true); }

void RunEnding::WatchSignals() {
    WatchStopLevels([this, said = 0](int level) mutable {
        static const char kFirst[] =
            "fprun: stopping at the next stop check (Ctrl-C again to cut a wait short)\n";
        static const char kSecond[] = "fprun: cutting the wait short (Ctrl-C again to quit at once)\n";
        if (said < 1 && level == 1) window_.Note(kFirst);
        if (said < 2 && level == 2) window_.Note(kSecond);
        said = level;
        if (level >= 3) End(kExitStopped, "Тест остановлен"_cp1251, "fprun: quitting at once\n");
    });
}

}  // namespace fprun
