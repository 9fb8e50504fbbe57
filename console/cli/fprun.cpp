// SPDX-License-Identifier: MIT
// fprun: the console's test run without a window, for racks and automation.
// It connects as the window's Connect button does, presses Start, and ends
// when the run ends, with an exit code that tells how.
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_window.h"
#include "clock/monotonic.h"
#include "detect.h"
#include "text/cp1251.h"
#include "fp_version.h"
#include "fpdriver.h"
#include "junit_report.h"
#include "log_file.h"
#include "platform/output_target.h"
#include "ports/com_name.h"
#include "port_name.h"
#include "printer_check.h"
#include "rack.h"
#include "run_ending.h"
#include "trace_relay.h"
#include "text_cp1251.h"
#include "win_console.h"

namespace {

using fp::operator""_cp1251;

const char kUsage[] =
    "Usage: fprun [OPTION]...\n"
    "\n"
    "Runs the KL4470M test cycles of the console without its window.\n"
    "\n"
    "  --port COMn|DEVICE  COM1..COM255, or a serial device path such as\n"
    "                      /dev/ttyUSB0 or a pseudo-terminal (default COM1),\n"
    "                      or a network serial server: socket://HOST:PORT\n"
    "                      (raw TCP) or rfc2217://HOST:PORT.\n"
    "                      On POSIX, COMn is the device in FPDRIVER_COMn,\n"
    "                      else /dev/ttyS<n-1>.\n"
    "                      Given more than once: a rack, see below.\n"
    "  --ports COMa-COMb   every port from COMa to COMb, as a rack\n"
    "  --baud N            9600, 19200, 57600 or 115200 (default 19200)\n"
    "  --cycles N          number of test cycles, a whole number >= 1 (default 1)\n"
    "  --pause MS          pause between sub-tests in ms, >= 0 (default 1500)\n"
    "  --no-fiscal         leave out fiscal receipts, cash movements, Z reports\n"
    "  --fast              end each exchange at the reply's last byte instead of\n"
    "                      one 130 ms read time-out after it (as FPDRIVER_FAST=1)\n"
    "  --log FILE          also save the log to FILE as the window's Save does:\n"
    "                      Windows-1251, CR LF line ends; written when the run\n"
    "                      ends, however it ends, replacing FILE whole\n"
    "  --trace FILE        append a trace of every byte on the line to FILE\n"
    "                      (- for standard error), as FPDRIVER_TRACE does\n"
    "  --detect            find the printer instead of running the test: try\n"
    "                      COM1..COM20 and the serial devices present\n"
    "                      (/dev/serial/by-id/*, ttyUSB*, ttyACM*), all at once,\n"
    "                      each at 9600, 19200, 57600 and 115200 baud with the\n"
    "                      diagnostic query; print one line per printer found:\n"
    "                      PORT DEVICE SPEED DIAGNOSTIC-TEXT (SPEED is\n"
    "                      speed-set-by-the-server for a socket:// port, tried\n"
    "                      once). A port held by\n"
    "                      another program is named busy on standard error and\n"
    "                      left alone. Takes at most 14 s. With --port, only\n"
    "                      that port is tried\n"
    "  --junit FILE        also write a JUnit XML report (UTF-8) for CI servers:\n"
    "                      a testsuite per cycle, a testcase per sub-test\n"
    "                      named by its number and title (\"05 ...\") with its\n"
    "                      failure (log lines, message boxes, the command and\n"
    "                      its ErrorWord) or its skip (--no-fiscal, or no\n"
    "                      command for this model); written like the log when\n"
    "                      the run ends, stopped or aborted\n"
    "  --help              this text\n"
    "  --version           the version and licence\n"
    "\n"
    "The log goes to standard output in UTF-8 as it is written; the texts the\n"
    "window shows in message boxes go to standard error, and the run goes on as\n"
    "if OK had been pressed. On a terminal, control characters in them are\n"
    "shown (ESC as ^[, DEL as ^?, C1 controls as \\x9B); the log file and\n"
    "redirected output keep the printer's bytes. The cycle count and the pause\n"
    "are judged before the port is opened, and so are the --log and --junit\n"
    "targets (exit 6 when one cannot be written, a FIFO with no reader among\n"
    "them) and the --trace target (left out, with a word on standard error,\n"
    "when it cannot). Two of them naming one file, under any name, are a\n"
    "usage error. A run refused at the start (exit 4) or whose port cannot be\n"
    "opened (exit 5) still replaces the log (with its lines so far) and the\n"
    "report (one errored test case). A FIFO or device target is never waited\n"
    "on for long: a trace FIFO without a reader is left out, and one whose\n"
    "reader stops reading for 1 s is dropped, each with a line on standard\n"
    "error; a log whose reader stalls for 3 s is exit 6 (the log was shown on\n"
    "standard output).\n"
    "\n"
    "Ctrl-C works as the Stop button: the run stops at its next stop check. A\n"
    "second Ctrl-C also cuts the current pause, the timer test's one-minute\n"
    "wait and the exchange in progress short (the exchange ends within 130 ms\n"
    "as a time-out). A third Ctrl-C ends fprun at once. SIGTERM and SIGHUP act\n"
    "as a second Ctrl-C; on Windows so do Ctrl-Break and closing the console\n"
    "window (which leaves fprun 3 s before it quits at once). In every case the\n"
    "log is saved first.\n"
    "\n"
    "When the port itself goes away (an adapter unplugged, the far end of a\n"
    "pseudo-terminal closed, a network server that closed or reset the\n"
    "connection), fprun says so on standard error within seconds, naming the\n"
    "port and the cause, and ends with 8. When the port cannot be opened it\n"
    "names the cause (missing, busy, no permission, refused ...) and ends\n"
    "with 5; a malformed network address is a usage error (64).\n"
    "\n"
    "On a terminal (or a Windows console) a single run shows, under the log,\n"
    "a progress line (cycle, step, failures so far); redirected output has\n"
    "none.\n"
    "\n"
    "A rack: with several ports (--port A --port B ..., --ports COM1-COM8)\n"
    "every printer is checked at once, each on a thread of its own in this\n"
    "one process, with the same options. --log then names a folder (made\n"
    "when it ends in /, or on Windows in \\): one log file per printer, named\n"
    "after its port (COM3.log, dev_ttyUSB0.log; on Windows COM3_.log, as COM3\n"
    "names a device there), each as the single run writes it. --junit\n"
    "writes one report with a testsuite per printer and cycle (the classname\n"
    "names the port). On a terminal a table shows a line per printer (port,\n"
    "cycle, step, failures so far, time) redrawn in place; otherwise (and on\n"
    "Windows) every log line is printed with its port in front. The\n"
    "--log and --junit targets are judged before any port opens. Ctrl-C stops\n"
    "every printer at its next stop check; a port that goes away ends that\n"
    "printer's run alone. A second Ctrl-C cuts every printer's wait short; a\n"
    "third writes every log and the report as they stand and ends fprun at\n"
    "once, a run still going counted as an error. The exit code is the worst\n"
    "of the printers' (the highest number below). One device may be named\n"
    "once only (COM3 and com03 are one port).\n"
    "\n"
    "Exit codes:\n"
    "  0   the run completed without failures\n"
    "  1   the run completed with failures (the total is in the log)\n"
    "  2   the run was stopped (Ctrl-C, SIGTERM, SIGHUP; Ctrl-Break, console\n"
    "      closed)\n"
    "  3   the run was aborted: a receipt could not be paid or closed\n"
    "  4   refused at start (printer not fit for testing, wrong cycle count or\n"
    "      pause) or ended by the run (a header line was refused)\n"
    "  5   the port could not be opened\n"
    "  6   the run ended but the --log or --junit file could not be written\n"
    "  7   --detect found no printer\n"
    "  8   the port went away during the run\n"
    "  64  bad command line\n";

struct Options {
    int port = 1;
    std::string device;  // set when --port named a device path
    int baud = 19200;
    fprun::RunSettings settings;
    std::string logPath;
    std::string tracePath;
    bool portGiven = false;
    bool detect = false;
    std::string runOption;     // an option of the test run, for refusing it with --detect
    std::string junitPath;
    bool fast = false;
    std::vector<std::string> ports;  // every --port and --ports, as given: several make a rack
};

// The port as the user knows it, with the device it stands for.
std::string PortName(const Options &options) {
    if (!options.device.empty()) return options.device;
    const std::string com = "COM" + std::to_string(options.port);
#if defined(_WIN32)
    return com;
#else
    return com + " (" + fprun::ComDevice(options.port) + ")";
#endif
}

// The window with its report. An ending on another thread (a signal) and the
// run's own calls take turns over the report.
class RunWindow : public fprun::ReportedWindow<fprun::CliWindow> {
public:
    using Base = fprun::ReportedWindow<fprun::CliWindow>;
    using Base::Base;

