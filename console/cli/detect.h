/* SPDX-License-Identifier: MIT */
// fprun --detect: which port, at which speed, has a printer that answers.
//
// The ports are probed at once, each on a thread and a driver context of
// its own, through the driver's public functions.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace fprun {

// The speeds tried on each port, in this order; the first that brings an
// answer wins.
inline constexpr int kDetectSpeeds[] = {9600, 19200, 57600, 115200};
// The speed of a printer found behind a raw socket:// server, which keeps
// its own line settings: shown as "speed-set-by-the-server".
inline constexpr int kServerSpeed = -1;
std::string SpeedText(int speed);

// The longest a whole detection may take: a port still probing then is
// stopped and counted as silent. A silent port costs four 24-read silences
// (4 x 3.12 s); this leaves room for starting the probes.
inline constexpr int kDetectDeadlineMs = 14000;

struct DetectCandidate {
    std::string port;    // as --port takes it: "COMn", or a device path
    std::string device;  // what is opened: FPDRIVER_COMn's value, /dev/ttyS<n-1>, the device
};

// COM1..COM20 as the driver maps them, then the serial devices present under
// <devDir> (serial/by-id/*, ttyUSB*, ttyACM*). A device reached by several
// names (a by-id link, a COMn pointing at it) is tried once, under its first
// name, because a second probe of it would find it held by the first.
// <env> reads an environment variable ("" when unset). On Windows: COM1..
// COM20 and the ports the system lists, <devDir> unused.
std::vector<DetectCandidate> DetectCandidates(const std::function<std::string(const std::string &)> &env,
                                              const std::string &devDir = "/dev");

enum class ProbeOutcome { Found, Silent, Busy, Missing, Denied, Failed };

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Failed;
    int speed = 0;     // Found: the speed it answered at
    std::string text;  // Found: the diagnostic text (UTF-8); otherwise why, when known
};

// Tries the port <name> (as --port takes it) on the current driver context at each speed with the
// diagnostic query, closing the port after every try. A port that cannot be
// opened is told apart as busy (held by another program, which is then left
// alone), missing or not accessible. Gives up, as silent, once <abandoned>
// is set.
ProbeResult ProbePort(const std::string &name, const std::string &device,
                      const std::atomic<bool> *abandoned = nullptr);

// Printable text: control bytes (a device may send anything) become '?', so
// nothing reaches the terminal that it would act on.
std::string Printable(const std::string &text);

// fprun --detect: probes <candidates> at once, a thread each, prints one
// line per printer found on <out> ("PORT DEVICE SPEED TEXT") and a note per
// busy or inaccessible port on <err>. A probe still going at <deadlineMs> is
// ended and counted as silent; one stuck in the system is left behind, and
// the caller ends the process without waiting for it. Returns fprun's exit
// code: 0 when a printer was found.
int RunDetect(const std::vector<DetectCandidate> &candidates, std::ostream &out, std::ostream &err,
              int deadlineMs = kDetectDeadlineMs);

// fprun --detect --port X: the same for one port, on the calling thread.
int RunDetectOne(const DetectCandidate &candidate, std::ostream &out, std::ostream &err);

// What COM<port> opens: FPDRIVER_COMn's value, else /dev/ttyS<n-1>; on
// Windows \\.\COMn.
std::string ComDevice(int port);

}  // namespace fprun
