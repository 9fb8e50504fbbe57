// SPDX-License-Identifier: MIT
// fprun against fpemu on a pseudo-terminal, in real time: one cycle without
// the fiscal part and without pauses, then the saved log byte by byte.
// Takes about a minute and a half: the timer step waits a real minute and
// every exchange ends with a 130 ms read time-out.
#include <gtest/gtest.h>

#include <filesystem>

#include "one_cycle_log.h"
#include "process_util.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;

TEST(FprunAgainstFpemu, OneCycleWithoutTheFiscalPart) {
    const std::string fprun = EnvOr("FPRUN", "fprun");
    const std::string fpemu = EnvOr("FPEMU", "fpemu");
    const TempFolder scratch("fprun_e2e");
    const fs::path dir = scratch.path();
    const fs::path log = dir / "run.log";

    int code;
    {
        EmulatorProcess printer(fpemu, {});
        code = RunToEnd({fprun, "--port", printer.path(), "--baud", "19200", "--cycles", "1", "--pause", "0",
                         "--no-fiscal", "--log", log.string()},
                        {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile((dir / "err.txt").string()), "");  // no message box

    // C locale: %x %X, or the date alone at midnight.
    ExpectOneCycleWithoutFiscalPart(ReadFile(log.string()), ReadFile((dir / "out.txt").string()),
                                    "~\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?");
}

}  // namespace
