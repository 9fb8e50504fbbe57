// SPDX-License-Identifier: MIT
// Judges what fprun.exe left behind under Wine (tests/windows/wine/wine-test.sh runs it
// and then this program) by the same lines as the Linux end-to-end test.
//   FPRUN_LOG       the saved log
//   FPRUN_OUT       its standard output
//   FPRUN_ERR       its standard error
//   FPRUN_DATETIME  the pattern of the date-and-time lines in the locale
//                   fprun.exe ran in (a regex)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "one_cycle_log.h"

namespace {

std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

TEST(FprunUnderWine, OneCycleWithoutTheFiscalPart) {
    const std::string log = Env("FPRUN_LOG"), out = Env("FPRUN_OUT"), err = Env("FPRUN_ERR");
    const std::string dateTime = Env("FPRUN_DATETIME");
    if (log.empty() || out.empty() || dateTime.empty()) GTEST_SKIP() << "run by tests/windows/wine/wine-test.sh";
    EXPECT_EQ(fptest::ReadFile(err), "");  // no message box
    // A Windows program's standard output is in text mode: CR LF.
    fptest::ExpectOneCycleWithoutFiscalPart(fptest::ReadFile(log), fptest::ReadFile(out), "~" + dateTime, "\r\n");
}

}  // namespace
