// SPDX-License-Identifier: MIT
// Posting results and killing timers on Windows: the system's own queue.
#include "messages.h"

#include <windows.h>

namespace fp::platform {

bool postMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // With no window the message goes to the calling thread's queue.
    return PostMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

bool peekMessage(void *window, uint32_t *message, uintptr_t *wParam, intptr_t *lParam) {
    // Null window: the thread's own messages only ((HWND)-1), never another
    // window's. Every number from WM_USER up is taken - private, WM_APP and
    // registered (C000h and above) - so that a result posted under any
    // number a program may choose is found; the system's own messages, below
    // WM_USER, stay where they are.
    HWND filter = window ? static_cast<HWND>(window) : reinterpret_cast<HWND>(-1);
    MSG msg;
    if (!PeekMessageA(&msg, filter, WM_USER, 0xFFFF, PM_REMOVE)) return false;
    if (message) *message = msg.message;
    if (wParam) *wParam = msg.wParam;
    if (lParam) *lParam = msg.lParam;
    return true;
}

bool killTimer(void *window, uintptr_t timerId) {
    noteKilledTimer(window, timerId);
    return KillTimer(static_cast<HWND>(window), timerId);
}

}  // namespace fp::platform
