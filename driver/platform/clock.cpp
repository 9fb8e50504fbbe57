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

// While own is false the other two fields are ignored; while it is true the process-wide clock is
// ignored, even if this thread runs on real time.
struct ThreadClock {
    bool own = false;
    bool virtualOn = false;
    uint64_t now = 0;
};
#if defined(__ELF__)
constinit thread_local ThreadClock threadClock __attribute__((tls_model("initial-exec")));
#else
constinit thread_local ThreadClock threadClock;
#endif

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
    if (threadClock.own) return threadClock.virtualOn ? threadClock.now : realNowMs();
    return virtualOn.load(std::memory_order_relaxed) ? virtualNow.load(std::memory_order_relaxed) : realNowMs();
}

void clockSleepMs(uint32_t ms) {
    if (threadClock.own && threadClock.virtualOn) {
        threadClock.now += ms;
        return;
    }
    if (threadClock.own) {
        // A real sleep of 0 returns without a system call, so it does not yield the processor.
        if (ms) realSleepMs(ms);
        return;
    }
    if (virtualOn.load(std::memory_order_relaxed)) {
        virtualNow.fetch_add(ms, std::memory_order_relaxed);
        return;
    }
    if (ms) realSleepMs(ms);
}

void clockUseVirtual(bool on) {
    if (threadClock.own) {
        threadClock.now = 0;
        threadClock.virtualOn = on;
        return;
    }
    virtualNow.store(0, std::memory_order_relaxed);
    virtualOn.store(on, std::memory_order_relaxed);
}

bool clockIsVirtual() {
    if (threadClock.own) return threadClock.virtualOn;
    return virtualOn.load(std::memory_order_relaxed);
}

void clockAdvanceMs(uint64_t ms) {
    if (threadClock.own) {
        // Virtual at 500, advancing by 200 gives 700; on real time the call does nothing.
        if (threadClock.virtualOn) threadClock.now += ms;
        return;
    }
    if (virtualOn.load(std::memory_order_relaxed)) virtualNow.fetch_add(ms, std::memory_order_relaxed);
}

// Off clears own too, so the thread rejoins the process-wide clock. To keep its own clock on real
// time, a thread calls clockUseVirtual(false) after switching this on.
void clockUseThreadVirtual(bool on) { threadClock = ThreadClock{on, on, 0}; }

}  // namespace fp::platform
