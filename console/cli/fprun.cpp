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

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "cli_window.h"
#include "clock/monotonic.h"
#include "detect.h"
#include "text/cp1251.h"
#include "fp_version.h"
#include "fpdriver.h"
#include "junit_report.h"
#include "log_file.h"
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
    "if OK had been pressed. The cycle count and the pause are judged before\n"
    "the port is opened, and so are the --log and --junit targets (exit 6 when\n"
    "one cannot be written) and the --trace target (left out, with a word on\n"
    "standard error, when it cannot). A FIFO or device target is never waited\n"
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
    "On a terminal a single run shows, under the log, a progress line (cycle,\n"
    "step, failures so far); redirected output has none.\n"
    "\n"
    "A rack: with several ports (--port A --port B ..., --ports COM1-COM8)\n"
    "every printer is checked at once, each by an fprun of its own started\n"
    "for its port (the driver serves one port per process), with the same\n"
    "options. --log then names a folder: one log file per printer, named\n"
    "after its port (COM3.log, dev_ttyUSB0.log), each as the single run writes\n"
    "it. --junit writes one report with a testsuite per printer and cycle (the\n"
    "classname names the port). On a terminal a table shows a line per\n"
    "printer (port, cycle, step, failures so far, time) redrawn in place;\n"
    "otherwise every log line is printed with its port in front. Ctrl-C stops\n"
    "every printer at its next stop check; a port that goes away ends that\n"
    "printer's run alone. The exit code is the worst of the printers' (the\n"
    "highest number below).\n"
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
    bool detectChild = false;  // one port's probe for a --detect parent
    std::string runOption;     // an option of the test run, for refusing it with --detect
    std::string junitPath;
    bool fast = false;
    std::vector<std::string> ports;  // every --port and --ports, as given: several make a rack
    bool rackChild = false;          // one printer of a rack, reporting to its parent
};

// The port as the user knows it, with the device it stands for.
std::string PortName(const Options &options) {
    if (!options.device.empty()) return options.device;
    const std::string com = "COM" + std::to_string(options.port);
#if defined(_WIN32)
    return com;
#else
    const char *device = std::getenv(("FPDRIVER_" + com).c_str());
    return com + " (" + (device && *device ? std::string(device) : "/dev/ttyS" + std::to_string(options.port - 1)) +
           ")";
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
    // The live progress line on a terminal, or a rack child's pipe to its parent.
    fprun::RunObserver *observer = nullptr;
};

// The driver reads its settings from the environment; on Windows from the
// system's, which a DLL with its own C runtime sees too.
void SetDriverVariable(const std::string &name, const std::string &value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

// Why <path> could not take a file fprun writes, judged before the port is
// opened so that a typo does not cost a whole run; nullopt when it can.
// Nothing is created or opened: a FIFO's reader would see the end of it.
std::optional<std::string> TargetProblem(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path);
    const fs::file_status st = fs::status(p, ec);
    if (fs::is_directory(st)) return std::string("it is a folder");
    if (fs::exists(st)) {
#if !defined(_WIN32)
        if (::access(path.c_str(), W_OK) != 0) return std::string(std::strerror(errno));
#endif
        return std::nullopt;
    }
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) return "no folder " + parent.string();
#if !defined(_WIN32)
    if (::access(parent.c_str(), W_OK) != 0) return parent.string() + ": " + std::strerror(errno);
#endif
    return std::nullopt;
}

int UsageError(const std::string &what) {
    std::cerr << "fprun: " << what << "\n" << "Try 'fprun --help'.\n";
    return fprun::kExitUsage;
}

// COMn (any case) -> n in 1..255; 0 for anything else.
int ComNumber(const std::string &text) {
    if (text.size() < 4 || text.size() > 6) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) return 0;
    int n = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n >= 1 && n <= 255 ? n : 0;
}