    void AppendLog(std::string_view line) override {
        std::lock_guard<std::recursive_timed_mutex> hold(reportMutex);
        if (observer) observer->BeforeOutput();
        Base::AppendLog(line);
        if (observer) observer->LogLine(line);
    }
    void ShowMessage(std::string_view text) override {
        std::lock_guard<std::recursive_timed_mutex> hold(reportMutex);
        if (observer) observer->BeforeOutput();
        Base::ShowMessage(text);
        if (observer) observer->Message(text);
    }
    void OnRunEvent(const fpcore::RunEvent &event) override {
        std::lock_guard<std::recursive_timed_mutex> hold(reportMutex);
        Base::OnRunEvent(event);
        if (observer) observer->Event(event);
    }
    void ProcessMessages() override {
        std::lock_guard<std::recursive_timed_mutex> hold(reportMutex);
        Base::ProcessMessages();
    }
    // For the ending: the report to itself from now on; false when the run's
    // thread keeps it (its output blocked), and the report is not written.
    bool HoldReport() { return reportMutex.try_lock_for(std::chrono::seconds(2)); }

    std::recursive_timed_mutex reportMutex;
    // The live progress line on a terminal.
    fprun::RunObserver *observer = nullptr;
};

// The port as the driver opens it: the COM name of the number, or the
// device or address --port named.
std::string DriverPortName(const Options &options) {
    return options.device.empty() ? "COM" + std::to_string(options.port) : options.device;
}

namespace fs = std::filesystem;

// Where writing <path> lands: every symlink followed as the writer follows
// it, the folders on the way resolved, whether or not the file exists yet.
fs::path FinalTarget(const std::string &path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : resolved;
}

// Why <path> could not take a file fprun writes, judged before the port is
// opened so that a typo does not cost a whole run; nullopt when it can.
// Nothing is created, and a FIFO's reader is not let go.
std::optional<std::string> TargetProblem(const std::string &path, bool probeFifo = true) {
    std::error_code ec;
    const fs::path p(path);
    const fs::file_status st = fs::status(p, ec);
    if (fs::is_directory(st)) return std::string("it is a folder");
    if (fs::exists(st)) {
        if (std::optional<std::string> why = fprun::WriteRefusal(path)) return why;
        if (probeFifo && fs::is_fifo(st)) return fprun::HoldFifoReader(path);
        return std::nullopt;
    }
    // A symlink to a file not there yet is written through: its target's folder counts.
    const fs::path target = fs::is_symlink(fs::symlink_status(p, ec)) ? FinalTarget(path) : p;
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) return "no folder " + parent.string();
    if (std::optional<std::string> why = fprun::WriteRefusal(parent.string())) return parent.string() + ": " + *why;
    return std::nullopt;
}

