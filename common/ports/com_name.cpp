// SPDX-License-Identifier: MIT
#include "ports/com_name.h"

#include <cstdio>
#include <cstdlib>

namespace fp::ports {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text after a leading "COM" (<anyCase>: "com", "Com"... too), or false.
bool afterCom(std::string_view name, bool anyCase, std::string_view *rest) {
    if (name.size() < 3) return false;
    for (size_t i = 0; i < 3; ++i)
        if ((anyCase ? upper(name[i]) : name[i]) != "COM"[i]) return false;
    *rest = name.substr(3);
    return true;
}

// 1..255 for a run of one to three digits and nothing else, else 0.
int smallNumber(std::string_view digits) {
    // The cap of three digits keeps n at 999 or less, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 3) return 0;
    int n = 0;
    for (char c : digits) {
        if (!isDigit(c)) return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= kMaxComNumber ? n : 0;
}

// snprintf rather than std::to_string: the latter's digit table is a
// default-visibility object that would join the shared driver's exports.
std::string decimal(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    return text;
}

}  // namespace

int comPortNumber(std::string_view name) {
    // substr clamps to the name's length, so a name shorter than the prefix just compares unequal.
    if (name.substr(0, kDeviceNamespace.size()) == kDeviceNamespace) name.remove_prefix(kDeviceNamespace.size());
    std::string_view digits;
    // The zero test has to be here because smallNumber would read "007" as 7; empty digits pass it
    // and get 0 from smallNumber.
    if (!afterCom(name, true, &digits) || (!digits.empty() && digits[0] == '0')) return 0;
    return smallNumber(digits);
}

int comOptionNumber(std::string_view text) {
    std::string_view digits;
    if (text.size() > 6 || !afterCom(text, true, &digits)) return 0;
    return smallNumber(digits);
}

int comListedNumber(std::string_view value) {
    std::string_view rest;
    if (value.size() < 4 || value.size() > 6 || !afterCom(value, false, &rest)) return 0;
    // atoi needs the terminating null that a string_view lacks, hence the copy. "COM7:" gives 7,
    // while "COM-1" gives -1 and so 0.
    const int n = std::atoi(std::string(rest).c_str());
    return n >= 1 && n <= kMaxComNumber ? n : 0;
}

bool hasComForm(std::string_view name) {
    std::string_view rest;
    if (!afterCom(name, false, &rest)) return false;
    // Only one minus is dropped, so "COM-" fails as empty and "COM--1" on its second minus.
    if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
    if (rest.empty()) return false;
    for (char c : rest)
        if (!isDigit(c)) return false;
    return true;
}

bool comVariable(const char *portName, char *var, size_t size) {
    const int com = comPortNumber(portName);
    int n;
    // "com7" becomes FPDRIVER_COM7 through the number; "COM0", "COM256" and "COM007" have no
    // number here and are copied as written. A null name fails both tests.
    if (com != 0)
        n = std::snprintf(var, size, "FPDRIVER_COM%d", com);
    else if (hasComForm(portName))
        n = std::snprintf(var, size, "FPDRIVER_%s", portName);
    else
        return false;
    // snprintf returns the full length without the null, so n equal to size already means a cut
    // name: FPDRIVER_COM7 has 13 characters and needs 14 bytes.
    return n > 0 && static_cast<size_t>(n) < size;
}

std::string comVariable(int n) { return "FPDRIVER_COM" + decimal(n); }

std::string comTtyDevice(int n, std::string_view devDir) {
    // ttyS devices count from 0, so COM1 is ttyS0; n is not range-checked here.
    return std::string(devDir) + "/ttyS" + decimal(n - 1);
}

std::string comWindowsDevice(int n) { return std::string(kDeviceNamespace) + "COM" + decimal(n); }

}  // namespace fp::ports
