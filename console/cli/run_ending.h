/* SPDX-License-Identifier: MIT */
// How fprun ends when the run itself cannot say so: signals (Ctrl-C, SIGTERM,
// SIGHUP), a driver wait that never returns, and a serial line that is gone.
// Whichever way, the log is saved once, by whoever ends first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fprun {

class CliWindow;

// Ctrl-C (SIGINT), SIGTERM and SIGHUP raise a stop level that the window
// reads: 1 asks for a stop at the next stop check, 2 also cuts waits short -
// the pause in progress, and the driver's exchange in progress through
// CancelFP - and 3 ends fprun at once. Each Ctrl-C adds 1; SIGTERM and SIGHUP
// take the level to 2 at least, or one more. SIGPIPE and SIGXFSZ are ignored,
// so that a reader going away or a file-size limit turns into failed writes.
void InstallInterruptHandlers();
int InterruptCount();  // the stop level

// Raises the stop level as a Ctrl-C does, for a caller that is no signal.
void RaiseStopLevel();

// Watches the stop level on a thread of its own, asleep until a signal
// comes: wakes the pauses and calls <changed> with each new level. Started
// once; the thread lasts as long as the process.
void WatchStopLevels(std::function<void(int level)> changed);

// Sleeps <ms>, or less when the stop level reaches <level>: false then.
// Wakes for nothing else (no polling).
bool SleepUnlessInterrupted(std::chrono::milliseconds ms, int level);

// Ends the process once. The first caller freezes the window's log (an
// optional last line added to it and to standard output), prints <message>
// on standard error, saves the log and exits with <code>, or with
// kExitLogFile when the log could not be saved. Any later caller, on any
// thread, waits for that exit.
class RunEnding {
public:
    using SaveLog = std::function<bool(const std::vector<std::string> &lines)>;
    // <save> writes what the run leaves behind; <prepare>, when given, runs
    // first, before the log is frozen (to take what the window shares).
    RunEnding(CliWindow &window, SaveLog save, std::function<void()> prepare = {});

    [[noreturn]] void End(int code, std::string_view lastLine = {}, const std::string &message = {});

    // Watches the stop level on a thread of its own, asleep until a signal
    // comes: says what each level does, wakes the pauses, and at level 3
    // ends the run as stopped, with the log as it stands.
    void WatchSignals();

private:
    CliWindow &window_;
    SaveLog save_;
    std::function<void()> prepare_;
};

}  // namespace fprun
