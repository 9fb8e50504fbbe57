// SPDX-License-Identifier: MIT
#include "run_session.h"

namespace fpcore {

namespace {
thread_local RunSession *tCurrent = nullptr;
}  // namespace

RunSession::~RunSession() {
    if (tCurrent == this) tCurrent = nullptr;
    if (ownsContext_) FPDestroyContext(context_);
}

bool RunSession::OwnContext() {
    if (ownsContext_) return true;
    context_ = FPCreateContext();
    ownsContext_ = context_ != nullptr;
    return ownsContext_;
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
        selectedContext_ = true;
    }
}

SessionScope::~SessionScope() {
    if (selectedContext_) FPSelectContext(previousContext_);
    SelectSession(previous_);
}

}  // namespace fpcore
