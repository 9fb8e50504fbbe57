// SPDX-License-Identifier: MIT
#include "run_session.h"

namespace fpcore {

namespace {

// Keeps one current-session pointer per thread and switches sessions and driver contexts by
// select-and-restore scopes. A session starts on whatever context its thread has selected; after
// OwnContext, SessionScope and the monitor's attach and detach select the session's own.
thread_local RunSession *tCurrent = nullptr;

// The trace handler is the context's: registered and taken back with the
// session's context selected, whichever thread does it.
class ContextScope {
public:
    ContextScope(bool own, FPContext context) : own_(own) {
        if (own_) previous_ = FPSelectContext(context);
    }
    ~ContextScope() {
        if (own_) FPSelectContext(previous_);
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    bool own_;
    FPContext previous_ = nullptr;
};

}  // namespace

RunSession::~RunSession() {
    if (tCurrent == this) tCurrent = nullptr;
    // Must precede FPDestroyContext: detaching the monitor selects this context.
    CloseMonitor();
    if (ownsContext_) FPDestroyContext(context_);
}

bool RunSession::OwnContext() {
    if (ownsContext_) return true;
    // Created before anything changes, so a failure leaves the session's context and monitor as
    // they were.
    FPContext created = FPCreateContext();
    if (!created) return false;
    // An open monitor follows the session to its new context.
    const bool monitored = monitor_ != nullptr;
    if (monitored) {
        // With false the scope selects nothing, so the detach acts on the context this thread has
        // selected.
        const ContextScope scope(false, context_);
        DetachMonitor(*monitor_);
    }
    context_ = created;
    ownsContext_ = true;
    if (monitored) {
        const ContextScope scope(true, context_);
        // The same queue object is attached again, so a reference from OpenMonitor stays valid.
        AttachMonitor(*monitor_);
    }
    return true;
}

MonitorQueue &RunSession::OpenMonitor(size_t bound) {
    if (!monitor_) {
        monitor_ = std::make_unique<MonitorQueue>(bound);
        const ContextScope scope(ownsContext_, context_);
        AttachMonitor(*monitor_);
    }
    return *monitor_;
}

void RunSession::CloseMonitor() {
    if (!monitor_) return;
    {
        const ContextScope scope(ownsContext_, context_);
        DetachMonitor(*monitor_);
    }
    monitor_.reset();
}

RunSession *SelectSession(RunSession *session) {
    RunSession *previous = tCurrent;
    tCurrent = session;
    return previous;
}

RunSession *CurrentSession() { return tCurrent; }

SessionScope::SessionScope(RunSession &session) : previous_(SelectSession(&session)) {
    if (session.ownsContext_) {
        previousContext_ = FPSelectContext(session.context_);
        // Remembered here because OwnContext may run inside the scope; the destructor then
        // restores no context it never saved.
        selectedContext_ = true;
    }
}

SessionScope::~SessionScope() {
    if (selectedContext_) FPSelectContext(previousContext_);
    SelectSession(previous_);
}

}  // namespace fpcore
