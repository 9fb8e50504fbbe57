// The serial port as the driver sees it: the handful of operations the link,
// the submission and the reply parser ask of a port. Each backend (POSIX
// termios, Win32, in-memory) fills one SerialOps table; the functions below
// dispatch on the handle, so the driver above never includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>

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
    uint8_t stopBits = 1;  // 1 or 2 (a mode text's 1.5 is rejected)
};

// Purge flags, bit for bit as the system's PURGE_* values.
enum : unsigned {
    kPurgeTxAbort = 0x01,
    kPurgeRxAbort = 0x02,
    kPurgeTxClear = 0x04,
    kPurgeRxClear = 0x08,
};

enum class ReadResult { Byte, Empty, Error };

struct SerialOps {
    const char *name;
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
};

// Parses a mode text "COMn:baud,parity,data,stop" (the COMn: part optional)
// into *line. Rejects what the port cannot honour: a speed the system has
// no setting for, an unknown parity, data bits outside 5..8, stop bits
// other than 1 or 2, trailing junk.
bool buildLineSettings(const char *mode, LineSettings *line);

// n for a port name "COMn" (any case, an optional "\\.\" before it, n from 1
// to 255); 0 for any other name.
int comPortNumber(const char *portName);

// Dispatching front: the in-memory backend for ports registered with it,
// else the operating system's backend.
PortHandle serialOpen(const char *portName);
bool serialSetupQueues(PortHandle, uint32_t inBytes, uint32_t outBytes);
bool serialSetTimeouts(PortHandle, const Timeouts &);
bool serialSetLine(PortHandle, const LineSettings &);
bool serialFlush(PortHandle);
bool serialPurge(PortHandle, unsigned flags);
ReadResult serialReadByte(PortHandle, uint8_t *byte);
bool serialWrite(PortHandle, const void *data, size_t size, size_t *written);
bool serialClearErrors(PortHandle);
bool serialClose(PortHandle);

// The backends.
const SerialOps &posixSerialOps();
const SerialOps &win32SerialOps();
const SerialOps &memorySerialOps();
const SerialOps &netSerialOps();

// A network serial server's address, socket://host:port (raw TCP) or
// rfc2217://host:port (Telnet COM-port control). A port name may be one,
// and so may the value of FPDRIVER_COMn for the port COMn.
bool isNetUrl(const char *name);
bool isNetHandle(PortHandle h);

}  // namespace fp::platform
