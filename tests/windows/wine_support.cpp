// SPDX-License-Identifier: MIT
#include "wine_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wintest {

// Reads the test environment and converts bytes to and from hex text. EmulatorReceived rereads the
// log from its start on every call and passes the marked lines through Hex, so its result covers
// the whole log, not just what is new.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int EmulatorCom() {
    const char *com = std::getenv("FPWINE_COM");
    const char *log = std::getenv("FPWINE_EMU_LOG");
    if (!com || !log || !*log) return 0;
    const int n = std::atoi(com);
    // Text that is not a number gives 0 from atoi and so counts as no emulator.
    return n >= 1 && n <= 255 ? n : 0;
}

Bytes EmulatorReceived() {
    Bytes all;
    const char *path = std::getenv("FPWINE_EMU_LOG");
    if (!path) return all;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    const std::string mark = "fpemu -> ";
    while (std::getline(in, line)) {
        // Other log lines are skipped; the mark must open the line.
        if (line.rfind(mark, 0) != 0) continue;
        const Bytes b = Hex(line.c_str() + mark.size());
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

Bytes Hex(const char *text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
    return out;
}

std::string HexText(const Bytes &bytes) {
    std::string s;
    // Two digits, a space and the terminating null.
    char h[4];
    for (uint8_t b : bytes) {
        std::snprintf(h, sizeof h, "%02X ", b);
        s += h;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace wintest
