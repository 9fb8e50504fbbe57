// SPDX-License-Identifier: MIT
#include "console_window.h"

namespace fpcore {

ConsoleWindow::ConnectionChange ConsoleWindow::ChangeConnection(bool connected, int portIndex, int speedIndex) {
    if (!connected) {
        const int speed = BaudForIndex(speedIndex);
        if (speed == 0) return ConnectionChange::None;
        if (InitFPport(portIndex + 1, speed) == -1) return ConnectionChange::Refused;
        State().StopRequested = false;
        return ConnectionChange::Connected;
    }
    if (CloseFPport() == 0) return ConnectionChange::None;
    State().StopRequested = true;
    return ConnectionChange::Disconnected;
}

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
