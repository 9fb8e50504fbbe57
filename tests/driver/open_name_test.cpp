// SPDX-License-Identifier: MIT
// Opening by name: the COM forms reach the same port as the number does, and
// any other name ends exactly as InitFPport ends when FPDRIVER_COMn names
// it - the same handle or -1, the same cause, the same trace line.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "../support/temp_folder.h"
#include "driver_test_support.h"

namespace fptest {
namespace {

class OpenByName : public MemoryLinkTest {
protected:
    static constexpr int kOther = 7;  // a COM number the memory port does not take
    void SetUp() override {
        MemoryLinkTest::SetUp();
        CloseFPport();
    }
    void TearDown() override {
        setDriverEnv("FPDRIVER_COM7", nullptr);
        setDriverEnv("FPDRIVER_FAST", nullptr);
        if (!file.empty()) std::remove(file.c_str());
        MemoryLinkTest::TearDown();
    }
    TempFolder scratch{"fp_open_name"};
    std::string file;
};

TEST_F(OpenByName, ComFormsOpenThePortTheNumberOpens) {
    for (const char *name : {"COM3", "com3", "Com3", "\\\\.\\COM3"}) {
        SCOPED_TRACE(name);
        const int h = OpenFPport(name, 19200);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetOpenError(), FP_OPEN_OK);
        EXPECT_EQ(h, GetRSId());
        EXPECT_TRUE(port.isOpen());
        EXPECT_EQ(fp::ctx().Line.baud, 19200u);
        // Exclusive, as InitFPport's opening is: the held port refuses.
        EXPECT_EQ(InitFPport(kCom, 19200), -1);
        EXPECT_EQ(GetOpenError(), FP_OPEN_BUSY);
        EXPECT_FALSE(port.isOpen()) << "the refused attempt released the earlier opening";

        ASSERT_NE(OpenFPport(name, 19200), -1);
        answerWith(replyFrame("OK"));
        EXPECT_EQ(exchange(FP_CMD_GET_STATUS, "W").replyText, "OK");
        EXPECT_EQ(CloseFPport(), 1);
    }
}

TEST_F(OpenByName, EndsAsInitFPportEndsForTheSameTarget) {
    file = (scratch / "plain_file").string();
    std::ofstream(file) << "not a line";
    const std::string targets[] = {
        "/nonexistent/ttyUSB9",
#if !defined(_WIN32)
        file,  // opens, takes no time-out: not a serial line
#endif
        "socket://:0",
        "rfc2217://host",
        "socket://127.0.0.1:99999",
        "socket://[::1",
        "socket://127.0.0.1:1",  // nothing listens there: refused
    };
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        setDriverEnv("FPDRIVER_COM7", target.c_str());
        const int byNumber = InitFPport(kOther, 19200);
        const int numberCause = GetOpenError();
        const intptr_t numberHandle = GetRSId();
        setDriverEnv("FPDRIVER_COM7", nullptr);

        const int byName = OpenFPport(target.c_str(), 19200);
        EXPECT_EQ(byName, byNumber);
        EXPECT_EQ(GetOpenError(), numberCause);
        EXPECT_NE(numberCause, FP_OPEN_OK);
        EXPECT_EQ(GetRSId(), numberHandle);
        // Refused like an opening: submissions are accepted and time out.
        EXPECT_EQ(exchange(FP_CMD_GET_STATUS, "W").errorWord, static_cast<uint32_t>(ErrTimeout));
    }
}

TEST_F(OpenByName, NoNameIsAMissingPort) {
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        ASSERT_NE(OpenFPport("COM3", 19200), -1);
        EXPECT_EQ(OpenFPport(name, 19200), -1);
        EXPECT_EQ(GetOpenError(), FP_OPEN_MISSING);
        EXPECT_FALSE(port.isOpen()) << "the earlier opening is released, as by any opening";
    }
}

// The variable is read at the opening, as InitFPport reads it, and left as
// it was.
TEST_F(OpenByName, ReadsTheFastEndVariable) {
    setDriverEnv("FPDRIVER_FAST", "1");
    ASSERT_NE(OpenFPport("COM3", 19200), -1);
    EXPECT_EQ(SetFastEnd(0), 1);
    CloseFPport();
    setDriverEnv("FPDRIVER_FAST", "0");
    SetFastEnd(1);
    ASSERT_NE(OpenFPport("COM3", 19200), -1);
    EXPECT_EQ(SetFastEnd(0), 0);
#if !defined(_WIN32)
    EXPECT_STREQ(std::getenv("FPDRIVER_FAST"), "0");
#endif
}

}  // namespace
}  // namespace fptest
