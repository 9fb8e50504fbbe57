/* SPDX-License-Identifier: MIT */
// One printer check's world: the host it reports to, the state it shares
// with the reply handlers, whether a check is under way, and the driver
// context its exchanges run on. Several sessions run on several threads of
// one process, each with a context of its own.
//
// The reply handlers are handed nothing but the driver's record, so they
// find their session as the driver's functions find their context: each
// thread has a current session (SelectSession), and a check makes its own
// session current while it runs.
#pragma once

#include <cstddef>
#include <memory>

#include "console_state.h"
#include "exchange_monitor.h"
#include "fpdriver.h"

namespace fpcore {

class ConsoleWindow;

class RunSession {
public:
    explicit RunSession(ConsoleWindow &host) : host_(host) {}
    ~RunSession();
    RunSession(const RunSession &) = delete;
    RunSession &operator=(const RunSession &) = delete;

    ConsoleWindow &Host() { return host_; }
    ConsoleState &State() { return state_; }
    const ConsoleState &State() const { return state_; }

    // Whether a check is under way on this session (a Start pressed inside
    // one of its stop checks is refused).
    bool Running() const { return running_; }

    // The driver context its exchanges use: the thread's default one until
    // OwnContext gives the session a context of its own (freed with it).
    // False when the driver could not create one.
    bool OwnContext();
    FPContext Context() const { return context_; }

    // The session's exchange monitor: the trace of its context, queued for
    // a window to take on its own time (at most <bound> lines waiting).
    // Opening registers the session's trace handler; a second opening keeps
    // the queue. Closed with the session, or by CloseMonitor.
    MonitorQueue &OpenMonitor(size_t bound = kMonitorLines);
    // The open monitor's queue, or nullptr.
    MonitorQueue *Monitor() { return monitor_.get(); }
    void CloseMonitor();

private:
    friend class SessionScope;
    friend class RunningScope;

    ConsoleWindow &host_;
    ConsoleState state_;
    bool running_ = false;
    FPContext context_ = nullptr;
    bool ownsContext_ = false;
    std::unique_ptr<MonitorQueue> monitor_;
};

// Makes <session> the calling thread's current one (nullptr: none) and
// returns the one it replaces.
RunSession *SelectSession(RunSession *session);
// The calling thread's current session, or nullptr.
RunSession *CurrentSession();

// For a block of code: <session> current on this thread, and its driver
// context selected when it has one of its own; both restored at its end.
class SessionScope {
public:
    explicit SessionScope(RunSession &session);
    ~SessionScope();
    SessionScope(const SessionScope &) = delete;
    SessionScope &operator=(const SessionScope &) = delete;

private:
    RunSession *previous_;
    FPContext previousContext_ = nullptr;
    bool selectedContext_ = false;
};

}  // namespace fpcore
