// SPDX-License-Identifier: MIT
// The emulator as the driver meets it: in process on COM1 with virtual time,
// and as fpemu on a pseudo-terminal behind COM7.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fpdriver.h"
#include "frames.h"
#include "memory_attachment.h"
#include "platform/clock.h"
#ifdef FPEMU_PATH
#include "spawn.h"
#endif
#include "state.h"

namespace fpemu::test {
namespace {

// Drives the driver's public calls against the emulator and checks both ends: what the driver
// delivers to its callback, and what the printer booked. Replies come through capture() into the
// single global g_got, so a test must reset or read it before the next call overwrites it.
// ThroughDriver opens COM1 on an in-process printer with a fresh driver state, and exchange()
// wraps one command and its one delivery. Time is virtual there, so long waits cost nothing; the
// last test instead talks to a real fpemu process in real time.
struct Got {
    int calls = 0;
    uint32_t errorWord = 0;
    std::string reply;
    std::vector<std::string> items;
};
// The callback is a plain function that receives only the record, so its result has to go into a
// global.
Got g_got;

void capture(RetData *r) {
    g_got.calls += 1;
    g_got.errorWord = r->ErrorWord;
    g_got.reply = r->ReplyText ? r->ReplyText : "";
    g_got.items.clear();
    // Copies the texts into strings of its own and reads at most 20 items, whatever ItemCount
    // says.
    for (int i = 0; i < r->ItemCount && i < 20; ++i) g_got.items.emplace_back(r->Items[i]);
}

// State bits of a printer in normal use. A successful exchange therefore ends with this word, not
// with zero.
constexpr uint32_t kFiscalised = StSerialNumberSet | StFmFormatted | StFiscalNumberSet;

class ThroughDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // Driver state is global and outlives a test, so it is reset before the port is opened;
        // otherwise an earlier test's last command could carry over.
        fp::resetDriverState();
        g_got = Got{};
        ASSERT_NE(InitFPport(1, 19200), -1);
    }
    void TearDown() override { CloseFPport(); }

    // One exchange; the record it delivered.
    Got exchange(int cmd, const char *data) {
        g_got = Got{};
        // The return value is 0 even when the link fails: a NAK or a timeout shows only in the
        // delivered error word.
        EXPECT_EQ(SendCmdCbk(capture, 0, cmd, data), 0);
        EXPECT_EQ(g_got.calls, 1);
        return g_got;
    }

    InProcessPrinter printer{1};
};

// One fault and its outcome at both ends. errorWord is compared whole, so a link error such as
// ErrNak is expected alone, without the printer's state bits.
struct DriverFault {
    const char *name;
    FaultRule rule;
    uint32_t errorWord;  // as delivered
    bool carriedOut;
};

class DriverFaults : public ThroughDriver, public ::testing::WithParamInterface<DriverFault> {};

// A cash-in under each fault: the error word the driver reports, whether the
// printer booked it, and a line that works again for the next command.
TEST_P(DriverFaults, EndWithTheRightErrorWord) {
    const DriverFault &c = GetParam();
    printer.emulator.addFault(c.rule);
    uint64_t start = fp::platform::clockNowMs();
    Got got = exchange(70, "10.00");
    EXPECT_EQ(got.errorWord, c.errorWord) << std::hex << got.errorWord;
    // Nothing hangs: the longest wait is 24 silent reads after the last byte.
    EXPECT_LE(fp::platform::clockNowMs() - start, 6000u + c.rule.param);
    // 10.00 is 1000 cents in the drawer. A reply lost or spoiled after the command was carried out
    // still leaves the money booked.
    EXPECT_EQ(printer.emulator.state().cashCents, c.carriedOut ? 1000 : 0);
    // Rules given without a command code or occurrence would also hit the next command, so they go
    // first. A port that is gone stays gone regardless.
    printer.emulator.clearFaults();
    Got next = exchange(62, "");
    if (c.rule.kind == FaultKind::PortGone) {
        EXPECT_TRUE(printer.port.gone());
        EXPECT_EQ(next.errorWord, static_cast<uint32_t>(ErrTimeout));
    } else {
        EXPECT_EQ(next.errorWord, kFiscalised);
        // Two items identify the answer to 62; a cash-in reply arriving late has three values and
        // must not be taken for it.
        EXPECT_EQ(next.items.size(), 2u);
    }
}

