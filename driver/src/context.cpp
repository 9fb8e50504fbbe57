// SPDX-License-Identifier: MIT
// Contexts: a printer's whole driver state each, and the calling thread's
// choice among them. The contexts made here are listed with the number of
// threads that have each one selected, so that a context still in use on
// another thread is never freed under it, and a pointer that is no context
// is refused rather than followed.
#include <mutex>
#include <new>
#include <unordered_map>

#include "port.h"
#include "state.h"
#include "trace.h"

namespace fp {

namespace {

std::mutex contextsMutex;
// Context -> how many threads have it selected.
std::unordered_map<const DriverState *, int> &contexts() {
    static std::unordered_map<const DriverState *, int> made;
    return made;
}

// At a thread's end, where the system runs its thread-end handlers (POSIX;
// not Windows under MinGW): its selection no longer holds its context.
struct Selection {
    bool armed = false;
    ~Selection() {
        if (currentContext == &defaultContext) return;
        std::lock_guard<std::mutex> lock(contextsMutex);
        auto it = contexts().find(currentContext);
        if (it != contexts().end()) --it->second;
        currentContext = &defaultContext;
    }
};
thread_local Selection selection;

DriverState *fromHandle(FPContext handle) { return reinterpret_cast<DriverState *>(handle); }
FPContext toHandle(DriverState *c) { return c == &defaultContext ? nullptr : reinterpret_cast<FPContext>(c); }

}  // namespace

}  // namespace fp

using namespace fp;

extern "C" FPEXPORT FPContext FPAPI FPCreateContext(void) {
    auto *c = new (std::nothrow) DriverState{};
    if (!c) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(contextsMutex);
        contexts().emplace(c, 0);
    } catch (...) {
        delete c;
        return nullptr;
    }
    return toHandle(c);
}

extern "C" FPEXPORT FPContext FPAPI FPSelectContext(FPContext handle) {
    DriverState *next = handle ? fromHandle(handle) : &defaultContext;
    DriverState *previous = currentContext;
    if (next == previous) return toHandle(previous);
    selection.armed = true;  // registers the thread's end
    {
        std::lock_guard<std::mutex> lock(contextsMutex);
        if (next != &defaultContext) {
            auto it = contexts().find(next);
            if (it == contexts().end()) return toHandle(previous);  // no context: nothing changes
            ++it->second;
        }
        if (previous != &defaultContext) {
            auto it = contexts().find(previous);
            if (it != contexts().end()) --it->second;
        }
    }
    currentContext = next;
    return toHandle(previous);
}

extern "C" FPEXPORT int FPAPI FPDestroyContext(FPContext handle) {
    DriverState *c = fromHandle(handle);
    if (!c || c == &defaultContext) return 0;
    const bool mine = currentContext == c;
    {
        std::lock_guard<std::mutex> lock(contextsMutex);
        auto it = contexts().find(c);
        if (it == contexts().end()) return 0;
        if (it->second > (mine ? 1 : 0)) return 0;  // current on another thread
        contexts().erase(it);
    }
    // Its port released and its trace closed as a closing would, on this
    // thread, which now holds the only reference.
    DriverState *previous = currentContext;
    currentContext = c;
    if (c->PortHeld) CloseFPport();
    trace::release();
    currentContext = mine ? &defaultContext : previous;
    delete c;
    return 1;
}

// Not looked up in the list: that takes a lock, and a signal handler may not.
extern "C" FPEXPORT int FPAPI FPCancelContext(FPContext handle) {
    DriverState &c = handle ? *fromHandle(handle) : defaultContext;
    const bool waiting = c.Waiting.raised.load(std::memory_order_relaxed);
    c.Cancel.raised.store(true, std::memory_order_relaxed);
    return waiting ? 1 : 0;
}
