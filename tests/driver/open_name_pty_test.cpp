// SPDX-License-Identifier: MIT
// A device opened by its path over a real pseudo-terminal: held exclusively
// across contexts, named in the trace as given; and a trace handler that
// takes its time changes nothing the exchange reads.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_test_support.h"
#include "platform/serial.h"
#include "pty_support.h"

namespace fptest {
namespace {

std::vector<uint8_t> echoReply(const PtyResponder::Request &r) {
    return replyFrame("E," + r.data, kQuietStatus, r.seq, r.cmd);
}

class PtyByPath : public ::testing::Test {
protected:
    void SetUp() override {
        fp::platform::clockUseVirtual(false);
        ASSERT_TRUE(pty.ok());
        first = FPCreateContext();
        second = FPCreateContext();
        FPSelectContext(first);
    }
    void TearDown() override {
        FPSelectContext(nullptr);
        FPDestroyContext(first);
        FPDestroyContext(second);
        responder.stop();
    }
    Pty pty;
    PtyResponder responder{pty.master(), echoReply};
    FPContext first = nullptr, second = nullptr;
};

struct Lines {
    std::vector<std::string> lines;
    int sleepMs = 0;
    static void FPCALLBACK take(void *user, const char *line) {
        auto *self = static_cast<Lines *>(user);
        self->lines.push_back(line);
        if (self->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(self->sleepMs));
    }
};

TEST_F(PtyByPath, HeldExclusivelyAcrossContexts) {
    Lines trace;
    FPSetTraceHandler(Lines::take, &trace);
    const int h = OpenFPport(pty.slavePath().c_str(), 115200);
    ASSERT_GT(h, 2);
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_NE(trace.lines[0].find(" open " + pty.slavePath() + " 115200 handle=" + std::to_string(h)), std::string::npos)
        << trace.lines[0];

    FPSelectContext(second);
    EXPECT_EQ(OpenFPport(pty.slavePath().c_str(), 115200), -1);
    EXPECT_EQ(GetOpenError(), FP_OPEN_BUSY);

    FPSelectContext(first);
    captured().clear();
    ASSERT_EQ(SendCmdCbk(captureResult, 0, FP_CMD_PRINT_NONFISCAL_TEXT, "abc"), 0);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].errorWord, 0u);
    EXPECT_EQ(captured()[0].replyText, "E,abc");
    EXPECT_EQ(CloseFPport(), 1);

    FPSelectContext(second);
    EXPECT_GT(OpenFPport(pty.slavePath().c_str(), 115200), 2) << "free once closed";
    EXPECT_EQ(CloseFPport(), 1);
}

// The handler sleeps longer than a read time-out on every line, while the
// reply arrives: the bytes wait in the terminal's buffer, and every result
// is what it is with no trace.
TEST_F(PtyByPath, SlowHandlerMissesNoReplyBytes) {
    auto run = [&](Lines *trace) {
        FPSetTraceHandler(trace ? Lines::take : nullptr, trace);
        EXPECT_GT(OpenFPport(pty.slavePath().c_str(), 19200), 2);
        captured().clear();
        for (const char *text : {"one", "two, longer than one line of the trace"})
            EXPECT_EQ(SendCmdCbk(captureResult, 0, FP_CMD_PRINT_NONFISCAL_TEXT, text), 0);
        CloseFPport();
        return captured();
    };
    const std::vector<Captured> plain = run(nullptr);
    Lines slow;
    slow.sleepMs = 200;
    const std::vector<Captured> traced = run(&slow);
    ASSERT_EQ(traced.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].errorWord, 0u) << i;
        EXPECT_EQ(traced[i].errorWord, plain[i].errorWord) << i;
        EXPECT_EQ(traced[i].replyText, plain[i].replyText) << i;
    }
    int rxLines = 0;
    for (const std::string &l : slow.lines) rxLines += l.find(" rx ") != std::string::npos;
    EXPECT_GE(rxLines, 4) << "every reply traced";
}

// A terminal the kernel writes its messages to is no printer's line: found
// by its device number in the list of active consoles, whatever name it
// was opened by.
TEST(SystemConsole, FoundByDeviceNumberInTheActiveList) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string slave = pty.slavePath();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char dir[] = "/tmp/fpconsole_list.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string list = std::string(dir) + "/active";
    const struct {
        const char *text;  // nullptr: no list at all
        bool console;
    } cases[] = {
        {nullptr, false},
        {"", false},
        {"tty0 ttyS63\n", false},
        {"no/such/device\n", false},
        {"SELF\n", true},          // the pseudo-terminal itself, as the kernel names it
        {"tty0 SELF\n", true},     // one among several
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no list)");
        std::remove(list.c_str());
        if (c.text) {
            std::string text = c.text;
            const size_t self = text.find("SELF");
            if (self != std::string::npos) text.replace(self, 4, slave.substr(5));
            std::ofstream(list) << text;
        }
        EXPECT_EQ(fp::platform::isSystemConsole(fd, list.c_str(), "/dev/"), c.console);
    }
    ::close(fd);
    std::remove(list.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace fptest