// The first rule waits for command 99, which is not sent, so it serves as the faultless case. Late
// at 3000 ms still succeeds and at 3300 ms times out, which brackets the driver's patience.
// BadChecksum, EarlyEtx and TooLate report an error although the printer booked the sum; Nak,
// Silence and Garbage report one and booked nothing.
INSTANTIATE_TEST_SUITE_P(
    Emulator, DriverFaults,
    ::testing::Values(
        DriverFault{"None", {FaultKind::Silence, 99}, kFiscalised, true},
        DriverFault{"Nak", {FaultKind::Nak}, ErrNak, false},
        DriverFault{"Silence", {FaultKind::Silence}, ErrTimeout, false},
        DriverFault{"BadChecksum", {FaultKind::BadChecksum}, ErrChecksum, true},
        DriverFault{"EarlyEtx", {FaultKind::EarlyEtx}, ErrChecksum, true},
        DriverFault{"Busy", {FaultKind::Busy, 70, 1, 10}, kFiscalised, true},
        DriverFault{"Split", {FaultKind::Split, 70, 1, 1000}, kFiscalised, true},
        DriverFault{"Late", {FaultKind::Late, 70, 1, 3000}, kFiscalised, true},
        DriverFault{"TooLate", {FaultKind::Late, 70, 1, 3300}, ErrTimeout, true},
        DriverFault{"ErrorBits", {FaultKind::ErrorBits, 70, 1, ErrNotAllowed | ErrGeneral},
                    kFiscalised | ErrNotAllowed | ErrGeneral, false},
        DriverFault{"Garbage", {FaultKind::Garbage, 70, 1, 50}, ErrTimeout, false},
        DriverFault{"PortGone", {FaultKind::PortGone}, ErrTimeout, false}),
    [](const auto &info) { return std::string(info.param.name); });

// 16h bytes that keep coming hold the exchange for as long as they come;
// the next exchange is answered as usual.
TEST_F(ThroughDriver, AFloodHoldsTheExchangeUntilItEnds) {
    printer.emulator.addFault({FaultKind::Flood, 70, 1, 100});
    const uint64_t start = fp::platform::clockNowMs();
    EXPECT_EQ(exchange(70, "10.00").errorWord, static_cast<uint32_t>(ErrTimeout));
    // Ten minutes on the virtual clock, against the 6000 ms that bound a silent line.
    EXPECT_GE(fp::platform::clockNowMs() - start, 600000u);
    EXPECT_EQ(printer.emulator.state().cashCents, 0);
    EXPECT_EQ(exchange(62, "").errorWord, kFiscalised);
    EXPECT_EQ(printer.emulator.floodIntervalMs(), 0u);
}

TEST_F(ThroughDriver, ResendAfterABadChecksumBooksOnce) {
    printer.emulator.addFault({FaultKind::BadChecksum, 70, 1});
    EXPECT_EQ(exchange(70, "10.00").errorWord, static_cast<uint32_t>(ErrChecksum));
    // SendLast takes no callback: the reply comes through the one given to the previous exchange.
    // Clearing the record first proves that the values below belong to the resend.
    g_got = Got{};
    ASSERT_EQ(SendLast(0), 0);
    EXPECT_EQ(g_got.errorWord, kFiscalised);
    EXPECT_EQ(g_got.reply, "10.00,10.00,0.00");
    // Still 1000, not 2000: the repeated frame gets its reply again without a second booking.
    EXPECT_EQ(printer.emulator.state().cashCents, 1000);
}

