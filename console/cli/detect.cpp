// SPDX-License-Identifier: MIT
#include "detect.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "child_process.h"
#include "cli_window.h"
#include "fpdriver.h"
#include "ports/com_name.h"
#include "text_cp1251.h"

namespace fprun {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Any of these and no reply frame came through: nobody at this speed.
constexpr uint32_t kLinkErrors = ErrTimeout | ErrNak | ErrChecksum;

struct Reply {
    bool delivered = false;
    uint32_t errorWord = 0;
    std::string text;
};
Reply gReply;

void OnReply(RetData *result) {
    gReply.delivered = true;
    gReply.errorWord = result->ErrorWord;
    gReply.text = result->ReplyText ? result->ReplyText : "";
}

const char *OutcomeWord(ProbeOutcome o) {
    switch (o) {
        case ProbeOutcome::Found: return "found";
        case ProbeOutcome::Silent: return "silent";
        case ProbeOutcome::Busy: return "busy";
        case ProbeOutcome::Missing: return "missing";
        case ProbeOutcome::Denied: return "denied";
        case ProbeOutcome::Failed: break;
    }
    return "failed";
}

ProbeResult Result(ProbeOutcome outcome, std::string text = {}, int speed = 0) {
    ProbeResult r;
    r.outcome = outcome;
    r.text = std::move(text);
    r.speed = speed;
    return r;
}

// Why the driver refused to open the port, as it tells it.
ProbeResult WhyNotOpened() {
    const int code = GetOpenError();
    const std::string text = OpenErrorText(code);
    switch (code) {
        case FP_OPEN_BUSY: return Result(ProbeOutcome::Busy, "held by another program");
        case FP_OPEN_DENIED: return Result(ProbeOutcome::Denied, text);
        case FP_OPEN_MISSING:
        case FP_OPEN_REFUSED:
        case FP_OPEN_NO_ANSWER:
        case FP_OPEN_UNRESOLVED: return Result(ProbeOutcome::Missing, text);
        case FP_OPEN_NOT_SERIAL: return Result(ProbeOutcome::Failed, "cannot be set up as a serial port");
        default: return Result(ProbeOutcome::Failed, text);
    }
}

#if !defined(_WIN32)
// ttyUSB10 after ttyUSB9: by prefix, then by number.
std::vector<std::string> NumberedDevices(const std::string &devDir, const std::string &prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(devDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::stol(digits), it->path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto &f : found) paths.push_back(f.second);
    return paths;
}
#endif

}  // namespace

std::vector<DetectCandidate> DetectCandidates(const std::function<std::string(const std::string &)> &env,
                                              const std::string &devDir) {
    std::vector<DetectCandidate> out;
#if defined(_WIN32)
    (void)env;
    (void)devDir;
    std::set<int> ports;
    for (int n = 1; n <= 20; ++n) ports.insert(n);
    // The ports the system knows of, whatever their number.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char name[256], data[32];
            DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
            if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataSize) !=
                ERROR_SUCCESS)
                break;
            if (type != REG_SZ) continue;
            data[dataSize] = '\0';
            const int n = fp::ports::comListedNumber(data);
            if (n >= 1 && n <= 255) ports.insert(n);
        }
        RegCloseKey(key);
    }
    for (int n : ports) out.push_back({"COM" + std::to_string(n), fp::ports::comWindowsDevice(n)});
#else
    std::set<std::string> seen;
    auto add = [&](const std::string &port, const std::string &device) {
        std::error_code ec;
        fs::path real = fs::canonical(device, ec);
        const std::string key = ec ? fs::path(device).lexically_normal().string() : real.string();
        if (seen.insert(key).second) out.push_back({port, ec ? device : real.string()});
    };
    for (int n = 1; n <= 20; ++n) {
        const std::string value = env(fp::ports::comVariable(n));
        const std::string device = value.empty() ? fp::ports::comTtyDevice(n, devDir) : value;
        // The COM name stays with the path the driver will open, not its target.
        const size_t before = out.size();
        add("COM" + std::to_string(n), device);
        if (out.size() > before) out.back().device = device;
    }
    std::vector<std::string> byId;
    std::error_code ec;
    for (fs::directory_iterator it(devDir + "/serial/by-id", ec), end; !ec && it != end; it.increment(ec))
        byId.push_back(it->path().string());
    std::sort(byId.begin(), byId.end());
    for (const std::string &link : byId) add(link, link);
    for (const char *prefix : {"ttyUSB", "ttyACM"})
        for (const std::string &path : NumberedDevices(devDir, prefix)) add(path, path);