int UsageError(const std::string &what) {
    std::cerr << "fprun: " << what << "\n" << "Try 'fprun --help'.\n";
    return fprun::kExitUsage;
}

// COMn (any case, leading zeros allowed) -> n in 1..255; 0 for anything else.
int ComNumber(const std::string &text) { return fp::ports::comOptionNumber(text); }

// What an option does with its value ("" for a flag); an exit code ends the
// parse, nullopt goes on.
using TakeOption = std::optional<int> (*)(Options &options, const std::string &option, const std::string &value);

enum class ValueKind {
    None,      // a flag; "--flag=x" is refused
    Ignored,   // a flag that lets "=x" pass unread
    Required,  // the value follows, inline or as the next argument
    Optional,  // as Required, but a missing value comes as "" to be judged
};

struct OptionRule {
    const char *name;
    ValueKind kind;
    bool runOption;  // an option of the test run, which --detect refuses
    TakeOption take;
};

std::optional<int> Go() { return std::nullopt; }

template <bool Options::*flag>
std::optional<int> SetFlag(Options &o, const std::string &, const std::string &) {
    o.*flag = true;
    return Go();
}

template <std::string Options::*path>
std::optional<int> TakeFile(Options &o, const std::string &option, const std::string &value) {
    if (value.empty()) return UsageError(option + " needs a file name");
    o.*path = value;
    return Go();
}