// Parses argv into *options; returns an exit code to end with, or nullopt to go on.
std::optional<int> Parse(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return fprun::kExitClean;
        } else if (arg == "--version") {
            std::cout << FP_VERSION_TEXT("fprun");
            return fprun::kExitClean;
        } else if (arg == "--no-fiscal") {
            if (inlineValue) return UsageError("--no-fiscal takes no value");
            options->settings.noFiscal = true;
            options->runOption = arg;
        } else if (arg == "--detect" || arg == "--detect-child") {
            if (inlineValue) return UsageError(arg + " takes no value");
            (arg == "--detect" ? options->detect : options->detectChild) = true;
        } else if (arg == "--rack-child") {
            options->rackChild = true;
        } else if (arg == "--ports") {
            const std::optional<std::string> v = value();
            const std::vector<std::string> range = v ? fprun::ExpandPortRange(*v) : std::vector<std::string>{};
            if (range.empty()) return UsageError("--ports takes a range of COM ports such as COM1-COM8");
            options->ports.insert(options->ports.end(), range.begin(), range.end());
            options->portGiven = true;
        } else if (arg == "--fast") {
            if (inlineValue) return UsageError("--fast takes no value");
            options->fast = true;
        } else if (arg == "--port" || arg == "--baud" || arg == "--cycles" || arg == "--pause" ||
                   arg == "--log" || arg == "--junit" || arg == "--trace") {
            const std::optional<std::string> v = value();
            if (!v) return UsageError(arg + " needs a value");
            if (arg != "--port") options->runOption = arg;
            if (arg == "--port") {
                options->portGiven = true;
                options->ports.push_back(*v);
                options->port = ComNumber(*v);
                options->device.clear();
                if (options->port == 0) {
                    if (v->empty()) return UsageError("--port needs COMn or a device path");
#if defined(_WIN32)
                    if (v->rfind("socket://", 0) != 0 && v->rfind("rfc2217://", 0) != 0)
                        return UsageError("--port takes COM1..COM255 or a network address on Windows");
#endif
                    options->port = 1;
                    options->device = *v;
                }
            } else if (arg == "--baud") {
                if (*v == "9600" || *v == "19200" || *v == "57600" || *v == "115200")
                    options->baud = std::atoi(v->c_str());
                else
                    return UsageError("--baud takes 9600, 19200, 57600 or 115200");
            } else if (arg == "--cycles") {
                options->settings.cycles = *v;  // judged by the run, as the window's text is
            } else if (arg == "--pause") {
                options->settings.pause = *v;
            } else if (arg == "--trace") {
                if (v->empty()) return UsageError("--trace needs a file name");
                options->tracePath = *v;
            } else if (arg == "--log") {
                if (v->empty()) return UsageError("--log needs a file name");
                options->logPath = *v;
            } else {
                if (v->empty()) return UsageError("--junit needs a file name");
                options->junitPath = *v;
            }
        } else {
            return UsageError("unknown argument '" + std::string(argv[i]) + "'");
        }
    }
    for (size_t i = 0; i < options->ports.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (options->ports[i] == options->ports[k])
                return UsageError("the port " + options->ports[i] + " is named twice");
    if (options->ports.size() > 1 && (options->detect || options->detectChild))
        return UsageError("--detect tries one --port, or every port without one");
    if (options->ports.size() == 1 && ComNumber(options->ports[0]) != 0) {  // --ports COMn-COMn
        options->port = ComNumber(options->ports[0]);
        options->device.clear();
    }
    if ((options->detect || options->detectChild) && !options->runOption.empty())
        return UsageError("--detect tries every speed and runs no test: " + options->runOption + " has no place with it");
    return std::nullopt;
}

