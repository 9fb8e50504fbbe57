// SPDX-License-Identifier: MIT
// A whole fprun cycle (no fiscal part, no pauses) through ser2net in front
// of fpemu's terminal, once over raw TCP and once over RFC 2217; the saved
// log checked as the terminal run's is. About a minute and a half each: the
// timer step waits a real minute.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "net_support.h"
#include "../support/temp_folder.h"
#include "one_cycle_log.h"

namespace fptest {
namespace {

namespace fs = std::filesystem;

class WholeRunThroughSer2net : public ::testing::TestWithParam<bool> {};

TEST_P(WholeRunThroughSer2net, OneCycleWithoutTheFiscalPart) {
    const bool rfc2217 = GetParam();
    const TempFolder scratch(rfc2217 ? "fprun_net_rfc2217" : "fprun_net_raw");
    const fs::path dir = scratch.path();
    const fs::path log = dir / "run.log", trace = dir / "trace.txt";

    int code;
    std::string url;
    {
        EmulatorProcess printer(EnvOr("FPEMU", FP_FPEMU), {});
        Ser2net server(printer.path(), dir.string());
        url = rfc2217 ? server.rfc2217Url() : server.rawUrl();
        code = RunToEnd({EnvOr("FPRUN", FP_FPRUN), "--port", url, "--baud",
                         "19200", "--cycles", "1", "--pause", "0", "--no-fiscal", "--log", log.string(), "--trace",
                         trace.string()},
                        {"LC_ALL=C"}, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile((dir / "err.txt").string()), "");
    ExpectOneCycleWithoutFiscalPart(ReadFile(log.string()), ReadFile((dir / "out.txt").string()),
                                    "~\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?");
    // fprun's trace: the opening of the address, and every exchange closed
    // without a link error.
    const std::string t = ReadFile(trace.string());
    EXPECT_NE(t.find(" open " + url + " 19200 handle="), std::string::npos);
    EXPECT_GT(std::count(t.begin(), t.end(), '\n'), 100);
    for (const char *bad : {" ErrTimeout", " ErrNak", " ErrChecksum", " drop ", " cut "})
        EXPECT_EQ(t.find(bad), std::string::npos) << bad;
}

// The server goes away in the middle of a run, in a pause or while a reply
// is awaited: fprun sees the connection close, names the server on one line
// and ends with 8 within 5 s, the log saved.
struct LostServer {
    const char *name;
    bool ser2net, rfc2217;
    bool inExchange = false;  // step 1's reply comes 2.5 s late; killed while it is awaited
};

class ServerGoneMidRun : public ::testing::TestWithParam<LostServer> {};

TEST_P(ServerGoneMidRun, EndsWithEightNamingTheServer) {
    const LostServer c = GetParam();
    const TempFolder scratch(std::string("fprun_gone_") + c.name);
    const fs::path dir = scratch.path();
    const fs::path log = dir / "run.log";

    std::vector<std::string> emulatorArgs;
    if (!c.ser2net) emulatorArgs = {"--tcp", "127.0.0.1:0"};
    if (c.inExchange) emulatorArgs.insert(emulatorArgs.end(), {"--fault", "late:61:1:2500"});
    auto printer = std::make_unique<EmulatorProcess>(EnvOr("FPEMU", FP_FPEMU), emulatorArgs);
    std::unique_ptr<Ser2net> server;
    std::string url = "socket://" + printer->path();
    if (c.ser2net) {
        server = std::make_unique<Ser2net>(printer->path(), dir.string());
        url = c.rfc2217 ? server->rfc2217Url() : server->rawUrl();
    }
    const int outFd = OpenForWriting((dir / "out.txt").string());
    const int errFd = OpenForWriting((dir / "err.txt").string());
    const pid_t run = Spawn({EnvOr("FPRUN", FP_FPRUN), "--port", url, "--pause", c.inExchange ? "0" : "3000",
                             "--no-fiscal", "--log", log.string()},
                            {"LC_ALL=C"}, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    if (c.inExchange) {
        // Step 1 has begun: its reply is awaited for 2.5 s.
        const auto start = std::chrono::steady_clock::now();
        while (ReadFile((dir / "out.txt").string()).find("Установка времени\n") == std::string::npos &&
               SecondsSince(start) < 15)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(4));  // inside the first pauses
    }
    if (server) server->Kill();
    else printer->Stop();
    const auto gone = std::chrono::steady_clock::now();

    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(run, &status, WNOHANG)) == 0 && SecondsSince(gone) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        KillGroup(run);
        FAIL() << "fprun did not end";
    }
    EXPECT_LT(SecondsSince(gone), 5.0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8);
    const std::string err = ReadFile((dir / "err.txt").string());
    EXPECT_NE(err.find("is gone: the server " + url), std::string::npos) << err;
    size_t naming = 0;
    for (const std::string &line : SplitLines(err, "\n")) naming += line.find(url) != std::string::npos;
    EXPECT_EQ(naming, 1u) << err;
    EXPECT_FALSE(ReadFile(log.string()).empty());
    if (c.inExchange) {
        EXPECT_EQ(ReadFile((dir / "out.txt").string()).find("Установка времени - успешно"), std::string::npos)
            << "the server went away while the reply was awaited";
    }
}

INSTANTIATE_TEST_SUITE_P(Net, ServerGoneMidRun,
                         ::testing::Values(LostServer{"fpemu_tcp", false, false},
                                           LostServer{"fpemu_tcp_in_exchange", false, false, true},
                                           LostServer{"ser2net_raw", true, false},
                                           LostServer{"ser2net_rfc2217", true, true}),
                         [](const auto &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Net, WholeRunThroughSer2net, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Rfc2217" : "Raw"; });

}  // namespace
}  // namespace fptest
