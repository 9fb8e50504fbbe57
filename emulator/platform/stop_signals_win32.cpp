// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include <windows.h>

namespace fpemu {
namespace {

volatile sig_atomic_t g_stop = 0;

// Ctrl-C, Ctrl-Break and a closed console end the server through its loop,
// which looks at the flag at least every 100 ms.
BOOL WINAPI onConsoleEvent(DWORD event) {
    g_stop = 1;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(2000);  // the process ends when this returns: let main finish first
    return TRUE;
}

}  // namespace

const volatile sig_atomic_t *CatchStopSignals(int *wakeRead) {
    *wakeRead = -1;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    return &g_stop;
}

}  // namespace fpemu
