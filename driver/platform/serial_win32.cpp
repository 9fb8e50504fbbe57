// SPDX-License-Identifier: MIT
// The serial port on Windows: the system's own communication functions.
#include "serial.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace fp::platform {
namespace {

// Handles this backend opened and has not closed, with their COM numbers. An
// operation on any other value (0, -1, a handle already closed) fails without
// reaching the system, so a stale handle can never close or read a handle the
// process reuses.
struct OpenPort {
    HANDLE handle;
    int com;  // 0: not a COMn name
};
constexpr int kMaxOpen = 32;
std::mutex openMutex;
OpenPort openPorts[kMaxOpen] = {};

bool isOurs(PortHandle h) {
    if (h == kNoHandle || h == kInvalidHandle) return false;
    std::lock_guard<std::mutex> lock(openMutex);
    for (const OpenPort &o : openPorts)
        if (o.handle && o.handle == reinterpret_cast<HANDLE>(h)) return true;
    return false;
}

bool held(int com) {
    std::lock_guard<std::mutex> lock(openMutex);
    for (const OpenPort &o : openPorts)
        if (o.handle && com != 0 && o.com == com) return true;
    return false;
}

bool remember(HANDLE h, int com) {
    std::lock_guard<std::mutex> lock(openMutex);
    for (OpenPort &o : openPorts)
        if (!o.handle) {
            o = {h, com};
            return true;
        }
    return false;
}

void forget(HANDLE h) {
    std::lock_guard<std::mutex> lock(openMutex);
    for (OpenPort &o : openPorts)
        if (o.handle == h) o = {};
}

HANDLE asHandle(PortHandle h) { return reinterpret_cast<HANDLE>(h); }

PortHandle refuseWin(OpenError why) {
    setOpenError(why);
    return kInvalidHandle;
}

OpenError openErrorOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_INVALID_NAME: return OpenError::Missing;
        // What the system answers for a COM port another program holds.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return OpenError::Busy;
        default: return OpenError::Failed;
    }
}

PortHandle winOpen(const char *portName) {
    // The system refuses a second opening of a COM port, whoever holds it.
    // A port this process holds is refused here as well, before the system
    // is asked: Wine, for one, lets a serial device be opened twice.
    if (!portName || !*portName) return refuseWin(OpenError::Missing);
    const int com = comPortNumber(portName);
    if (held(com)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return refuseWin(OpenError::Busy);
    }
    // "COM10" and above open only through the device namespace; the prefix
    // works for COM1..COM9 as well.
    char path[MAX_PATH];
    const std::string_view ns = fp::ports::kDeviceNamespace;  // a literal: terminated
    const char *prefix = std::strncmp(portName, ns.data(), ns.size()) == 0 ? "" : ns.data();
    if (std::snprintf(path, sizeof path, "%s%s", prefix, portName) >= static_cast<int>(sizeof path))
        return refuseWin(OpenError::Missing);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                           OPEN_EXISTING, 0 /* blocking, not overlapped */, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refuseWin(openErrorOf(GetLastError()));
    if (!remember(h, com)) {
        CloseHandle(h);
        return refuseWin(OpenError::Failed);
    }
    return reinterpret_cast<PortHandle>(h);
}

bool winSetupQueues(PortHandle h, uint32_t in, uint32_t out) {
    return isOurs(h) && SetupComm(asHandle(h), in, out);
}

bool winSetTimeouts(PortHandle h, const Timeouts &t) {
    if (!isOurs(h)) return false;
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = t.ReadIntervalTimeout;
    ct.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    ct.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    ct.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    ct.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return SetCommTimeouts(asHandle(h), &ct);
}

bool winSetLine(PortHandle h, const LineSettings &line) {
    if (!isOurs(h)) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(asHandle(h), &dcb)) return false;
    // The system's own mode-text parser fills the record, as it would for
    // the text the settings came from; handshaking stays as it sets it.
    char mode[64];
    const char *stop = line.stopBits == kOneAndAHalfStopBits ? "1.5" : line.stopBits == 2 ? "2" : "1";
    std::snprintf(mode, sizeof mode, "%lu,%c,%u,%s", static_cast<unsigned long>(line.baud), line.parity,
                  static_cast<unsigned>(line.dataBits), stop);
    if (!BuildCommDCBA(mode, &dcb)) return false;
    return SetCommState(asHandle(h), &dcb);
}

bool winFlush(PortHandle h) { return isOurs(h) && FlushFileBuffers(asHandle(h)); }

bool winPurge(PortHandle h, unsigned flags) {
    // Our flag values are the system's PURGE_* values.
    static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
                  kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR);
    return isOurs(h) && PurgeComm(asHandle(h), flags);
}

ReadResult winReadByte(PortHandle h, uint8_t *byte) {
    if (!isOurs(h)) return ReadResult::Error;
    DWORD got = 0;
    if (!ReadFile(asHandle(h), byte, 1, &got, nullptr)) return ReadResult::Error;
    return got == 1 ? ReadResult::Byte : ReadResult::Empty;
}

bool winWrite(PortHandle h, const void *data, size_t size, size_t *written) {
    DWORD n = 0;
    const bool ok = isOurs(h) && WriteFile(asHandle(h), data, static_cast<DWORD>(size), &n, nullptr);
    if (written) *written = n;
    return ok;
}

bool winClearErrors(PortHandle h) {
    if (!isOurs(h)) return false;
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(asHandle(h), &errors, &stat);
}

bool winLost(PortHandle h, char *why, size_t size) {
    if (!isOurs(h)) return false;
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(asHandle(h), &errors, &stat)) return false;
    const DWORD code = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
    if (n == 0) std::snprintf(why, size, "error %lu", static_cast<unsigned long>(code));
    else std::snprintf(why, size, "%s", text);
    return true;
}

bool winClose(PortHandle h) {
    if (!isOurs(h)) return false;
    forget(asHandle(h));
    return CloseHandle(asHandle(h));
}

const SerialOps kWin32Ops = {
    "win32",  claimsAnyName, winOpen, winSetupQueues, winSetTimeouts, winSetLine, winFlush,
    winPurge,      winReadByte, winWrite,    winClearErrors, winClose,       winLost,
};

}  // namespace

bool win32BuildLineSettings(const char *mode, LineSettings *line) {
    if (!mode || !line) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA(mode, &dcb)) return false;
    static constexpr char kParities[] = "NOEMS";  // NOPARITY .. SPACEPARITY
    LineSettings out;
    out.baud = dcb.BaudRate;
    out.parity = dcb.Parity < 5 ? kParities[dcb.Parity] : 'N';
    out.dataBits = dcb.ByteSize;
    out.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : dcb.StopBits == ONE5STOPBITS ? kOneAndAHalfStopBits : 1;
    *line = out;
    return true;
}

const SerialOps &win32SerialOps() { return kWin32Ops; }

}  // namespace fp::platform
