/* SPDX-License-Identifier: MIT */
// fprun started again as a child of itself, its standard output (and, when
// asked, its standard error) on a pipe to the parent: --detect probes every
// port this way, and a rack runs every printer this way, because the driver
// serves one port from one process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fprun {

struct ChildProcess {
    bool started = false;
    intptr_t id = -1;       // the pid; on Windows the process handle
    intptr_t thread = 0;    // Windows: the main thread's handle
    intptr_t output = -1;   // the pipe's read end: a descriptor, or a HANDLE on Windows
};

struct ChildOptions {
    bool mergeErrors = false;  // standard error on the pipe too (else inherited)
    bool ownGroup = false;     // POSIX: a process group of its own, so that the
                               // terminal's Ctrl-C reaches the parent alone
};

// Starts <self> with <args> (argv[1] on); standard input is the null device.
// False when it could not be started.
bool StartChild(const std::string &self, const std::vector<std::string> &args, const ChildOptions &options,
                ChildProcess *child);

// Blocks until the child writes or closes its end: the bytes read, 0 at its
// end, -1 on an error.
long ReadChild(ChildProcess &child, char *buffer, size_t size);
void CloseChildOutput(ChildProcess &child);

// Waits for its end: its exit code, or 128 + the signal that ended it.
int WaitChild(ChildProcess &child);
void KillChild(ChildProcess &child);

// Passes the parent's stop level on (see InstallInterruptHandlers): level 1
// as Ctrl-C, higher levels as SIGTERM. On Windows the console's Ctrl-C
// reaches every child by itself, and nothing is sent.
void InterruptChild(ChildProcess &child, int level);

}  // namespace fprun