// Several ports: a child fprun per printer, with this run's options.
int Rack(const Options &options, const char *argv0) {
    fprun::CliWindow judge(options.settings, std::cout, std::cerr);
    const std::optional<fpcore::RunSettingsValues> settings = fpcore::JudgeRunSettings(judge);
    if (!settings) return fprun::kExitRefused;
    fprun::RackOptions rack;
    rack.ports = options.ports;
    rack.cycles = settings->cycles;
    rack.noFiscal = options.settings.noFiscal;
    rack.junitPath = options.junitPath;
    rack.runArgs = {"--baud", std::to_string(options.baud), "--cycles", options.settings.cycles, "--pause",
                    options.settings.pause};
    if (options.settings.noFiscal) rack.runArgs.push_back("--no-fiscal");
    if (options.fast) rack.runArgs.push_back("--fast");
    if (!options.tracePath.empty()) rack.runArgs.insert(rack.runArgs.end(), {"--trace", options.tracePath});
    if (!options.logPath.empty()) {
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(options.logPath, ec);
        if (!folder && options.logPath.back() != '/')
            return UsageError("with several ports --log names a folder (end it with /): " + options.logPath);
        if (!folder && !std::filesystem::create_directories(options.logPath, ec)) {
            std::cerr << "fprun: cannot make the log folder " << options.logPath << ": " << ec.message() << "\n";
            return fprun::kExitLogFile;
        }
        rack.logDir = options.logPath;
        for (size_t i = 0; i < rack.ports.size(); ++i)
            for (size_t k = 0; k < i; ++k)
                if (fprun::LogFileName(rack.ports[i]) == fprun::LogFileName(rack.ports[k]))
                    return UsageError("the ports " + rack.ports[k] + " and " + rack.ports[i] +
                                      " would share the log file " + fprun::LogFileName(rack.ports[i]));
    }
    fprun::InstallInterruptHandlers();
    return fprun::RunRack(fprun::SelfPath(argv0), rack, std::cout, std::cerr, fprun::OutputIsTerminal());
}

// --detect and its probes; the port is already mapped as for a run.
int Detect(const Options &options, const char *argv0) {
    fprun::DetectCandidate named{options.device.empty() ? "COM" + std::to_string(options.port) : options.device,
                                 fprun::ComDevice(options.port)};
    if (options.detectChild) {
        std::cout << fprun::FormatProbeLine(fprun::ProbePort(options.port, named.device)) << std::endl;
        return fprun::kExitClean;
    }
    if (options.portGiven) return fprun::RunDetectOne(named, options.port, std::cout, std::cerr);
    auto env = [](const std::string &name) -> std::string {
        const char *value = std::getenv(name.c_str());
        return value ? value : "";
    };
    return fprun::RunDetect(fprun::SelfPath(argv0), fprun::DetectCandidates(env), std::cout, std::cerr);
}

}  // namespace

