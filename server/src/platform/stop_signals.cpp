// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace fpserve {
namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

void blockStopSignals() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void serveUntilSignal(const std::function<void()> &serve, const std::function<void(int)> &onSignal) {
    const sigset_t signals = stopSignals();
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        onSignal(sig);
    });
    serve();
    // The server may have ended on its own; wake the waiter then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
}

}  // namespace fpserve
