// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include <fcntl.h>
#include <io.h>

#include <csignal>

namespace fprun {

void OpenWakePipe(int fds[2]) {
    if (_pipe(fds, 64, _O_BINARY) != 0) fds[0] = fds[1] = -1;
}

void WriteWakeByte(int fd) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::_write(fd, &byte, 1);
}

int ReadWakeByte(int fd) {
    char byte;
    return _read(fd, &byte, 1);
}

void InstallStopHandlers(void (*onSignal)(int), void (*onConsole)(ConsoleStop), int (*level)()) {
    std::signal(SIGTERM, onSignal);
    // The console's events: Ctrl-C as SIGINT, Ctrl-Break as SIGTERM, its
    // closing as SIGHUP.
    InstallConsoleStopHandler(onConsole, level);
}

// The C library resets a handler when it delivers the signal.
void RearmStopHandler(int signal, void (*onSignal)(int)) { std::signal(signal, onSignal); }

}  // namespace fprun
