// SPDX-License-Identifier: MIT
#include "console_window.h"

namespace fpcore {

ConsoleWindow *Form1 = nullptr;

int BaudForIndex(int index) {
    switch (index) {
        case 0: return 9600;
        case 1: return 19200;
        case 2: return 57600;
        case 3: return 115200;
        default: return 0;
    }
}

}  // namespace fpcore
