// SPDX-License-Identifier: MIT
// fprun --junit against fpemu --paper on a pseudo-terminal, in real time:
// one cycle without the fiscal part while the printer refuses one command.
// The report must pass the schema and name the failure and the skips; the
// emulator's paper must hold what the cycle printed. Takes about a minute
// and a half (the timer step waits a real minute).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "process_util.h"
#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace fptest;

std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FprunJUnitAgainstFpemu, RefusedCommandAndSkippedStepsWithThePaper) {
    const std::string fprun = EnvOr("FPRUN", "fprun");
    const std::string fpemu = EnvOr("FPEMU", "fpemu");
    const TempFolder scratch("fprun_junit_e2e");
    const fs::path dir = scratch.path();
    const std::string report = (dir / "report.xml").string();
    const fs::path paper = dir / "paper.txt";

    int code;
    {
        // The tax number is refused once: a message box, a failed sub-test.
        EmulatorProcess printer(fpemu, {"--fault", "error-bits:99:1:0x08000020", "--paper", paper.string(),
                                        "--paper-png", (dir / "png").string()},
                                (dir / "emu-err.txt").string());
        code = RunToEnd({fprun, "--port", printer.path(), "--cycles", "1", "--pause", "0", "--no-fiscal", "--junit",
                         report},
                        {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
    EXPECT_EQ(code, 1) << Slurp(dir / "err.txt");  // completed with failures

    const std::string check = Capture("xmllint --noout --schema '" FP_JUNIT_XSD "' '" + report + "' 2>&1");
    EXPECT_NE(check.find("validates"), std::string::npos) << check;
    auto query = [&](const std::string &xpath) { return Capture("xmllint --xpath '" + xpath + "' '" + report + "'"); };
    EXPECT_EQ(query("string(/testsuites/@tests)"), "17");
    EXPECT_EQ(query("string(/testsuites/@failures)"), "1");
    EXPECT_EQ(query("string(/testsuites/@skipped)"), "7");
    EXPECT_EQ(query("string(//testcase[failure]/@name)"), "05 Получить налоговый номер");
    EXPECT_NE(query("string(//testcase[failure]/failure/@type)").find("ErrorWord 0x"), std::string::npos);
    EXPECT_EQ(query("string(//testcase[skipped][1]/@name)"), "10 Z-отчет");
    EXPECT_EQ(query("string(//testcase[17]/@name)"), "17 Тест таймера");

    // The paper: the header programmed, the diagnostics, the X report and the
    // non-fiscal receipt, each cut off; then the display test's boxes.
    const std::string tape = Slurp(paper);
    size_t at = 0;
    for (const char *mark : {"ПРОГРАММИРОВАНИЕ ЗАГОЛОВКА", "ДИАГНОСТИКА", "X-ОТЧЕТ", "НЕФИСКАЛЬНЫЙ ЧЕК", "✂",
                             "│ABCDEFGHIJKLMNOPQRST│"}) {
        const size_t found = tape.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark << "\n" << tape.substr(0, 2000);
        at = found;
    }
    size_t cuts = 0;
    for (size_t p = tape.find("✂"); p != std::string::npos; p = tape.find("✂", p + 1)) ++cuts;
    EXPECT_EQ(cuts, 4u);
#ifdef FPEMU_TAPE_PNG
    for (const char *name : {"0001-header.png", "0002-diagnostic.png", "0003-x-report.png",
                             "0004-nonfiscal-receipt.png"})
        EXPECT_GT(fs::file_size(dir / "png" / name), 1000u) << name;
#endif
    // The pictures were saved without complaint (Qt's own notes may stand there).
    EXPECT_EQ(Slurp(dir / "emu-err.txt").find("fpemu:"), std::string::npos) << Slurp(dir / "emu-err.txt");
}

}  // namespace