// The cycle count and the pause are judged by the run, as the window's texts are.
std::optional<int> TakeCycles(Options &o, const std::string &, const std::string &value) {
    o.settings.cycles = value;
    return Go();
}

std::optional<int> TakePause(Options &o, const std::string &, const std::string &value) {
    o.settings.pause = value;
    return Go();
}

std::optional<int> TakeNoFiscal(Options &o, const std::string &, const std::string &) {
    o.settings.noFiscal = true;
    return Go();
}

std::optional<int> TakePort(Options &o, const std::string &, const std::string &value) {
    o.portGiven = true;
    o.ports.push_back(value);
    o.port = ComNumber(value);
    o.device.clear();
    if (o.port != 0) return Go();
    if (value.empty()) return UsageError("--port needs COMn or a device path");
#if defined(_WIN32)
    if (value.rfind("socket://", 0) != 0 && value.rfind("rfc2217://", 0) != 0)
        return UsageError("--port takes COM1..COM255 or a network address on Windows");
#endif
    o.port = 1;
    o.device = value;
    return Go();
}

std::optional<int> TakePortRange(Options &o, const std::string &, const std::string &value) {
    const std::vector<std::string> range = fprun::ExpandPortRange(value);
    if (range.empty()) return UsageError("--ports takes a range of COM ports such as COM1-COM8");
    o.ports.insert(o.ports.end(), range.begin(), range.end());
    o.portGiven = true;
    return Go();
}

std::optional<int> TakeBaud(Options &o, const std::string &, const std::string &value) {
    if (value != "9600" && value != "19200" && value != "57600" && value != "115200")
        return UsageError("--baud takes 9600, 19200, 57600 or 115200");
    o.baud = std::atoi(value.c_str());
    return Go();
}

std::optional<int> ShowHelp(Options &, const std::string &, const std::string &) {
    std::cout << kUsage;
    return fprun::kExitClean;
}

std::optional<int> ShowVersion(Options &, const std::string &, const std::string &) {
    std::cout << FP_VERSION_TEXT("fprun");
    return fprun::kExitClean;
}

const OptionRule kOptionRules[] = {
    {"--help", ValueKind::Ignored, false, ShowHelp},
    {"-h", ValueKind::Ignored, false, ShowHelp},
    {"--version", ValueKind::Ignored, false, ShowVersion},
    {"--no-fiscal", ValueKind::None, true, TakeNoFiscal},
    {"--detect", ValueKind::None, false, SetFlag<&Options::detect>},
    {"--fast", ValueKind::None, false, SetFlag<&Options::fast>},
    {"--port", ValueKind::Required, false, TakePort},
    {"--ports", ValueKind::Optional, false, TakePortRange},
    {"--baud", ValueKind::Required, true, TakeBaud},
    {"--cycles", ValueKind::Required, true, TakeCycles},
    {"--pause", ValueKind::Required, true, TakePause},
    {"--log", ValueKind::Required, true, TakeFile<&Options::logPath>},
    {"--junit", ValueKind::Required, true, TakeFile<&Options::junitPath>},
    {"--trace", ValueKind::Required, true, TakeFile<&Options::tracePath>},
};

const OptionRule *FindOptionRule(const std::string &name) {
    for (const OptionRule &rule : kOptionRules)
        if (name == rule.name) return &rule;
    return nullptr;
}

// The options that only make sense together, or not at all.
std::optional<int> JudgeCombination(Options *options) {
    for (size_t i = 0; i < options->ports.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
            const std::string shown = fprun::WellFormedUtf8(options->ports[i]);
            if (options->ports[i] == options->ports[k]) return UsageError("the port " + shown + " is named twice");
            if (fprun::PortIdentity(options->ports[i]) == fprun::PortIdentity(options->ports[k]))
                return UsageError("the ports " + fprun::WellFormedUtf8(options->ports[k]) + " and " + shown +
                                  " are one device");
        }
    if (options->ports.size() > 1 && options->detect)
        return UsageError("--detect tries one --port, or every port without one");
    if (options->ports.size() == 1 && ComNumber(options->ports[0]) != 0) {  // --ports COMn-COMn
        options->port = ComNumber(options->ports[0]);
        options->device.clear();
    }
    if (options->detect && !options->runOption.empty())
        return UsageError("--detect tries every speed and runs no test: " + options->runOption + " has no place with it");
    return Go();
}

