// A whole fprun cycle (no fiscal part, no pauses) through ser2net in front
// of fpemu's terminal, once over raw TCP and once over RFC 2217; the saved
// log checked as the terminal run's is. About a minute and a half each: the
// timer step waits a real minute.
#include <gtest/gtest.h>

#include <filesystem>

#include "net_support.h"
#include "one_cycle_log.h"

namespace fptest {
namespace {

namespace fs = std::filesystem;

class WholeRunThroughSer2net : public ::testing::TestWithParam<bool> {};

TEST_P(WholeRunThroughSer2net, OneCycleWithoutTheFiscalPart) {
    const bool rfc2217 = GetParam();
    const fs::path dir = fs::temp_directory_path() /
                         ("fprun_net_" + std::to_string(::getpid()) + (rfc2217 ? "_rfc2217" : "_raw"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path log = dir / "run.log", trace = dir / "trace.txt";

    int code;
    {
        EmulatorProcess printer(EnvOr("FPEMU", FP_FPEMU), {});
        Ser2net server(printer.path(), dir.string());
        code = RunToEnd({EnvOr("FPRUN", FP_FPRUN), "--port", rfc2217 ? server.rfc2217Url() : server.rawUrl(), "--baud",
                         "19200", "--cycles", "1", "--pause", "0", "--no-fiscal", "--log", log.string(), "--trace",
                         trace.string()},
                        {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile((dir / "err.txt").string()), "");
    ExpectOneCycleWithoutFiscalPart(ReadFile(log.string()), ReadFile((dir / "out.txt").string()),
                                    "~\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?");
    // fprun's trace: an opening, and every exchange closed without a link error.
    const std::string t = ReadFile(trace.string());
    EXPECT_NE(t.find(" open COM1 19200 handle="), std::string::npos);
    EXPECT_GT(std::count(t.begin(), t.end(), '\n'), 100);
    for (const char *bad : {" ErrTimeout", " ErrNak", " ErrChecksum", " drop ", " cut "})
        EXPECT_EQ(t.find(bad), std::string::npos) << bad;

    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Net, WholeRunThroughSer2net, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Rfc2217" : "Raw"; });

}  // namespace
}  // namespace fptest
