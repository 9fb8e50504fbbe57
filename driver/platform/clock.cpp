// SPDX-License-Identifier: MIT
// Real time is the monotonic clock; virtual time is a counter that waiting
// advances, so tests can run minutes of silence in microseconds.
#include "platform/clock.h"

#include <atomic>

#include "clock/monotonic.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace fp::platform {

namespace {
// Reading, sleeping, switching and advancing all look first at the calling thread's own clock, and
// use the process-wide pair below only when the thread has none. Either clock is real or virtual.
// A virtual one moves forward only through sleeps and advances, and switching it on or off puts it
// back to 0.
std::atomic<bool> virtualOn{false};
std::atomic<uint64_t> virtualNow{0};

struct ThreadClock {
    bool own = false;
    bool virtualOn = false;
    uint64_t now = 0;
};
constinit thread_local ThreadClock threadClock;
// Threads that have turned a clock of their own on (and not off again). While
// there are none, no call reaches the thread's storage: in a library loaded
// at run time every such reach is a call into the loader, and the clock is
// read on every byte.
std::atomic<int> threadClocks{0};

ThreadClock *ownClock() {
    if (threadClocks.load(std::memory_order_relaxed) == 0) return nullptr;
    ThreadClock &t = threadClock;
    return t.own ? &t : nullptr;
}

uint64_t realNowMs() { return fp::monotonicMs(); }

// The pauses suspend the thread, as the system's own Sleep does.
void realSleepMs(uint32_t ms) {
#if defined(_WIN32)
    ::Sleep(ms);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}
}  // namespace

uint64_t clockNowMs() {
    if (const ThreadClock *t = ownClock()) return t->virtualOn ? t->now : realNowMs();
    return virtualOn.load(std::memory_order_relaxed) ? virtualNow.load(std::memory_order_relaxed) : realNowMs();
}

void clockSleepMs(uint32_t ms) {
    if (ThreadClock *t = ownClock()) {
        if (t->virtualOn)
            t->now += ms;
        else if (ms)
            realSleepMs(ms);
        return;
    }
    if (virtualOn.load(std::memory_order_relaxed)) {
        virtualNow.fetch_add(ms, std::memory_order_relaxed);
        return;
    }
    if (ms) realSleepMs(ms);
}

void clockUseVirtual(bool on) {
    if (ThreadClock *t = ownClock()) {
        t->now = 0;
        t->virtualOn = on;
        return;
    }
    virtualNow.store(0, std::memory_order_relaxed);
    virtualOn.store(on, std::memory_order_relaxed);
}

bool clockIsVirtual() {
    if (const ThreadClock *t = ownClock()) return t->virtualOn;
    return virtualOn.load(std::memory_order_relaxed);
}

void clockAdvanceMs(uint64_t ms) {
    if (ThreadClock *t = ownClock()) {
        if (t->virtualOn) t->now += ms;
        return;
    }
    if (virtualOn.load(std::memory_order_relaxed)) virtualNow.fetch_add(ms, std::memory_order_relaxed);
}

void clockUseThreadVirtual(bool on) {
    ThreadClock &t = threadClock;
    // Counted before the thread's first use of its own clock, so that the
    // thread itself always finds it. A thread that ends with its clock on
    // leaves the count up: the others then only look at their own storage
    // again, which tells them they have none.
    if (on && !t.own) threadClocks.fetch_add(1, std::memory_order_relaxed);
    if (!on && t.own) threadClocks.fetch_sub(1, std::memory_order_relaxed);
    t = ThreadClock{on, on, 0};
}

void clockUtc(std::time_t t, std::tm &out) {
#if defined(_WIN32)
    gmtime_s(&out, &t);
#else
    gmtime_r(&t, &out);
#endif
}

}  // namespace fp::platform
