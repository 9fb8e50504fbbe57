// SPDX-License-Identifier: MIT
// Whole exchanges over a real pseudo-terminal: the termios path end to end.
#include "driver_test_support.h"
#include "text/cp1251.h"
#include "pty_support.h"

namespace fptest {
namespace {

using fp::ctx;
using fp::operator""_cp1251;

// Runs the driver's callback exchanges in real time against a pseudo-terminal whose far end is
// either served by a scripted responder or closed. The fixture only resets the driver and checks
// the terminal, so each test opens the port itself. Delivered records collect in the shared
// captured() list, which SetUp empties.
class PtyExchange : public ::testing::Test {
protected:
    static constexpr int kCom = 11;
    void SetUp() override {
        fp::resetDriverState();
        fp::platform::clockUseVirtual(false);
        captured().clear();
        ASSERT_TRUE(pty.ok());
    }
    // Runs before the pty member is destroyed, and also after a failed assertion.
    void TearDown() override { CloseFPport(); }
    Pty pty{kCom};
};

// Answers 62 with a date and time, NAKs 99, echoes the data of anything else.
std::vector<uint8_t> answer(const PtyResponder::Request &r) {
    if (r.cmd == 99) return {0x15};
    const std::string text = r.cmd == 62 ? "24-12-26 13:45:10" : r.data;
    // Beyond the 0x80 in each byte, 0x88 adds one status bit and 0xB2 three: the four flags
    // expected in errorWord.
    return replyFrame(text, {0x80, 0x80, 0x88, 0x80, 0x80, 0xB2}, r.seq, r.cmd);
}

TEST_F(PtyExchange, RequestsAndRepliesOverTheLine) {
    PtyResponder printer(pty.master(), answer);
    ASSERT_GT(InitFPport(kCom, 115200), 2);

    ASSERT_EQ(SendCmdCbk(captureResult, 1, 62, ""), 0);
    ASSERT_EQ(SendCmdCbk(captureResult, 2, 42, "Тест, 1"_cp1251), 0);
    ASSERT_EQ(SendCmdCbk(captureResult, 3, 99, "N"), 0);
    // Repeats command 99, so a fourth record arrives.
    ASSERT_EQ(SendLast(0), 0);
    ASSERT_EQ(captured().size(), 4u);

    EXPECT_EQ(captured()[0].errorWord, static_cast<uint32_t>(StFiscalOpen | StFmFormatted | StSerialNumberSet | StFiscalNumberSet));
    EXPECT_EQ(captured()[0].items, (std::vector<std::string>{"24-12-26", "13:45:10"}));
    EXPECT_EQ(captured()[1].replyText, "Тест, 1"_cp1251);
    // Items split at the comma only; the space after it stays.
    EXPECT_EQ(captured()[1].items, (std::vector<std::string>{"Тест"_cp1251, " 1"}));
    EXPECT_EQ(captured()[2].errorWord, static_cast<uint32_t>(ErrNak));
    EXPECT_EQ(captured()[3].errorWord, static_cast<uint32_t>(ErrNak));

    printer.stop();
    const auto seen = printer.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].seq, 0x21);
    EXPECT_EQ(seen[1].data, "\x92\xA5\xE1\xE2, 1");  // CP866 on the wire
    EXPECT_EQ(seen[3].seq, seen[2].seq);  // resent with the same number
    EXPECT_EQ(seen[3].data, "N");
}

TEST_F(PtyExchange, LineThatGoesAwayEndsInTimeout) {
    ASSERT_GT(InitFPport(kCom, 19200), 2);
    // Closed after opening, so the failure surfaces in the exchange: SendCmdCbk still returns 0
    // and the record carries the error.
    pty.closeMaster();
    ASSERT_EQ(SendCmdCbk(captureResult, 0, 74, "W"), 0);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].errorWord, static_cast<uint32_t>(ErrTimeout));
    EXPECT_EQ(ctx().Exchange, fp::ExchangeState::Idle);
}

}  // namespace
}  // namespace fptest
