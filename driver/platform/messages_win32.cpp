// Posting results and killing timers on Windows: the system's own queue.
#include "messages.h"

#include <windows.h>

#include <mutex>

namespace fp::platform {

namespace {

struct KilledTimer {
    void *window;
    uintptr_t id;
};
constexpr size_t kKilledMax = 64;
KilledTimer killed[kKilledMax];
size_t killedCount = 0;  // total ever; the ring keeps the last kKilledMax
std::mutex timerMutex;

}  // namespace

bool postMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // With no window the message goes to the calling thread's queue.
    return PostMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

bool peekMessage(void *window, uint32_t *message, uintptr_t *wParam, intptr_t *lParam) {
    // Null window: the thread's own messages only ((HWND)-1), never another
    // window's. Results use application message numbers, so the system's
    // own messages stay where they are.
    HWND filter = window ? static_cast<HWND>(window) : reinterpret_cast<HWND>(-1);
    MSG msg;
    if (!PeekMessageA(&msg, filter, WM_USER, 0xBFFF, PM_REMOVE)) return false;
    if (message) *message = msg.message;
    if (wParam) *wParam = msg.wParam;
    if (lParam) *lParam = msg.lParam;
    return true;
}

bool killTimer(void *window, uintptr_t timerId) {
    {
        std::lock_guard<std::mutex> lock(timerMutex);
        killed[killedCount % kKilledMax] = {window, timerId};
        ++killedCount;
    }
    return KillTimer(static_cast<HWND>(window), timerId);
}

bool timerWasKilled(void *window, uintptr_t timerId) {
    std::lock_guard<std::mutex> lock(timerMutex);
    const size_t n = killedCount < kKilledMax ? killedCount : kKilledMax;
    for (size_t i = 0; i < n; ++i)
        if (killed[i].window == window && killed[i].id == timerId) return true;
    return false;
}

}  // namespace fp::platform
