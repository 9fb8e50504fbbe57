// SPDX-License-Identifier: MIT
// A rack of eight printers in one process, each against its own in-process
// emulator with a fault of its own, each on its own thread and virtual
// clock. Every printer's log file must be byte for byte the log of the same
// printer run alone, every exit code its lone one, and the report must hold
// each printer's suites. Built for ThreadSanitizer as well (the tsan preset):
// the sessions, the reply handlers and the rack's shared table run there
// with no race.
#include <gtest/gtest.h>

#include <stdlib.h>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "platform/clock.h"
#include "rack.h"
#include "state.h"

namespace {

namespace fs = std::filesystem;

struct PrinterSetup {
    const char *name;
    bool faulty;
    fpemu::FaultRule fault;
    int exitCode;  // what its run ends with
};

constexpr int kFirstCom = 41;
constexpr int64_t kEpochMs = 1145369109000;  // 18.04.2006 14:05:09 UTC

const PrinterSetup kPrinters[] = {
    {"clean", false, {fpemu::FaultKind::Nak, 0, 0, 0}, 0},
    {"nak", true, {fpemu::FaultKind::Nak, FP_CMD_GET_TAX_NUMBER, 0, 0}, 1},
    {"badsum", true, {fpemu::FaultKind::BadChecksum, FP_CMD_DISPLAY_UPPER, 7, 0}, 1},
    {"busy", true, {fpemu::FaultKind::Busy, -1, 0, 2}, 0},
    {"split", true, {fpemu::FaultKind::Split, FP_CMD_GET_DATE_TIME, 0, 40}, 0},
    {"nopaper", true, {fpemu::FaultKind::ErrorBits, FP_CMD_PRINT_DIAGNOSTIC, 0, ErrNoPaper}, 1},
    {"unpaid", true, {fpemu::FaultKind::ErrorBits, FP_CMD_TOTAL, 1, ErrNotAllowed}, 3},
    {"unplugged", true, {fpemu::FaultKind::PortGone, FP_CMD_DISPLAY_LOWER, 30, 0}, 8},
};
constexpr int kPrinterCount = sizeof kPrinters / sizeof kPrinters[0];

std::string Port(int i) { return "COM" + std::to_string(kFirstCom + i); }

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RackSessions : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("rack_sessions_" + std::to_string(::_getpid()) + "_" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(dir_));
#else
        std::string pattern = (fs::temp_directory_path() / "rack_sessions_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
#endif
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Fresh printers on the ports <indices> name, run as one rack; the exit
    // code, with the logs in <logDir>.
    int RunRack(const std::vector<int> &indices, const fs::path &logDir, const std::string &junit = {},
                const std::string &serialNumber = {}, bool terminal = false) {
        std::vector<std::unique_ptr<fpemu::InProcessPrinter>> printers;
        fprun::RackOptions options;
        for (int i : indices) {
            printers.push_back(std::make_unique<fpemu::InProcessPrinter>(kFirstCom + i));
            fpemu::Emulator &e = printers.back()->emulator;
            e.setKeepHistory(false);
            e.setClockSource([] { return kEpochMs + static_cast<int64_t>(fp::platform::clockNowMs()); });
            e.state().serialNumber = serialNumber.empty() ? "KL900000" + std::to_string(i) : serialNumber;
            if (kPrinters[i].faulty) e.addFault(kPrinters[i].fault);
            options.ports.push_back(Port(i));
        }
        options.settings.cycles = "2";
        options.settings.pause = "5";
        options.cycles = 2;
        options.fast = true;
        options.logDir = logDir.string() + "/";
        options.junitPath = junit;
        options.visibleOut = terminal;
        options.visibleErr = terminal;
        options.onPrinterThread = [](fprun::CliWindow &w) {
            fp::platform::clockUseThreadVirtual(true);
            w.now = [] { return static_cast<std::time_t>(kEpochMs / 1000); };
            w.sleep = [](uint32_t ms) { fp::platform::clockSleepMs(ms); };
            w.monotonic = [] { return std::chrono::milliseconds(fp::platform::clockNowMs()); };
        };
        fs::create_directories(logDir);
        std::ostringstream out, err;
        const int code = fprun::RunRack(options, out, err, false);
        lastErr_ = err.str();
        lastOut_ = out.str();
        return code;
    }

    fs::path dir_;
    std::string lastErr_;
    std::string lastOut_;
};

TEST_F(RackSessions, EightPrintersInOneProcessWriteTheirLoneLogs) {
    std::vector<std::string> alone(kPrinterCount);
    for (int i = 0; i < kPrinterCount; ++i) {
        const fs::path logs = dir_ / ("alone" + std::to_string(i));
        EXPECT_EQ(RunRack({i}, logs), kPrinters[i].exitCode) << kPrinters[i].name << "\n" << lastErr_;
        alone[i] = ReadFile(logs / (Port(i) + ".log"));
        ASSERT_FALSE(alone[i].empty()) << kPrinters[i].name;
    }

    std::vector<int> all;
    for (int i = 0; i < kPrinterCount; ++i) all.push_back(i);
    const fs::path logs = dir_ / "rack";
    const std::string junit = (dir_ / "rack.xml").string();
    EXPECT_EQ(RunRack(all, logs, junit), 8) << lastErr_;  // the worst: the unplugged one
    for (int i = 0; i < kPrinterCount; ++i) {
        EXPECT_EQ(ReadFile(logs / (Port(i) + ".log")), alone[i]) << kPrinters[i].name;
        EXPECT_NE(lastErr_.find(Port(i) + ": exit " + std::to_string(kPrinters[i].exitCode) + " "),
                  std::string::npos)
            << kPrinters[i].name << "\n" << lastErr_;
    }
    const std::string xml = ReadFile(junit);
    for (int i = 0; i < kPrinterCount; ++i) EXPECT_NE(xml.find(Port(i)), std::string::npos) << Port(i);
    // The unplugged printer's step is an error, never a pass.
    EXPECT_NE(xml.find("<error message=\"Порт потерян: " + Port(kPrinterCount - 1)), std::string::npos);
}

// A printer whose reply holds a control (DEL here: the line's code pages
// turn the C0 controls into blanks before they reach the run): on a
// terminal the prefixed lines show it as ^?; redirected, the lines carry
// the log's bytes; the log file keeps them either way.
TEST_F(RackSessions, PrinterControlsReachATerminalShown) {
    const std::string serial = "KL\x7f" "01";
    for (const bool terminal : {false, true}) {
        const fs::path logs = dir_ / (terminal ? "terminal" : "redirected");
        EXPECT_EQ(RunRack({0}, logs, {}, serial, terminal), 0) << lastErr_;
        EXPECT_NE(ReadFile(logs / (Port(0) + ".log")).find(",KL\x7f" "01,"), std::string::npos);
        EXPECT_EQ(lastOut_.find(",KL\x7f" "01,") != std::string::npos, !terminal) << lastOut_;
        EXPECT_EQ(lastOut_.find(",KL^?01,") != std::string::npos, terminal) << lastOut_;
    }
}

}  // namespace