// Every file the run writes, with the option that names it: in a rack each
// printer's log in the --log folder.
std::vector<std::pair<std::string, std::string>> OutputFiles(const Options &options) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!options.logPath.empty()) {
        if (options.ports.size() > 1) {
            for (const std::string &port : options.ports)
                files.emplace_back("--log", (fs::path(options.logPath) / fprun::LogFileName(port)).string());
        } else {
            files.emplace_back("--log", options.logPath);
        }
    }
    if (!options.junitPath.empty()) files.emplace_back("--junit", options.junitPath);
    if (!options.tracePath.empty() && options.tracePath != "-") files.emplace_back("--trace", options.tracePath);
    return files;
}

// Two outputs in one file would leave only the last one written there. A
// device or FIFO is written in place and keeps both.
std::optional<int> JudgeOutputsApart(const Options &options) {
    const auto files = OutputFiles(options);
    std::vector<fs::path> targets;
    for (const auto &file : files) targets.push_back(FinalTarget(file.second));
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
            std::error_code ec;
            if (files[i].first == files[k].first) continue;  // a rack's logs are apart by their names
            const fs::file_status st = fs::status(targets[i], ec);
            if (fs::exists(st) && !fs::is_regular_file(st)) continue;
            if (targets[i] == targets[k] || fs::equivalent(targets[i], targets[k], ec))
                return UsageError(files[k].first + " " + fprun::WellFormedUtf8(files[k].second) + " and " +
                                  files[i].first + " " + fprun::WellFormedUtf8(files[i].second) + " name one file");
        }
    return Go();
}

// Parses argv into *options; returns an exit code to end with, or nullopt to go on.
std::optional<int> Parse(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> value;  // "--option=value"
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        const OptionRule *rule = FindOptionRule(arg);
        if (!rule) return UsageError("unknown argument '" + std::string(argv[i]) + "'");
        if (rule->kind == ValueKind::None && value) return UsageError(arg + " takes no value");
        if (rule->kind == ValueKind::Ignored) value.reset();
        if ((rule->kind == ValueKind::Required || rule->kind == ValueKind::Optional) && !value && i + 1 < argc)
            value = argv[++i];
        if (rule->kind == ValueKind::Required && !value) return UsageError(arg + " needs a value");
        if (rule->runOption) options->runOption = arg;
        if (const std::optional<int> code = rule->take(*options, arg, value.value_or(""))) return code;
    }
    if (const std::optional<int> code = JudgeCombination(options)) return code;
    return JudgeOutputsApart(*options);
}

// The rack's settings are judged once, for every printer; the boxes of a
// refusal are kept for the report.
class RackJudge : public fprun::CliWindow {
public:
    using CliWindow::CliWindow;
    void ShowMessage(std::string_view text) override {
        messages.emplace_back(text);
        CliWindow::ShowMessage(text);
    }
    std::vector<std::string> messages;
};

