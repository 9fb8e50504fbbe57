// SPDX-License-Identifier: MIT
// Why an opening was refused: each cause gives its own code and text, and an
// opening that succeeds clears it.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../support/temp_folder.h"
#include "driver_test_support.h"

namespace fptest {
namespace {

class OpenError : public MemoryLinkTest {
protected:
    static constexpr int kOther = 7;  // a COM number the memory port does not take
    void TearDown() override {
        setDriverEnv("FPDRIVER_COM7", nullptr);
        if (!file.empty()) std::remove(file.c_str());
        MemoryLinkTest::TearDown();
    }
    int openOther(const char *target) {
        setDriverEnv("FPDRIVER_COM7", target);
        return InitFPport(kOther, 19200);
    }
    TempFolder scratch{"fp_open_error"};
    std::string file;
};

TEST_F(OpenError, EachCauseHasItsCodeAndText) {
    EXPECT_EQ(GetOpenError(), FP_OPEN_OK);  // the fixture's opening

    // Held: this program's own opening still holds the port.
    EXPECT_EQ(InitFPport(kCom, 19200), -1);
    EXPECT_EQ(GetOpenError(), FP_OPEN_BUSY);
    EXPECT_NE(InitFPport(kCom, 19200), -1);  // the failed attempt released it
    EXPECT_EQ(GetOpenError(), FP_OPEN_OK);

    CloseFPport();
#if !defined(_WIN32)
    // Windows opens non-standard rates: termios has no setting for this one.
    EXPECT_EQ(InitFPport(kCom, 12345), -1);
    EXPECT_EQ(GetOpenError(), FP_OPEN_BAD_SETTINGS);
#endif

    struct Case {
        const char *target;
        int code;
    };
    file = (scratch / "plain_file").string();
    std::ofstream(file) << "not a line";
    const std::string plain = file;
    const Case cases[] = {
        {"/nonexistent/ttyUSB9", FP_OPEN_MISSING},
#if !defined(_WIN32)
        // On Windows a COM number names a system device, never a file.
        {plain.c_str(), FP_OPEN_NOT_SERIAL},
#endif
        {"socket://:0", FP_OPEN_BAD_ADDRESS},
        {"rfc2217://host", FP_OPEN_BAD_ADDRESS},
        {"socket://127.0.0.1:99999", FP_OPEN_BAD_ADDRESS},
        {"socket://[::1", FP_OPEN_BAD_ADDRESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(openOther(c.target), -1);
        EXPECT_EQ(GetOpenError(), c.code);
    }
#if !defined(_WIN32)
    // Root opens whatever the mode bits say.
    if (::geteuid() != 0) {
        ::chmod(plain.c_str(), 0);
        EXPECT_EQ(openOther(plain.c_str()), -1);
        EXPECT_EQ(GetOpenError(), FP_OPEN_DENIED);
    }
#endif
    // Nothing behind the COM number at all.
    setDriverEnv("FPDRIVER_COM0", nullptr);
    EXPECT_EQ(InitFPport(0, 19200), -1);
    EXPECT_EQ(GetOpenError(), FP_OPEN_MISSING);
}

TEST(OpenErrorText, OneShortTextPerCause) {
    std::set<std::string> seen;
    for (int code = FP_OPEN_OK; code <= FP_OPEN_FAILED; ++code) {
        const std::string text = OpenErrorText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_LT(text.size(), 40u);
        for (char ch : text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_STREQ(OpenErrorText(FP_OPEN_BUSY), "busy: held by another program");
    EXPECT_STREQ(OpenErrorText(-1), "unknown cause");
    EXPECT_STREQ(OpenErrorText(FP_OPEN_FAILED + 1), "unknown cause");
}

}  // namespace
}  // namespace fptest