TEST_F(ThroughDriver, ClockRunsOnVirtualTime) {
    ASSERT_EQ(SetDateTime(nullptr, capture, 0, "18-04-06", "14:05"), 0);
    EXPECT_EQ(g_got.errorWord, kFiscalised);
    GetDateTime(nullptr, capture, 0);
    ASSERT_EQ(g_got.items.size(), 2u);
    EXPECT_EQ(g_got.items[0], "18-04-06");
    // Copied, because the next capture clears the items. Only hours and minutes are compared
    // later, as seconds may have moved.
    std::string first = g_got.items[1];
    fp::platform::clockSleepMs(60000);
    GetDateTime(nullptr, capture, 0);
    ASSERT_EQ(g_got.items.size(), 2u);
    EXPECT_EQ(first.substr(0, 5), "14:05");
    EXPECT_EQ(g_got.items[1].substr(0, 5), "14:06");
}

TEST_F(ThroughDriver, CyrillicTextsArriveInTheOemCodePage) {
    // КУЛЕБЯКА in Windows-1251, group А: the printer sees CP866.
    ASSERT_EQ(OpenFiscalReceipt(nullptr, capture, 0, 1, 1), 0);
    ASSERT_EQ(RegisterItem(nullptr, capture, 0, "\xCA\xD3\xCB\xC5\xC1\xDF\xCA\xC0", 0xC0, 1.25), 0);
    EXPECT_EQ(g_got.errorWord, kFiscalised | StFiscalOpen);
    // К is CAh in Windows-1251 and 8Ah in CP866; the group letter А goes from C0h to 80h. The
    // literal is split before 1.25 because the hex escape would otherwise swallow the digit 1.
    EXPECT_EQ(printer.emulator.history().back().data, "\x8A\x93\x8B\x85\x81\x9F\x8A\x80\t\x80" "1.25");
    EXPECT_EQ(printer.emulator.state().receiptGroupCents[0], 125);
}

TEST_F(ThroughDriver, RandomFaultsNeverHangTheDriver) {
    printer.emulator.setRandomFaults(2006, 0.3);
    const uint32_t link = ErrNak | ErrTimeout | ErrChecksum;
    int faulted = 0;
    for (int i = 0; i < 300; ++i) {
        Got got = exchange(i % 2 ? 62 : 74, i % 2 ? "" : "W");
        uint32_t linkBits = got.errorWord & link;
        // At most one link error per exchange, never a mixture.
        EXPECT_TRUE(linkBits == 0 || linkBits == ErrNak || linkBits == ErrTimeout || linkBits == ErrChecksum);
        faulted += got.errorWord != kFiscalised;
    }
    // A rate of 0.3 spoils about 90 of 300, but some faults, such as Busy or Split, can end with a
    // normal word, so the bound is low.
    EXPECT_GT(faulted, 30);
    EXPECT_EQ(printer.emulator.history().size(), 300u);
}

#ifdef FPEMU_PATH
TEST(DriverOnPty, OneExchangeWithFpemu) {
    // fpemu is a separate process living in real time; virtual waits would run out before it could
    // answer.
    fp::platform::clockUseVirtual(false);
    fp::resetDriverState();
    FpemuProcess emu({"--no-fiscal-number"});
    ASSERT_FALSE(emu.path().empty());
    setenv("FPDRIVER_COM7", emu.path().c_str(), 1);
    ASSERT_NE(InitFPport(7, 19200), -1);
    g_got = Got{};
    ASSERT_EQ(GetDiagnosticInfo(nullptr, capture, 0, 1), 0);
    EXPECT_EQ(g_got.calls, 1);
    // Without a fiscal number its bit is missing, so the expected word is not kFiscalised.
    EXPECT_EQ(g_got.errorWord, static_cast<uint32_t>(StSerialNumberSet | StFmFormatted));
    ASSERT_GE(g_got.items.size(), 4u);
    EXPECT_EQ(g_got.items[0], "KL4470M");
    CloseFPport();
    unsetenv("FPDRIVER_COM7");
    EXPECT_EQ(emu.stop(), 0);
}
#endif

}  // namespace
}  // namespace fpemu::test
