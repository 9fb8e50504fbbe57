// SPDX-License-Identifier: MIT
#include "console_window.h"

#include <string>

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

namespace {

// n of "COMn" (any case), else 0.
int ComNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 7) return 0;
    for (size_t i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i]) return 0;
    int n = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 9999 ? n : 0;
}

}  // namespace

ConsoleWindow::ConnectionChange ConsoleWindow::ChangeConnection(bool connected, std::string_view portName,
                                                                int speedIndex) {
    if (connected) return ChangeConnection(true, 0, speedIndex);
    if (const int com = ComNumber(portName)) return ChangeConnection(false, com - 1, speedIndex);
    const int speed = BaudForIndex(speedIndex);
    if (speed == 0) return ConnectionChange::None;
    if (portName.empty()) return ConnectionChange::Refused;
    if (OpenFPport(std::string(portName).c_str(), speed) == -1) return ConnectionChange::Refused;
    State().StopRequested = false;
    return ConnectionChange::Connected;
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
