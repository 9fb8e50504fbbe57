/* SPDX-License-Identifier: MIT */
// The serial port as the driver sees it: the handful of operations the link,
// the submission and the reply parser ask of a port. Each backend (POSIX
// termios, Win32, network; the tests' in-memory one) fills one SerialOps
// table. serialBackendFor picks the backend once, from the port's name, when
// the port opens; whoever opened it keeps that table with the handle and
// calls through it (a handle alone never names its backend), so the driver
// above never includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/com_name.h"

namespace fp::platform {

// The system handle of a port. 0 means "never opened", -1 "open failed";
// an open port's handle is neither.
using PortHandle = intptr_t;
inline constexpr PortHandle kNoHandle = 0;
inline constexpr PortHandle kInvalidHandle = -1;

// The read/write time-out record, field for field as the driver keeps it.
struct Timeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// Line settings built from a mode text such as "COM3:19200,N,8,1".
struct LineSettings {
    uint32_t baud = 0;
    char parity = 'N';   // N, E, O, M or S
    uint8_t dataBits = 8;
    uint8_t stopBits = 1;  // 1, 2, or kOneAndAHalfStopBits
};

// 1.5 stop bits: only the Windows mode-text parser takes them (with 5 data
// bits); termios has no such setting.
inline constexpr uint8_t kOneAndAHalfStopBits = 3;

// Purge flags, bit for bit as the system's PURGE_* values.
enum : unsigned {
    kPurgeTxAbort = 0x01,
    kPurgeRxAbort = 0x02,
    kPurgeTxClear = 0x04,
    kPurgeRxClear = 0x08,
};

enum class ReadResult { Byte, Empty, Error };

// Why an opening failed, value for value as the FP_OPEN_* codes of fpdriver.h.
enum class OpenError : int {
    None = 0,
    Missing,      // no such device, or nothing behind the COM number
    Busy,         // held by another program (or by this one)
    Denied,       // no permission
    NotSerial,    // opened, but no serial line
    BadAddress,   // a network address that is malformed
    Refused,      // the server refused the connection
    NoAnswer,     // the server did not answer in time
    Unresolved,   // the server's name did not resolve
    BadSettings,  // the speed or line settings were refused
    Failed,       // any other system error
};

// The cause of the last failed open on the calling thread, as errno is for a
// system call: a backend's open sets it before it returns kInvalidHandle.
void setOpenError(OpenError why);
OpenError lastOpenError();

struct SerialOps {
    const char *name;  // names the backend in the failure trace
    // Whether this backend serves the port <portName>: asked in the order of
    // the backend list, the first that claims a name opens it.
    bool (*claims)(const char *portName);
    PortHandle (*open)(const char *portName);  // exclusive; kInvalidHandle on failure
    bool (*setupQueues)(PortHandle, uint32_t inBytes, uint32_t outBytes);
    bool (*setTimeouts)(PortHandle, const Timeouts &);
    bool (*setLine)(PortHandle, const LineSettings &);
    bool (*flush)(PortHandle);
    bool (*purge)(PortHandle, unsigned flags);
    // One byte, waiting at most the read time-out. Error: the read failed
    // with an error code (port gone, bad handle); it returns at once.
    ReadResult (*readByte)(PortHandle, uint8_t *byte);
    bool (*write)(PortHandle, const void *data, size_t size, size_t *written);
    bool (*clearErrors)(PortHandle);
    bool (*close)(PortHandle);
    // Whether the line behind <h> is gone for good - hung up, unplugged, the
    // server's connection closed or reset - asked of the backend in its own
    // way, without reading a byte the driver awaits. When it is, a short
    // reason goes to <why> (<size> bytes, terminated).
    bool (*lost)(PortHandle, char *why, size_t size);
    // Optional (null where a backend has none): the backend's own object
    // for an open port, which the caller keeps with the handle, and a read
    // through it that needs no look-up of the handle. The object stays
    // valid for as long as the port is open; readByteAt fails once the
    // handle no longer names it.
    void *(*portObject)(PortHandle) = nullptr;
    ReadResult (*readByteAt)(void *object, PortHandle, uint8_t *byte) = nullptr;
};

// Fills *line from a mode text "COMn:baud,parity,data,stop" (the COMn: part
// optional), or refuses it and leaves *line alone. The system decides what a
// port can honour: on Windows its own mode-text parser (BuildCommDCBA) judges
// the text, so every speed it takes is taken (14400, 256000, non-standard
// rates); elsewhere parseModeText judges it with termiosSpeed.
bool buildLineSettings(const char *mode, LineSettings *line);

// The portable mode-text parser: refuses a speed <speedOk> rejects, an
// unknown parity, data bits outside 5..8, stop bits other than 1 or 2, and
// trailing junk.
bool parseModeText(const char *mode, LineSettings *line, bool (*speedOk)(uint32_t baud));

#if defined(_WIN32)
// BuildCommDCBA on <mode>, the record it fills read back into *line.
bool win32BuildLineSettings(const char *mode, LineSettings *line);
#else
// Whether termios has a setting for <baud> on this system.
bool termiosSpeed(uint32_t baud);
// Whether the terminal <fd> is one the kernel writes its own messages to:
// /dev/console, or a device named in <activeList> (the kernel's list of
// active consoles, names relative to <devDir>). On a machine whose COM1 is
// the console line, that port opens like any serial port, yet no printer is
// behind it and every frame would meet the kernel's output.
bool isSystemConsole(int fd, const char *activeList, const char *devDir);
#endif

// COM names: comPortNumber, hasComForm and comVariable (ports/com_name.h).
using fp::ports::comPortNumber;
using fp::ports::comVariable;
using fp::ports::hasComForm;

// The backend that serves <portName>: the test backend when one is set and
// claims the name, the network one for a server's address (the name, or
// FPDRIVER_COMn), else the operating system's. Adding a backend is one entry
// in the list in serial.cpp.
const SerialOps &serialBackendFor(const char *portName);

// A backend asked before the list; null for none. The
// shipped driver has none: the tests' in-memory ports set theirs when the
// first one is registered.
void setTestBackend(const SerialOps *ops);

// A backend that serves nothing: every operation fails. What a driver that
// never opened a port calls.
const SerialOps &closedSerialOps();

// The operating system's backends claim every name.
bool claimsAnyName(const char *portName);

// The backends.
const SerialOps &posixSerialOps();
const SerialOps &win32SerialOps();
const SerialOps &netSerialOps();

// A network serial server's address, socket://host:port (raw TCP) or
// rfc2217://host:port (Telnet COM-port control). A port name may be one,
// and so may the value of FPDRIVER_COMn for the port COMn.
bool isNetUrl(const char *name);

}  // namespace fp::platform