#endif
    return out;
}

ProbeResult ProbePort(const std::string &name, const std::string &device) {
    // Over raw TCP the server keeps its own line speed: one try, at any.
    const bool serverSpeed = device.rfind("socket://", 0) == 0;
    for (int speed : kDetectSpeeds) {
        // A NAK or a broken frame means something heard us at this speed:
        // one more try before the next speed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (OpenFPport(name.c_str(), speed) == -1) {
                if (GetRSId() != -1) CloseFPport();  // opened, but not as a serial line
                return WhyNotOpened();
            }
            gReply = Reply{};
            // The console's own first query: reads, prints nothing.
            GetDiagnosticInfo(nullptr, OnReply, 0, 1);
            CloseFPport();
            if (!gReply.delivered) return Result(ProbeOutcome::Failed, "the driver refused the query");
            if (!(gReply.errorWord & kLinkErrors))
                return Result(ProbeOutcome::Found, Printable(fpcore::cp1251ToUtf8(gReply.text)),
                              serverSpeed ? kServerSpeed : speed);
            if (!(gReply.errorWord & (ErrNak | ErrChecksum))) break;
        }
        if (serverSpeed) break;
    }
    return Result(ProbeOutcome::Silent);
}

std::string Printable(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += '?';
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += '?';  // a C1 control in UTF-8
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string SpeedText(int speed) { return speed == kServerSpeed ? "speed-set-by-the-server" : std::to_string(speed); }

std::string FormatProbeLine(const ProbeResult &result) {
    return std::string(OutcomeWord(result.outcome)) + " " + SpeedText(result.speed) + " " + Printable(result.text);
}

ProbeResult ParseProbeLine(const std::string &line) {
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) return Result(ProbeOutcome::Failed, "the probe ended without a result");
    const std::string word = line.substr(0, a);
    const std::string speedText = line.substr(a + 1, b - a - 1);
    ProbeOutcome outcome = ProbeOutcome::Failed;
    bool known = false;
    for (ProbeOutcome o : {ProbeOutcome::Found, ProbeOutcome::Silent, ProbeOutcome::Busy, ProbeOutcome::Missing,
                           ProbeOutcome::Denied, ProbeOutcome::Failed})
        if (word == OutcomeWord(o)) outcome = o, known = true;
    int speed = 0;
    for (int s : kDetectSpeeds)
        if (speedText == std::to_string(s)) speed = s;
    if (speedText == SpeedText(kServerSpeed)) speed = kServerSpeed;
    if (!known || (outcome == ProbeOutcome::Found && speed == 0))
        return Result(ProbeOutcome::Failed, "the probe ended without a result");
    return Result(outcome, Printable(line.substr(b + 1)), outcome == ProbeOutcome::Found ? speed : 0);
}