int main(int argc, char **argv) {
    // Dates and times in the user's conventions; numbers stay plain.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    fprun::UseConsoleText();

    Options options;
    if (const std::optional<int> code = Parse(argc, argv, &options)) return *code;

    if (!options.device.empty())
        SetDriverVariable("FPDRIVER_COM" + std::to_string(options.port), options.device);
    if (!options.tracePath.empty() && options.tracePath != "-") {
        if (const std::optional<std::string> why = TargetProblem(options.tracePath)) {
            std::cerr << "fprun: the trace " << options.tracePath << " cannot be written (" << *why
                      << "); running without it\n";
            options.tracePath.clear();
        }
    }
    if (!options.tracePath.empty()) SetDriverVariable("FPDRIVER_TRACE", options.tracePath);

    if (options.detect || options.detectChild) return Detect(options, argv[0]);
    if (options.ports.size() > 1) return Rack(options, argv[0]);

    // A FIFO or device trace goes through fprun, which says when it gives it up.
    if (!options.tracePath.empty() && options.tracePath != "-") {
        std::string why;
        const std::string relayed = fprun::RelayTrace(options.tracePath, &why);
        if (relayed.empty())
            std::cerr << "fprun: the trace " << options.tracePath << " cannot be written (" << why
                      << "); running without it\n";
        SetDriverVariable("FPDRIVER_TRACE", relayed);
    }

    // A rack's child reports everything on its pipe (fprun::PipeReporter).
    std::ostream quiet(nullptr);
    RunWindow window(options.settings, options.rackChild ? quiet : std::cout, options.rackChild ? quiet : std::cerr);
    fpcore::Form1 = &window;

    // Judged as the run judges them, before the printer is touched.
    const std::optional<fpcore::RunSettingsValues> judged = fpcore::JudgeRunSettings(window);
    if (!judged) return fprun::kExitRefused;
    for (const auto &[option, path] : {std::pair<const char *, const std::string &>{"--log", options.logPath},
                                       std::pair<const char *, const std::string &>{"--junit", options.junitPath}}) {
        if (path.empty()) continue;
        if (const std::optional<std::string> why = TargetProblem(path)) {
            std::cerr << "fprun: " << option << " " << path << " cannot be written: " << *why << "\n";
            return fprun::kExitLogFile;
        }
    }
    std::unique_ptr<fprun::RunObserver> observer;
    if (options.rackChild)
        observer = std::make_unique<fprun::PipeReporter>();
    else if (fprun::OutputIsTerminal())
        observer = std::make_unique<fprun::ProgressLine>(std::cout, judged->cycles);
    window.observer = observer.get();

    std::unique_ptr<fprun::JUnitReport> junit;
    if (!options.junitPath.empty()) {
        const uint64_t started = fp::monotonicMs();
        fprun::JUnitReport::Clock clock{[started] { return static_cast<int64_t>(fp::monotonicMs() - started); },
                                        [&window] { return window.now(); }};
        junit = std::make_unique<fprun::JUnitReport>(options.settings.noFiscal, std::move(clock));
        window.report = junit.get();
    }
    auto saveJUnit = [&]() -> bool {
        if (!junit) return true;
        std::string error;
        if (fprun::WriteJUnitFile(options.junitPath, junit->Xml(), &error)) return true;
        std::cerr << "fprun: cannot write the JUnit report: " << error << "\n";
        return false;
    };

    // However the run ends: the log, and the report closed as the run ended
    // (a run ended from outside counts as stopped).
    std::optional<fpcore::RunEnd> runEnd;
    bool reportHeld = false;
    fprun::RunEnding ending(
        window,
        [&](const std::vector<std::string> &lines) {
            fprun::FinishTraceRelay();
            bool ok = true;
            if (!options.logPath.empty()) {
                const fpcore::LogFileResult written = fpcore::WriteLogFile(options.logPath, lines);
                if (!written.ok()) {
                    std::cerr << "fprun: cannot write the log: " << options.logPath << ": " << written.reason
                              << " (the whole log was shown on standard output)\n";
                    ok = false;
                }
            }
            if (junit && reportHeld) {
                if (!runEnd) junit->End(fpcore::RunEnd::Stopped, window);
                ok = saveJUnit() && ok;
            }
            return ok;
        },
        [&] {
            reportHeld = window.HoldReport();
            if (reportHeld && window.observer) window.observer->BeforeOutput();  // the log ends as it always did
        });
    fprun::InstallInterruptHandlers();

    if (InitFPport(options.port, options.baud) == -1) {
        const int cause = GetOpenError();
        // An address the driver cannot even read is a mistake on the command
        // line, not a port that failed.
        if (cause == FP_OPEN_BAD_ADDRESS)
            return UsageError("--port: malformed network address '" + options.device +
                              "' (socket://HOST:PORT or rfc2217://HOST:PORT)");
        window.ShowMessage("Невозможно подключить порт"_cp1251);
        std::cerr << "fprun: cannot open " << PortName(options) << ": " << OpenErrorText(cause) << "\n";
        if (junit) junit->NoPort("Невозможно подключить порт"_cp1251);
        saveJUnit();
        fprun::FinishTraceRelay();
        return fprun::kExitNoPort;
    }
    if (options.fast) SetFastEnd(1);

    // The driver reports a vanished line as one time-out after another; the
    // run would go on through every step. The driver asks the port in its
    // own way (a socket as a socket), now and then between exchanges.
    const std::string portName = PortName(options);
    window.checkPort = [&] {
        char why[256];
        if (PortGone(why, sizeof why)) {
            if (junit) junit->PortLost("Порт потерян: " + portName + ": " + why);
            ending.End(fprun::kExitPortLost, {}, "fprun: the port " + portName + " is gone: " + why + "\n");
        }
    };
    ending.WatchSignals();

    int32_t failures = 0;
    const fpcore::RunEnd end = fpcore::RunPrinterCheck(window, &failures);
    CloseFPport();
    {
        std::lock_guard<std::recursive_timed_mutex> hold(window.reportMutex);
        if (junit) junit->End(end, window);
        runEnd = end;
    }
    ending.End(fprun::ExitCodeFor(end, failures));
}
