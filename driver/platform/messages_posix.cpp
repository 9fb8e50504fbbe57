// SPDX-License-Identifier: MIT
// Posted messages without a window system: every window handle names a queue
// of its own, and a message posted with no window goes to the posting
// thread's queue, as PostMessage/PostThreadMessage do. Queues are fixed rings
// (no allocation when posting); a full queue refuses the message, as a full
// Windows queue does.
#include <cstddef>
#include <mutex>

#include "platform/messages.h"

namespace fp::platform {

namespace {

struct Msg {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

constexpr size_t kQueueSize = 256;

struct Ring {
    Msg items[kQueueSize];
    size_t head;
    size_t count;

    bool push(const Msg &m) {
        if (count == kQueueSize) return false;
        items[(head + count) % kQueueSize] = m;
        ++count;
        return true;
    }
    bool pop(Msg *m) {
        if (count == 0) return false;
        *m = items[head];
        head = (head + 1) % kQueueSize;
        --count;
        return true;
    }
};

// Queues of windows: a slot is taken by the first post to a window and given
// back when its queue runs empty.
constexpr size_t kWindowSlots = 32;
struct WindowQueue {
    void *window;
    Ring ring;
};
WindowQueue windowQueues[kWindowSlots];
std::mutex windowMutex;

thread_local Ring threadQueue;

}  // namespace

bool postMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const Msg m{message, wParam, lParam};
    if (!window) return threadQueue.push(m);
    std::lock_guard<std::mutex> lock(windowMutex);
    WindowQueue *free = nullptr;
    for (WindowQueue &q : windowQueues) {
        if (q.window == window) return q.ring.push(m);
        if (!q.window && !free) free = &q;
    }
    if (!free) return false;
    free->window = window;
    free->ring.head = free->ring.count = 0;
    return free->ring.push(m);
}

bool peekMessage(void *window, uint32_t *message, uintptr_t *wParam, intptr_t *lParam) {
    Msg m{};
    if (!window) {
        if (!threadQueue.pop(&m)) return false;
    } else {
        std::lock_guard<std::mutex> lock(windowMutex);
        WindowQueue *q = nullptr;
        for (WindowQueue &c : windowQueues)
            if (c.window == window) q = &c;
        if (!q || !q->ring.pop(&m)) return false;
        if (q->ring.count == 0) q->window = nullptr;
    }
    if (message) *message = m.message;
    if (wParam) *wParam = m.wParam;
    if (lParam) *lParam = m.lParam;
    return true;
}

bool killTimer(void *window, uintptr_t timerId) {
    noteKilledTimer(window, timerId);
    return true;
}

}  // namespace fp::platform
