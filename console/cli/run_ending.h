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
// reads: 1 asks for a stop at the next stop check, 2 also cuts waits short,
// 3 ends fprun at once. Each Ctrl-C adds 1; SIGTERM and SIGHUP take the level
// to 2 at least, or one more. SIGPIPE and SIGXFSZ are ignored, so that a
// reader going away or a file-size limit turns into failed writes.
void InstallInterruptHandlers();
int InterruptCount();  // the stop level

// Why the port behind <handle> (what GetRSId returns) is gone - hung up,
// unplugged, its far end closed - or nullopt while it is usable or is no
// system port (a network port). Asks the system only about the line's
// state; never reads a byte the driver awaits.
std::optional<std::string> PortLossReason(intptr_t handle);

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

    // Watches the stop level on a thread of its own: at level 3, or when a
    // run asked to cut its waits short (level 2) has not ended after <grace> -
    // its driver wait never returns on a line that keeps sending bytes - it
    // ends the run as stopped, with the log as it stands.
    void WatchSignals(std::chrono::milliseconds grace);

private:
    CliWindow &window_;
    SaveLog save_;
    std::function<void()> prepare_;
};

}  // namespace fprun