// The log folder and the report, judged before any port opens.
std::optional<int> JudgeRackTargets(const Options &options, fprun::RackOptions *rack) {
    if (!options.junitPath.empty()) {
        if (const std::optional<std::string> why = TargetProblem(options.junitPath)) {
            std::cerr << "fprun: --junit " << options.junitPath << " cannot be written: " << *why << "\n";
            return fprun::kExitLogFile;
        }
    }
    if (options.logPath.empty()) return std::nullopt;
    std::error_code ec;
    const bool folder = fs::is_directory(options.logPath, ec);
    if (!folder && !fprun::EndsAsFolder(options.logPath))
        return UsageError(std::string("with several ports --log names a folder (end it with ") +
                          (fprun::kWindowsNames ? "\\" : "/") + "): " + options.logPath);
    for (size_t i = 0; i < rack->ports.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (fprun::LogFileName(rack->ports[i]) == fprun::LogFileName(rack->ports[k]))
                return UsageError("the ports " + fprun::WellFormedUtf8(rack->ports[k]) + " and " +
                                  fprun::WellFormedUtf8(rack->ports[i]) + " would share the log file " +
                                  fprun::LogFileName(rack->ports[i]));
    if (!folder && !fs::create_directories(options.logPath, ec)) {
        std::cerr << "fprun: cannot make the log folder " << options.logPath << ": " << ec.message() << "\n";
        return fprun::kExitLogFile;
    }
    rack->logDir = options.logPath;
    for (const std::string &port : rack->ports) {
        const std::string path = (fs::path(rack->logDir) / fprun::LogFileName(port)).string();
        if (const std::optional<std::string> why = TargetProblem(path)) {
            std::cerr << "fprun: --log " << path << " cannot be written: " << *why << "\n";
            return fprun::kExitLogFile;
        }
    }
    return std::nullopt;
}

// A refused rack replaces what an earlier one left: each printer's log as
// it stands, and a report with one errored case for each printer.
void SaveRefusedRack(const Options &options, const fprun::RackOptions &rack, const RackJudge &judge) {
    for (const std::string &port : rack.ports) {
        if (rack.logDir.empty()) break;
        const std::string path = (fs::path(rack.logDir) / fprun::LogFileName(port)).string();
        const fpcore::LogFileResult written = fpcore::WriteLogFile(path, judge.lines());
        if (!written.ok()) std::cerr << "fprun: cannot write the log: " << path << ": " << written.reason << "\n";
    }
    if (options.junitPath.empty()) return;
    const fprun::JUnitReport::Clock clock{[] { return int64_t{0}; }, [] { return std::time(nullptr); }};
    std::vector<std::unique_ptr<fprun::JUnitReport>> reports;
    std::vector<const fprun::JUnitReport *> all;
    for (const std::string &port : rack.ports) {
        reports.push_back(std::make_unique<fprun::JUnitReport>(options.settings.noFiscal, clock,
                                                               fprun::JUnitReport::LocalHostName(),
                                                               fpcore::utf8ToCp1251(fprun::WellFormedUtf8(port))));
        for (const std::string &m : judge.messages) reports.back()->Message(m);
        reports.back()->End(fpcore::RunEnd::Refused);
        all.push_back(reports.back().get());
    }
    std::string error;
    if (!fprun::WriteJUnitFile(options.junitPath, fprun::JUnitReport::Xml(all), &error))
        std::cerr << "fprun: cannot write the JUnit report: " << error << "\n";
}

// Several ports: a session per printer, each on a thread of its own.
int Rack(const Options &options) {
    RackJudge judge(options.settings, std::cout, std::cerr);
    judge.visibleErr = fprun::IsTerminal(2);
    const std::optional<fpcore::RunSettingsValues> settings = fpcore::JudgeRunSettings(judge);
    fprun::RackOptions rack;
    rack.ports = options.ports;
    rack.settings = options.settings;
    rack.cycles = settings ? settings->cycles : 0;
    rack.baud = options.baud;
    rack.fast = options.fast;
    rack.junitPath = options.junitPath;
    rack.tracePath = options.tracePath;
    rack.visibleOut = fprun::IsTerminal(1);
    rack.visibleErr = fprun::IsTerminal(2);
    const std::optional<int> targets = JudgeRackTargets(options, &rack);
    if (!settings) {
        if (!targets) SaveRefusedRack(options, rack, judge);
        return fprun::kExitRefused;
    }
    if (targets) return *targets;
    fprun::InstallInterruptHandlers();
    return fprun::RunRack(rack, std::cout, std::cerr, fprun::OutputIsTerminal());
}

// --detect and its probes, each port opened by its name.
int Detect(const Options &options) {
    const fprun::DetectCandidate named{DriverPortName(options),
                                       options.device.empty() ? fprun::ComDevice(options.port) : options.device};
    if (options.portGiven) return fprun::RunDetectOne(named, std::cout, std::cerr);
    auto env = [](const std::string &name) -> std::string {
        const char *value = std::getenv(name.c_str());
        return value ? value : "";
    };
    return fprun::RunDetect(fprun::DetectCandidates(env), std::cout, std::cerr);
}

void NoTrace(const std::string &path, const std::string &why) {
    std::cerr << "fprun: the trace " << path << " cannot be written (" << why << "); running without it\n";
}

// The trace is left out when its target cannot be written.
void JudgeTrace(Options *options) {
    if (options->tracePath.empty() || options->tracePath == "-") return;
    if (const std::optional<std::string> why = TargetProblem(options->tracePath, false)) {
        NoTrace(options->tracePath, *why);
        options->tracePath.clear();
    }
}

// What the driver is to trace to: a FIFO or device trace goes through fprun,
// which says when it gives it up; empty when the target cannot be opened.
std::string TraceTarget(const Options &options) {
    if (options.tracePath.empty() || options.tracePath == "-") return options.tracePath;
    std::string why;
    const std::string relayed = fprun::RelayTrace(options.tracePath, &why);
    if (relayed.empty()) NoTrace(options.tracePath, why);
    return relayed;
}

// One port's run: the window, what watches it beside the log, the report,
// and the ending that saves them however the run ends.
class SingleRun {
public:
    SingleRun(const Options &options, std::string traceTarget)
        : options_(options), traceTarget_(std::move(traceTarget)), window_(options.settings, std::cout, std::cerr) {
        fpcore::SelectSession(&window_.Session());
        window_.visibleOut = fprun::IsTerminal(1);
        window_.visibleErr = fprun::IsTerminal(2);
    }

    int Run();

private:
    std::optional<int> JudgeTargets() const;
    void Watch(int64_t cycles);
    void StartReport();
    bool SaveReport();
    bool Save(const std::vector<std::string> &lines);
    void HoldReport();
    int Refused();
    void SaveUnrun();
    int PortNotOpened();
    void WatchPort(fprun::RunEnding &ending);
    void Close(fpcore::RunEnd end);

    const Options &options_;
    const std::string traceTarget_;  // for --trace: the file the driver writes, empty for none
    RunWindow window_;
    std::unique_ptr<fprun::RunObserver> observer_;
    std::unique_ptr<fprun::JUnitReport> junit_;
    std::optional<fpcore::RunEnd> runEnd_;  // as the run ended itself
    bool reportHeld_ = false;
};

int SingleRun::Run() {
    // Judged as the run judges them, before the printer is touched; the
    // report hears the refusal as it would hear the run.
    StartReport();
    const std::optional<fpcore::RunSettingsValues> judged = fpcore::JudgeRunSettings(window_);
    if (!judged) return Refused();
    if (const std::optional<int> code = JudgeTargets()) return *code;
    Watch(judged->cycles);

    fprun::RunEnding ending(
        window_, [this](const std::vector<std::string> &lines) { return Save(lines); }, [this] { HoldReport(); });
    fprun::InstallInterruptHandlers();
    // --trace outranks FPDRIVER_TRACE; without it the driver still reads that.
    if (!options_.tracePath.empty() && !FPSetTraceFile(traceTarget_.empty() ? nullptr : traceTarget_.c_str()))
        NoTrace(options_.tracePath, "the driver cannot open it");
    if (OpenFPport(DriverPortName(options_).c_str(), options_.baud) == -1) return PortNotOpened();
    if (options_.fast) SetFastEnd(1);
    WatchPort(ending);
    ending.WatchSignals();

    int32_t failures = 0;
    const fpcore::RunEnd end = fpcore::RunPrinterCheck(window_, &failures);
    CloseFPport();
    Close(end);
    ending.End(fprun::ExitCodeFor(end, failures));
}

std::optional<int> SingleRun::JudgeTargets() const {
    for (const auto &[option, path] : {std::pair<const char *, const std::string &>{"--log", options_.logPath},
                                       std::pair<const char *, const std::string &>{"--junit", options_.junitPath}}) {
        if (path.empty()) continue;
        if (const std::optional<std::string> why = TargetProblem(path)) {
            std::cerr << "fprun: " << option << " " << path << " cannot be written: " << *why << "\n";
            return fprun::kExitLogFile;
        }
    }
    return std::nullopt;
}

// The live progress line on a terminal.
void SingleRun::Watch(int64_t cycles) {
    observer_ = fprun::MakeProgressLine(std::cout, cycles);
    window_.observer = observer_.get();
}

void SingleRun::StartReport() {
    if (options_.junitPath.empty()) return;
    const uint64_t started = fp::monotonicMs();
    fprun::JUnitReport::Clock clock{
        [started] { return static_cast<int64_t>(fp::monotonicMs() - started); },
        [this] { return window_.now(); }};
    junit_ = std::make_unique<fprun::JUnitReport>(options_.settings.noFiscal, std::move(clock));
    window_.report = junit_.get();
}

bool SingleRun::SaveReport() {
    if (!junit_) return true;
    std::string error;
    if (fprun::WriteJUnitFile(options_.junitPath, junit_->Xml(), &error)) return true;
    std::cerr << "fprun: cannot write the JUnit report: " << error << "\n";
    return false;
}

// However the run ends: the log, and the report closed as the run ended
// (a run ended from outside counts as stopped).
bool SingleRun::Save(const std::vector<std::string> &lines) {
    fprun::FinishTraceRelay();
    bool ok = true;
    if (!options_.logPath.empty()) {
        const fpcore::LogFileResult written = fpcore::WriteLogFile(options_.logPath, lines);
        if (!written.ok()) {
            std::cerr << "fprun: cannot write the log: " << options_.logPath << ": " << written.reason
                      << " (the whole log was shown on standard output)\n";
            ok = false;
        }
    }
    if (junit_ && reportHeld_) {
        if (!runEnd_) junit_->End(fpcore::RunEnd::Stopped, window_);
        ok = SaveReport() && ok;
    }
    return ok;
}

void SingleRun::HoldReport() {
    reportHeld_ = window_.HoldReport();
    if (reportHeld_ && window_.observer) window_.observer->BeforeOutput();  // the log ends as it always did
}

// A run that never began still leaves its own log and report where an
// earlier run's stood, or a CI server would read that run as this one.
void SingleRun::SaveUnrun() {
    if (!options_.logPath.empty()) {
        const fpcore::LogFileResult written = fpcore::WriteLogFile(options_.logPath, window_.lines());
        if (!written.ok())
            std::cerr << "fprun: cannot write the log: " << options_.logPath << ": " << written.reason << "\n";
    }
    SaveReport();
}

// The settings were refused: the log as it stands (the window would save
// the same) and a report of one errored case. A target that cannot take
// them is named, and the refusal stays the exit code.
int SingleRun::Refused() {
    if (JudgeTargets()) return fprun::kExitRefused;
    if (junit_) junit_->End(fpcore::RunEnd::Refused, window_);
    SaveUnrun();
    return fprun::kExitRefused;
}

int SingleRun::PortNotOpened() {
    const int cause = GetOpenError();
    // An address the driver cannot even read is a mistake on the command
    // line, not a port that failed.
    if (cause == FP_OPEN_BAD_ADDRESS)
        return UsageError("--port: malformed network address '" + options_.device +
                          "' (socket://HOST:PORT or rfc2217://HOST:PORT)");
    window_.ShowMessage("Невозможно подключить порт"_cp1251);
    std::cerr << "fprun: cannot open " << PortName(options_) << ": " << OpenErrorText(cause) << "\n";
    if (junit_) junit_->NoPort("Невозможно подключить порт"_cp1251);
    SaveUnrun();
    fprun::FinishTraceRelay();
    return fprun::kExitNoPort;
}

// The driver reports a vanished line as one time-out after another; the
// run would go on through every step. The driver asks the port in its
// own way (a socket as a socket), now and then between exchanges.
void SingleRun::WatchPort(fprun::RunEnding &ending) {
    window_.checkPort = [this, &ending, portName = PortName(options_)] {
        char why[256];
        if (PortGone(why, sizeof why)) {
            if (junit_) junit_->PortLost("Порт потерян: "_cp1251 + fpcore::utf8ToCp1251(portName + ": " + why));
            ending.End(fprun::kExitPortLost, {}, "fprun: the port " + portName + " is gone: " + why + "\n");
        }
    };
}

void SingleRun::Close(fpcore::RunEnd end) {
    std::lock_guard<std::recursive_timed_mutex> hold(window_.reportMutex);
    if (junit_) junit_->End(end, window_);
    runEnd_ = end;
}

}  // namespace

int main(int argc, char **argv) {
    // Dates and times in the user's conventions; numbers stay plain.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    fprun::UseConsoleText();

    Options options;
    if (const std::optional<int> code = Parse(argc, argv, &options)) return *code;
    JudgeTrace(&options);
    if (options.detect) {
        // A probe stuck in the system is not waited for.
        const int code = Detect(options);
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(code);
    }
    if (options.ports.size() > 1) return Rack(options);

    SingleRun run(options, TraceTarget(options));
    return run.Run();
}
