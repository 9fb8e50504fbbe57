// SPDX-License-Identifier: MIT
#include "own_console.h"

#include <windows.h>

namespace fpemu {

// Tells a console that fpemu has to itself, with standard input on a character device, from a
// shared or redirected one, and waits there for a key.
bool OwnConsole() {
    DWORD processes[2];
    return GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1 &&
           GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR;
}

void WaitForKey() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed before this point would otherwise end the wait at once.
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0) return;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) return;
    }
}

}  // namespace fpemu
