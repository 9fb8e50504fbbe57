/* SPDX-License-Identifier: MIT */
// COM port names, read and written in one place for the driver and the
// console: the number a name gives, the variable that may name the device
// behind it, and the device the system gives it otherwise. Each reader keeps
// the forms its caller has always taken; they differ where noted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fp::ports {

inline constexpr int kMaxComNumber = 255;

// Windows' device namespace, which COM10 and above need and COM1..COM9 take.
inline constexpr std::string_view kDeviceNamespace = "\\\\.\\";

// The number of a port name as the driver opens it: "COMn" in any case, with
// or without the "\\.\" prefix, n from 1 to 255 with no leading zero. 0 for
// any other name.
int comPortNumber(std::string_view name);
inline int comPortNumber(const char *name) { return name ? comPortNumber(std::string_view(name)) : 0; }

// The number of a port a user types (fprun --port, --ports): "COMn" in any
// case, n from 1 to 255, leading zeros allowed ("COM007"), no prefix. 0 for
// anything else.
int comOptionNumber(std::string_view text);

// The number of a port the system lists (a SERIALCOMM value on Windows):
// "COM" in capitals and one to three characters, read as the C library's
// atoi reads them (spaces and a sign before the digits, anything after).
// 0 unless that is 1 to 255.
int comListedNumber(std::string_view value);

// Whether <name> is "COM" (capitals) and a decimal integer, as InitFPport
// forms a port name from any number: "COM1", and also "COM0", "COM-1",
// "COM256".
bool hasComForm(std::string_view name);
inline bool hasComForm(const char *name) { return name && hasComForm(std::string_view(name)); }

// The environment variable that may name the device behind a COM name:
// FPDRIVER_COMn for COMn (any case, with or without "\\.\"), FPDRIVER_COM0
// for COM0 and so on. False for a name that is no COM name, or when <var>
// (<size> bytes) is too small.
bool comVariable(const char *portName, char *var, size_t size);
std::string comVariable(int n);  // FPDRIVER_COM<n>

// The device of COMn when no variable names one: <devDir>/ttyS<n-1> on POSIX,
// \\.\COMn on Windows.
std::string comTtyDevice(int n, std::string_view devDir = "/dev");
std::string comWindowsDevice(int n);

}  // namespace fp::ports
