/* SPDX-License-Identifier: MIT */
// fprun on a Windows console: text in the user's language, its width and
// the console's stop events. Elsewhere these do nothing.
#pragma once

namespace fprun {

// Standard output and standard error that are a console are written as
// UTF-16 (WriteConsoleW), so Cyrillic shows whatever the console's code page
// (866 on a Russian Windows); a file or pipe gets the UTF-8 bytes as they
// are. Call before the first output.
void UseConsoleText();

// The columns of the console that standard output (<fd> 1) or standard
// error (2) writes to; 0 when it is no console, and always elsewhere.
int ConsoleColumns(int fd);

// How a console event stands to the POSIX signals.
enum class ConsoleStop {
    Interrupt,  // Ctrl-C: as SIGINT
    Terminate,  // Ctrl-Break: as SIGTERM
    Hangup,     // the console closed, the user logged off, shutdown: as SIGHUP
};

// Hands Ctrl-C, Ctrl-Break and the console's closing to <stop>, on a thread
// of the system's. After a closing the system ends the process once the
// handler returns (within 5 s), so the handler waits: while <stopLevel>
// stays below 3 for 3 s it raises <stop> to Interrupt once more (the run
// then quits at once), and waits for the process to end.
void InstallConsoleStopHandler(void (*stop)(ConsoleStop), int (*stopLevel)());

// The handler itself (Windows only), as the system calls it with a
// CTRL_*_EVENT: nonzero when the event was taken. For a closing it does not
// return.
int HandleConsoleEvent(unsigned long event);

}  // namespace fprun
