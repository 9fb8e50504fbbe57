// SPDX-License-Identifier: MIT
// fprun's stop signals and the pipe through which their handler wakes the
// watcher thread (a write is all a handler may safely do).
#pragma once

#include "win_console.h"

namespace fprun {

// Opens the wake pipe into <fds> (reading end first); both ends -1 when it
// cannot be had. The writing end never blocks, so a handler cannot hang on
// a full pipe.
void OpenWakePipe(int fds[2]);

// One byte into the pipe; async-signal-safe.
void WriteWakeByte(int fd);

// Sleeps until a byte comes; the read's result (> 0 a byte, else the pipe
// is gone). An interrupted read is retried.
int ReadWakeByte(int fd);

// Sends SIGINT, SIGTERM and SIGHUP (on Windows SIGTERM and the console's
// events, through <onConsole> and <level>) to the stop handler, and keeps a
// reader that went away or a file-size limit from killing the process.
void InstallStopHandlers(void (*onSignal)(int), void (*onConsole)(ConsoleStop), int (*level)());

// Called by the handler on each delivery: where a handler is reset when it
// runs, it is put back.
void RearmStopHandler(int signal, void (*onSignal)(int));

}  // namespace fprun
