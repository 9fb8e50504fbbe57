// SPDX-License-Identifier: MIT
// Where --detect looks: the serial ports this system has, by COM name.
#include "detect.h"

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "ports/com_name.h"

namespace fprun {

std::vector<DetectCandidate> DetectCandidates(const std::function<std::string(const std::string &)> &,
                                              const std::string &) {
    std::vector<DetectCandidate> out;
    // The set merges the fixed range with the registry's ports and yields them in numeric order: a
    // listed COM3 adds nothing, a listed COM25 comes after COM20.
    std::set<int> ports;
    for (int n = 1; n <= 20; ++n) ports.insert(n);
    // The ports the system knows of, whatever their number.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char name[256], data[32];
            // The call overwrites both sizes, so they are set anew on each pass; the data size
            // holds back one byte for the terminator.
            DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
            if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataSize) !=
                ERROR_SUCCESS)
                break;
            if (type != REG_SZ) continue;
            // A registry string need not be stored with its terminating null, so one is put after
            // the bytes received.
            data[dataSize] = '\0';
            const int n = fp::ports::comListedNumber(data);
            // Numbers outside 1 to 255 are ignored.
            if (n >= 1 && n <= 255) ports.insert(n);
        }
        RegCloseKey(key);
    }
    for (int n : ports) out.push_back({"COM" + std::to_string(n), fp::ports::comWindowsDevice(n)});
    return out;
}

std::string ComDevice(int port) { return fp::ports::comWindowsDevice(port); }

}  // namespace fprun