namespace {

// One port's outcome as the technician reads it. Missing and silent ports
// are the rule in a scan and are named only when the port was asked for.
void Report(const DetectCandidate &c, const ProbeResult &r, bool named, std::ostream &out, std::ostream &err) {
    const std::string where = Printable(c.port) + " (" + Printable(c.device) + ")";
    switch (r.outcome) {
        case ProbeOutcome::Found:
            out << Printable(c.port) << ' ' << Printable(c.device) << ' ' << SpeedText(r.speed) << ' ' << r.text
                << '\n';
            break;
        case ProbeOutcome::Busy: err << "fprun: " << where << ": busy, held by another program; left alone\n"; break;
        case ProbeOutcome::Denied: err << "fprun: " << where << ": no access (" << r.text << ")\n"; break;
        case ProbeOutcome::Failed: err << "fprun: " << where << ": " << r.text << '\n'; break;
        case ProbeOutcome::Missing:
            if (named) err << "fprun: " << where << ": missing (" << r.text << ")\n";
            break;
        case ProbeOutcome::Silent:
            if (named)
                err << "fprun: " << where
                    << (c.device.rfind("socket://", 0) == 0 ? ": no answer (the speed is set by the server)\n"
                                                             : ": no answer at 9600, 19200, 57600 or 115200 baud\n");
            break;
    }
}

struct Child {
    ChildProcess process;
    bool stopped = false;  // ran past the deadline
    std::string line;
};

void Start(const std::string &self, const DetectCandidate &c, Child *child) {
    StartChild(self, {"--detect-child", "--port", c.port}, ChildOptions{}, &child->process);
}

#if defined(_WIN32)

void Collect(std::vector<Child> &children, Clock::time_point deadline) {
    for (Child &child : children) {
        if (!child.process.started) continue;
        HANDLE process = reinterpret_cast<HANDLE>(child.process.id);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (WaitForSingleObject(process, left > 0 ? static_cast<DWORD>(left) : 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            child.stopped = true;
        }
        char buf[512];
        long n = 0;
        while ((n = ReadChild(child.process, buf, sizeof buf)) > 0) child.line.append(buf, static_cast<size_t>(n));
        CloseChildOutput(child.process);
        WaitChild(child.process);
    }
}

#else

void Collect(std::vector<Child> &children, Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Child *> owners;
        for (Child &child : children)
            if (child.process.output >= 0) {
                fds.push_back(pollfd{static_cast<int>(child.process.output), POLLIN, 0});
                owners.push_back(&child);
            }
        if (fds.empty()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        for (size_t i = 0; r > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buf[512];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                owners[i]->line.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                CloseChildOutput(owners[i]->process);
            }
        }
    }
    for (Child &child : children) {
        if (!child.process.started) continue;
        if (child.process.output >= 0) {
            // Still probing at the deadline: a port that holds us up this
            // long is not a printer that answers.
            KillChild(child.process);
            CloseChildOutput(child.process);
            child.stopped = true;
        }
        WaitChild(child.process);
    }
}

#endif

}  // namespace

int RunDetect(const std::string &self, const std::vector<DetectCandidate> &candidates, std::ostream &out,
              std::ostream &err, int deadlineMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    std::vector<Child> children(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) Start(self, candidates[i], &children[i]);
    Collect(children, deadline);

    int found = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Child &child = children[i];
        ProbeResult r;
        if (child.process.id == -1) {  // never started
            r = Result(ProbeOutcome::Failed, "cannot start a probe");
        } else if (child.stopped) {
            r = Result(ProbeOutcome::Failed,
                       "no answer, and the port held the probe past " + std::to_string(deadlineMs / 1000) + " s");
        } else {
            std::string line = child.line;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            r = ParseProbeLine(line);
        }
        if (r.outcome == ProbeOutcome::Found) ++found;
        Report(candidates[i], r, false, out, err);
    }
    out.flush();
    if (found) return kExitClean;
    err << "fprun: no printer answered on " << candidates.size() << " ports\n";
    return kExitNotFound;
}

int RunDetectOne(const DetectCandidate &candidate, std::ostream &out, std::ostream &err) {
    const ProbeResult r = ProbePort(candidate.port, candidate.device);
    Report(candidate, r, true, out, err);
    out.flush();
    return r.outcome == ProbeOutcome::Found ? kExitClean : kExitNotFound;
}

std::string ComDevice(int port) {
#if defined(_WIN32)
    return fp::ports::comWindowsDevice(port);
#else
    const char *value = std::getenv(fp::ports::comVariable(port).c_str());
    return value && *value ? value : fp::ports::comTtyDevice(port);
#endif
}

std::string SelfPath(const char *argv0) {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) return std::string(path, n);
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) return self.string();
#endif
    return argv0 ? argv0 : "fprun";
}

}  // namespace fprun
