// SPDX-License-Identifier: MIT
// The printer model spoken to through raw frames: framing, state machine,
// refusals, clock, reports.
#include <gtest/gtest.h>

#include "frames.h"
#include "printer_model.h"

namespace fpemu::test {
namespace {

// Drives an Emulator with request bytes and compares its replies, PrinterState, history and
// observer calls with expected values. Tests built on PrinterTest start with a fresh emulator
// whose time moves when a test changes clockMs, and requests made through send or errors also have
// the reply's framing checked. Receipt commands build on each other: 48 opens, 49 or 52 sells, 53
// pays, 56 closes, so their order within a test matters. Some tests write straight into
// emu.state() to reach a condition without sending commands for it.
const std::string kOpenFiscal = "00001,9173,00000,I";
// The literal is split before 1.25 because a hex escape takes in every hex digit that follows it:
// unsplit, the group byte 80h would swallow the 1 of the price.
const std::string kSale = "\x8A\x93\x8B\x85\x81\x9F\x8A\x80\t\x80" "1.25";  // КУЛЕБЯКА, group А

TEST(Framing, ReplyFrameMatchesTheWorkedExample) {
    // Length is 2Bh plus three data bytes, so 2Eh. The checksum adds everything from the length
    // byte through 05h, giving 478h, and goes out as four digits with 30h added to each: 30h 34h
    // 37h 38h.
    std::vector<uint8_t> f = Emulator::replyFrame(0x21, 0x5A, "ABC", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
    std::vector<uint8_t> want{0x01, 0x2E, 0x21, 0x5A, 0x41, 0x42, 0x43, 0x04, 0x80, 0x80, 0x80, 0x80,
                              0x80, 0x80, 0x05, 0x30, 0x34, 0x37, 0x38, 0x03};
    EXPECT_EQ(f, want);
}

TEST(Framing, ReplyTextIsCutAndCleanedOfLineControlBytes) {
    // The three control bytes sit at 3, 10 and 20, inside the 95 characters that survive the cut,
    // so the cut alone cannot remove them and the cleaning is really tested.
    std::string text(120, 'x');
    text[3] = 0x01;
    text[10] = 0x03;
    text[20] = 0x15;
    Reply r = parseReply(Emulator::replyFrame(0x22, 0x03, text, Emulator::statusBytes(0)));
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(r.data.size(), 95u);
    EXPECT_EQ(r.data.find_first_of(std::string("\x01\x03\x15", 3)), std::string::npos);
    EXPECT_NE(r.cmd, 0x03) << "a control byte cannot be echoed";
}

TEST(Framing, StatusBytesCarryTheErrorWordBits) {
    // Every bit a status byte carries lands where the driver looks for it,
    // and bit 7 is set in each byte, as on the real printer.
    EXPECT_EQ(Emulator::statusBytes(0x08804001), (std::array<uint8_t, 6>{0xA1, 0x80, 0x80, 0x80, 0x80, 0xB0}));
    // The shift pushes the last bit out after 32 rounds and leaves zero, which ends the loop.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        std::array<uint8_t, 6> s = Emulator::statusBytes(bit);
        for (uint8_t b : s) EXPECT_TRUE(b & 0x80);
        // These seven bits have no place in the table of errorWordOf, so a word holding one of
        // them must read back as zero; the other 25 must come back unchanged.
        uint32_t carried = bit & ~(0x01000000u | 0x02000000u | 0x04000000u | 0x00008000u | 0xE0000000u);
        EXPECT_EQ(errorWordOf(s), carried) << std::hex << bit;
    }
}

// Flipping the lowest bit of the last checksum digit still leaves a legal digit, so the frame is
// whole but its sum is wrong. The closing request carries number 21h again, the same as the
// damaged frame, and must be answered as new.
TEST_F(PrinterTest, BadChecksumGetsOneNakAndNothingHappens) {
    std::vector<uint8_t> f = requestFrame(0x21, 70, "10.00");
    f[f.size() - 2] ^= 0x01;
    std::vector<Chunk> out = emu.feed(f.data(), f.size());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, std::vector<uint8_t>{0x15});
    EXPECT_TRUE(emu.history().empty());
    EXPECT_EQ(emu.state().cashCents, 0);
    // The line is in step again for the next frame.
    EXPECT_EQ(errors(90, "1"), 0u);
}

TEST_F(PrinterTest, ReplyEchoesSeqAndCmd) {
    // Code 34 is unknown to the printer, yet its refusal must echo number and code like any other
    // reply.
    for (uint8_t cmd : {62, 90, 99, 34}) {
        Reply r = send(cmd);
        EXPECT_EQ(r.seq, seq);
        EXPECT_EQ(r.cmd, cmd);
        EXPECT_EQ(r.len, 0x2B + r.data.size());
    }
}

TEST_F(PrinterTest, FramesInPiecesAndSeveralInOneWrite) {
    std::vector<uint8_t> a = requestFrame(0x30, 99, "");
    std::vector<uint8_t> b = requestFrame(0x31, 62, "");
    std::vector<uint8_t> bytes{0x16, 0x00, 0x41};  // noise before the frame is passed over
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    std::vector<Chunk> out;
    // Feeding single bytes shows that the emulator keeps a half-received frame between calls; out
    // gathers whatever chunks each call returns.
    for (uint8_t byte : bytes) {
        std::vector<Chunk> c = emu.feed(&byte, 1);
        out.insert(out.end(), c.begin(), c.end());
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(parseReply(out[0].bytes).seq, 0x30);
    EXPECT_EQ(parseReply(out[1].bytes).seq, 0x31);

    std::vector<uint8_t> both = requestFrame(0x40, 99, "");
    std::vector<uint8_t> second = requestFrame(0x41, 62, "");
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(emu.feed(both.data(), both.size()).size(), 2u);
}

// A host that missed a reply sends the same bytes again. The emulator must repeat its earlier
// reply and note the request in the history as not applied, so 10.00 is booked once; number 26h
// makes the same data count again, giving 2000 cents.
TEST_F(PrinterTest, ResendWithTheSameSeqIsAnsweredWithoutTakingEffectTwice) {
    std::vector<uint8_t> f = requestFrame(0x25, 70, "10.00");
    std::vector<Chunk> first = emu.feed(f.data(), f.size());
    std::vector<Chunk> again = emu.feed(f.data(), f.size());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(first[0].bytes, again[0].bytes);
    EXPECT_EQ(emu.state().cashCents, 1000);
    ASSERT_EQ(emu.history().size(), 2u);
    EXPECT_FALSE(emu.history()[1].applied);
    f = requestFrame(0x26, 70, "10.00");  // the next number: a new command
    emu.feed(f.data(), f.size());
    EXPECT_EQ(emu.state().cashCents, 2000);
}

// Every code of the catalogue is known to the printer, with data as the
// driver sends it.
TEST_F(PrinterTest, EveryCatalogueCodeIsKnown) {
    struct Case { int cmd; std::string data; };
    const Case cases[] = {
        {33, ""}, {35, "lower"}, {38, ""}, {42, "text"}, {39, "11"}, {43, "3ABC"}, {43, "P0010"}, {43, "H1"},
        {44, "2"}, {47, "upper"}, {48, kOpenFiscal}, {54, "text"}, {49, kSale}, {52, "X\tB2.00"}, {51, "11"},
        {55, ""}, {53, "\tP10.00"}, {56, "111"}, {50, "010106,311206"}, {50, "0"}, {61, "18-04-06 14:05"},
        {62, ""}, {63, ""}, {64, "0"}, {65, ""}, {67, ""}, {68, ""}, {69, "2"}, {69, "0"}, {66, "0001"},
        {70, "10.00"}, {71, ""}, {73, "0001,0001S"}, {74, "X"}, {75, "D"}, {84, "line"}, {77, "end"},
        {76, "T"}, {79, "010106,311299"}, {83, ""}, {83, "0,2,UAH ,4"}, {87, "1"}, {88, "000FF,01000"},
        {89, "T"}, {90, "0"}, {91, "804,AB123"}, {94, "010106,311299S"}, {95, "0001,0002"},
        {96, "20,00,07,00"}, {97, ""}, {98, "1234567890"}, {99, ""}, {100, "free text"}, {110, ""},
        {72, "1234567890"},
    };
    // One emulator runs through the list, so the receipts in it open, fill and close in order. Bit
    // 02h alone is tested: a known code may still be refused for its state, as 91 and the last 72
    // are because both numbers are already set.
    for (const Case &c : cases) {
        uint32_t e = errors(static_cast<uint8_t>(c.cmd), c.data);
        EXPECT_EQ(e & 0x02u, 0u) << "code " << c.cmd;
    }
    for (int unknown : {0, 34, 36, 57, 101, 109, 111, 200}) {
        EXPECT_EQ(errors(static_cast<uint8_t>(unknown)), kErrBadCommand | kErrGeneral) << "code " << unknown;
    }
}

// The drawer starts with 1000 cents. A sale of 1.25 paid with 10.00 gives 8.75 change, so the
// drawer gains the sale and not the note: 1000 + 125 = 1125, with a day total of 125.
TEST_F(PrinterTest, TheConsolesFiscalReceiptGoesThrough) {
    send(70, "10.00");
    EXPECT_EQ(errors(48, kOpenFiscal), 0u);
    EXPECT_EQ(stateBits() & (kStFiscalOpen | kStNonfiscalOpen), kStFiscalOpen);
    // The break before cT keeps the letter c, itself a hex digit, out of the escape for AAh.
    EXPECT_EQ(errors(54, "\x94\xA8\x91\xAA\x80\xAB\xEC\xAD\xEB\xA9  \x92\xA5\xAA" "cT"), 0u);
    EXPECT_EQ(errors(49, kSale), 0u);
    EXPECT_EQ(send(51, "11").data, "1.25");
    Reply total = send(53, "\tP10.00");
    EXPECT_EQ(errorWordOf(total.status) & kErrBits, 0u);
    EXPECT_EQ(total.data, "R8.75");  // first letter: paid in full, then the change
    EXPECT_EQ(errors(56, "111"), 0u);
    EXPECT_EQ(stateBits() & kStFiscalOpen, 0u);
    EXPECT_EQ(emu.state().dayTotalCents, 125);
    EXPECT_EQ(emu.state().cashCents, 1125);
}

TEST_F(PrinterTest, PartialPaymentLeavesTheReceiptOpen) {
    send(48, kOpenFiscal);
    send(49, "A\tA5.00");
    // Of 5.00 due, 2.00 is paid, so the answer is D with the 3.00 still owed. From here until the
    // rest is paid the receipt can be neither closed nor added to.
    EXPECT_EQ(send(53, "\tP2.00").data, "D3.00");
    EXPECT_EQ(errors(56, "000"), kErrNotAllowed | kErrGeneral);
    EXPECT_EQ(errors(49, "B\tA1.00"), kErrNotAllowed | kErrGeneral) << "no sale once payment has begun";
    EXPECT_EQ(send(53, "\tP").data, "R0.00");  // no amount: the rest
    EXPECT_EQ(errors(56, "000"), 0u);
}

// What watches the printer gets each sale and payment as the model read
// it, texts as written; refused ones are never seen.
TEST_F(PrinterTest, TheObserverGetsSalesAndPaymentsAsTheModelReadThem) {
    std::vector<Sale> sales;
    std::vector<Payment> payments;
    emu.setObserver([&](const CarriedOut &c) {
        if (c.sale) sales.push_back(*c.sale);
        if (c.payment) payments.push_back(*c.payment);
    });
    send(48, kOpenFiscal);
    // Two at 1.25 make 250 cents, and the correction of -0.5 times 0.5 takes off 25, leaving 225.
    // The card pays 100, so the payment without an amount must come to 125. The refused sale in
    // between would upset both counts and sums if it were reported.
    send(49, kSale + "*2");
    send(52, "TEA\tB-0.5*0.5");  // a correction, shown on the display too
    send(49, "X\t11.00");       // refused: no group letter
    send(53, "CARD\tD1.00");
    send(53, "\t");              // no type, no amount: cash, the rest
    struct Want {
        std::string name;
        char group;
        std::string price;
        std::optional<std::string> quantity;
        int64_t cents;
    };
    const Want want[] = {{"\x8A\x93\x8B\x85\x81\x9F\x8A\x80", '\x80', "1.25", "2", 250},
                         {"TEA", 'B', "-0.5", "0.5", -25}};
    // The sizes must agree before the loop, since it indexes want by the position in sales.
    ASSERT_EQ(sales.size(), std::size(want));
    for (size_t i = 0; i < sales.size(); ++i) {
        EXPECT_EQ(sales[i].name, want[i].name) << i;
        EXPECT_EQ(sales[i].group, want[i].group) << i;
        EXPECT_EQ(sales[i].price, want[i].price) << i;
        EXPECT_EQ(sales[i].quantity, want[i].quantity) << i;
        EXPECT_EQ(sales[i].cents, want[i].cents) << i;
    }
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments[0].text, "CARD");
    EXPECT_EQ(payments[0].type, 'D');
    EXPECT_EQ(payments[0].cents, 100);
    EXPECT_EQ(payments[1].text, "");
    EXPECT_EQ(payments[1].type, 'P');
    EXPECT_EQ(payments[1].cents, 125);
}

// A command the current state does not allow, or data the printer cannot
// read, is refused with the right bits and changes nothing.
struct Refusal {
    // The name becomes part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char *name;
    std::vector<std::pair<int, std::string>> before;
    int cmd;
    std::string data;
    // Holds the specific reason alone; the test adds kErrGeneral, which accompanies each of these
    // refusals.
    uint32_t bits;
};

class Refusals : public PrinterTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, AreReportedAndChangeNothing) {
    const Refusal &c = GetParam();
    // A setup command that is itself refused stops the case here, as the refusal under test might
    // then have another cause.
    for (const auto &[cmd, data] : c.before) ASSERT_EQ(errors(static_cast<uint8_t>(cmd), data), 0u) << cmd;
    // This must be a copy: a reference would follow the emulator, and every comparison below would
    // hold whatever the command did.
    PrinterState before = emu.state();
    EXPECT_EQ(errors(static_cast<uint8_t>(c.cmd), c.data), c.bits | kErrGeneral);
    const PrinterState &after = emu.state();
    EXPECT_EQ(after.fiscalOpen, before.fiscalOpen);
    EXPECT_EQ(after.nonfiscalOpen, before.nonfiscalOpen);
    EXPECT_EQ(after.serviceOpen, before.serviceOpen);
    EXPECT_EQ(after.receiptTotalCents, before.receiptTotalCents);
    EXPECT_EQ(after.receiptPaidCents, before.receiptPaidCents);
    EXPECT_EQ(after.cashCents, before.cashCents);
    EXPECT_EQ(after.zReportCount, before.zReportCount);
    EXPECT_EQ(after.clockOffsetSeconds, before.clockOffsetSeconds);
    EXPECT_EQ(after.receiptCount, before.receiptCount);
    EXPECT_EQ(after.headerLines, before.headerLines);
}

// Built from kOpenFiscal, so it has to stand below it: objects in one source file are initialised
// from top to bottom.
const std::vector<std::pair<int, std::string>> kFiscalOpen{{48, kOpenFiscal}};
const std::vector<std::pair<int, std::string>> kNonfiscalOpen{{38, ""}};

// Each case aims at a single cause. The state refusals carry readable data, while the malformed
// sales and the total without a tab come with a receipt open, so that syntax is what is left to
// complain about. Limits are approached closely: with 5.00 in the drawer, taking 5.01 is one cent
// too much, and 24:00 is one step past the last hour.
INSTANTIATE_TEST_SUITE_P(
    Model, Refusals,
    ::testing::Values(
        Refusal{"SaleWithoutReceipt", {}, 49, kSale, kErrNotAllowed},
        Refusal{"SubtotalWithoutReceipt", {}, 51, "00", kErrNotAllowed},
        Refusal{"TotalWithoutReceipt", {}, 53, "\tP10.00", kErrNotAllowed},
        Refusal{"CloseWithoutReceipt", {}, 56, "000", kErrNotAllowed},
        Refusal{"FiscalTextWithoutReceipt", {}, 54, "x", kErrNotAllowed},
        Refusal{"TotalOnEmptyReceipt", kFiscalOpen, 53, "\tP10.00", kErrNotAllowed},
        Refusal{"CloseBeforePaid", {{48, kOpenFiscal}, {49, kSale}}, 56, "111", kErrNotAllowed},
        Refusal{"ZWithFiscalOpen", kFiscalOpen, 69, "0", kErrNotAllowed},
        Refusal{"XWithNonfiscalOpen", kNonfiscalOpen, 69, "2", kErrNotAllowed},
        Refusal{"NonfiscalTextOutside", {}, 42, "x", kErrNotAllowed},
        Refusal{"NonfiscalTextInFiscal", kFiscalOpen, 42, "x", kErrNotAllowed},
        Refusal{"CloseNonfiscalOutside", {}, 39, "11", kErrNotAllowed},
        Refusal{"OpenNonfiscalInFiscal", kFiscalOpen, 38, "", kErrNotAllowed},
        Refusal{"OpenFiscalInNonfiscal", kNonfiscalOpen, 48, kOpenFiscal, kErrNotAllowed},
        Refusal{"OpenFiscalTwice", kFiscalOpen, 48, kOpenFiscal, kErrNotAllowed},
        Refusal{"OpenServiceInFiscal", kFiscalOpen, 75, "P", kErrNotAllowed},
        Refusal{"ServiceTextOutside", {}, 84, "x", kErrNotAllowed},
        Refusal{"CashOutBeyondDrawer", {{70, "5.00"}}, 70, "-5.01", kErrNotAllowed},
        Refusal{"CashInReceipt", kNonfiscalOpen, 70, "10.00", kErrNotAllowed},
        Refusal{"HeaderInReceipt", kNonfiscalOpen, 43, "0ABC", kErrNotAllowed},
        Refusal{"ClockInReceipt", kFiscalOpen, 61, "18-04-06 14:05", kErrNotAllowed},
        Refusal{"SerialAlreadySet", {}, 91, "804,AB123", kErrNotAllowed},
        Refusal{"ClockUnparsable", {}, 61, "18.04.06 14:05", kErrSyntax},
        Refusal{"ClockNoTime", {}, 61, "18-04-06", kErrSyntax},
        Refusal{"ClockNoSuchDay", {}, 61, "30-02-06 14:05", kErrSyntax},
        Refusal{"ClockNoSuchHour", {}, 61, "18-04-06 24:00", kErrSyntax},
        Refusal{"SaleWithoutTab", kFiscalOpen, 49, "ABC A1.25", kErrSyntax},
        Refusal{"SaleWithoutAmount", kFiscalOpen, 49, "ABC\tA", kErrSyntax},
        Refusal{"SaleWithBadAmount", kFiscalOpen, 49, "ABC\tA1,25", kErrSyntax},
        Refusal{"TotalWithoutTab", {{48, kOpenFiscal}, {49, kSale}}, 53, "P10.00", kErrSyntax},
        Refusal{"CashNotANumber", {}, 70, "ten", kErrSyntax},
        Refusal{"AdvanceNotANumber", {}, 44, "two", kErrSyntax},
        Refusal{"AdvanceNegative", {}, 44, "-2", kErrSyntax},
        Refusal{"ReportEmptyMode", {}, 69, "", kErrSyntax},
        Refusal{"ReportUnknownMode", {}, 69, "5", kErrSyntax},
        Refusal{"HeaderEmpty", {}, 43, "", kErrSyntax},
        Refusal{"HeaderTooLong", {}, 43, "1" + std::string(39, 'x'), kErrSyntax},
        Refusal{"HeaderBadOptions", {}, 43, "P012", kErrSyntax},
        Refusal{"DiagnosticBadFlag", {}, 90, "2", kErrSyntax},
        Refusal{"TaxRatesThree", {}, 96, "20,00,07", kErrSyntax}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PrinterTest, NonfiscalAndServiceReceipts) {
    EXPECT_EQ(errors(38), 0u);
    EXPECT_EQ(stateBits() & kStNonfiscalOpen, kStNonfiscalOpen);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(errors(42, "line"), 0u);
    EXPECT_EQ(errors(39, "11"), 0u);
    EXPECT_EQ(stateBits() & kStNonfiscalOpen, 0u);
    EXPECT_EQ(errors(75, "D,x"), 0u);
    EXPECT_EQ(stateBits() & kStNonfiscalOpen, kStNonfiscalOpen) << "a service receipt is a non-fiscal one";
    // Both kinds of receipt show the same status bit, but their text commands are not
    // interchangeable: 42 is refused in a service receipt, where 84 is the one that prints.
    EXPECT_EQ(errors(42, "x"), kErrNotAllowed | kErrGeneral);
    EXPECT_EQ(errors(84, "x"), 0u);
    EXPECT_EQ(errors(77, ""), 0u);
    EXPECT_EQ(stateBits() & kStNonfiscalOpen, 0u);
}

TEST_F(PrinterTest, ClockIsSetAndRunsOn) {
    // A time without seconds starts at :00, so 61 seconds later it is 00:00:01 on the next day and
    // the two-digit year rolls from 99 to 00. Further down, 7:05:30 shows that a one-digit hour is
    // taken and printed back with two.
    EXPECT_EQ(errors(61, "31-12-99 23:59"), 0u);
    std::string t = send(62).data;
    ASSERT_EQ(t.size(), 17u);
    EXPECT_EQ(t[8], ' ');
    EXPECT_EQ(t, "31-12-99 23:59:00");
    clockMs += 61000;  // the host's clock moves on: so does the printer's
    EXPECT_EQ(send(62).data, "01-01-00 00:00:01");
    EXPECT_EQ(errors(61, "29-02-08 7:05:30"), 0u);
    EXPECT_EQ(send(62).data, "29-02-08 07:05:30");
}

TEST(Calendar, DatesRoundTripAndImpossibleOnesAreRefused) {
    // 29-02-00 fixes the century: 2000 was a leap year and 1900 was not, so year 00 has to mean
    // 2000.
    for (const char *t : {"01-01-00 00:00:00", "29-02-00 12:00:00", "28-02-01 23:59:59", "01-03-04 00:00:01",
                          "31-12-99 23:59:59", "18-04-06 14:05:09", "29-02-96 06:30:00"}) {
        int64_t s = 0;
        ASSERT_TRUE(parseClock(t, &s)) << t;
        EXPECT_EQ(formatClock(s), t);
        // Adding one second must keep the date unless the time was 23:59:59. Both sides are
        // booleans: for 28-02-01 23:59:59 the next date is 01-03-01, so both are false; for the
        // others both are true.
        EXPECT_EQ(formatClock(s + 1).substr(0, 8) == std::string(t).substr(0, 8),
                  std::string(t).substr(9) != "23:59:59")
            << t;
    }
    int64_t s;
    // Besides impossible dates and times, the layout is strict: seconds and days need two digits,
    // and a trailing blank is enough to be refused.
    for (const char *t : {"29-02-01 00:00", "31-04-06 10:00", "00-01-06 10:00", "18-13-06 10:00", "18-04-06 10:60",
                          "18-04-06 10:00:60", "18-04-06 10:00:5", "18-04-06 10:00 ", "1-04-06 10:00"})
        EXPECT_FALSE(parseClock(t, &s)) << t;
}

TEST_F(PrinterTest, ZReportsCountAndResetTheDay) {
    send(48, kOpenFiscal);
    // Group A takes 2.50 and group B 1.00 times 2, which gives the 4.50 total and the 2.50 and
    // 2.00 that follow it in the Z report's answer.
    send(49, "A\tA2.50");
    send(49, "B\tB1.00*2");
    send(53, "\tP");
    send(56, "000");
    Reply x = send(69, "2");
    // The X report already shows number 0001, the one the coming Z report will take, because it
    // does not advance the count itself.
    EXPECT_EQ(x.data.substr(0, 10), "0001,4.50,");
    EXPECT_EQ(emu.state().zReportCount, 0) << "an X report closes nothing";
    Reply z1 = send(69, "0");
    EXPECT_EQ(errorWordOf(z1.status) & kErrBits, 0u);
    EXPECT_EQ(z1.data, "0001,4.50,2.50,2.00,0.00,0.00");
    EXPECT_EQ(emu.state().dayTotalCents, 0);
    Reply z2 = send(69, "0");
    EXPECT_EQ(z2.data.substr(0, 10), "0002,0.00,");
    EXPECT_EQ(emu.state().zReportCount, 2);
    EXPECT_EQ(send(64).data.substr(0, 10), "0002,0.00,");
    // The answer is the number of reports in the range and their sum: two reports, 4.50 + 0.00.
    // Each Z report also uses up one place of the fiscal memory, hence capacity less 2 below.
    EXPECT_EQ(send(95, "0001,0002").data, "2,4.50");
    EXPECT_EQ(send(68).data, std::to_string(emu.state().fmCapacity - 2));
}

TEST_F(PrinterTest, CashInAndOut) {
    // The fields are the drawer, the total put in and the total taken out. Taking out 10.00 lowers
    // the drawer but leaves the total put in as it was, and from an empty drawer even one cent is
    // refused.
    EXPECT_EQ(send(70, "10.00").data, "10.00,10.00,0.00");
    EXPECT_EQ(send(70, "-10.00").data, "0.00,10.00,10.00");
    EXPECT_EQ(errors(70, "-0.01"), kErrNotAllowed | kErrGeneral);
}

TEST_F(PrinterTest, DiagnosticInfoHasBlanksInItsFirstTwentyCharacters) {
    std::string d = send(90, "1").data;
    std::string head = d.substr(0, 20);
    EXPECT_GE(std::count(head.begin(), head.end(), ' '), 2);
    EXPECT_EQ(d.substr(0, 8), "KL4470M ");
    EXPECT_NE(d.find(emu.state().serialNumber), std::string::npos);
}

// The console's pre-check reads the state bits of the reply to 90 "1": each
// switch clears or sets exactly its bit, and the printer still answers.
TEST_F(PrinterTest, StateSwitchesShowInEveryReply) {
    EXPECT_EQ(errorWordOf(send(90, "1").status), kStSerialNumberSet | kStFmFormatted | kStFiscalNumberSet);
    struct Case { bool PrinterState::*field; bool value; uint32_t bit; };
    const Case cases[] = {
        {&PrinterState::serialNumberSet, false, kStSerialNumberSet},
        {&PrinterState::fmFormatted, false, kStFmFormatted},
        {&PrinterState::fiscalNumberSet, false, kStFiscalNumberSet},
        {&PrinterState::fiscalOpen, true, kStFiscalOpen},
        {&PrinterState::nonfiscalOpen, true, kStNonfiscalOpen},
        {&PrinterState::noPaper, true, kErrNoPaper},
    };
    for (const Case &c : cases) {
        // The whole state is saved and put back, so each switch is tried against the same starting
        // state and not on top of the previous one.
        PrinterState saved = emu.state();
        emu.state().*c.field = c.value;
        Reply r = send(90, "1");
        uint32_t w = errorWordOf(r.status);
        // XOR with the normal word leaves the bits that differ, in either direction, so one check
        // covers both a bit that was cleared and one that was set. Missing paper must also not
        // raise kErrGeneral here.
        EXPECT_EQ(w ^ (kStSerialNumberSet | kStFmFormatted | kStFiscalNumberSet), c.bit);
        EXPECT_FALSE(r.data.empty());
        emu.state() = saved;
    }
}

TEST_F(PrinterTest, WithoutFiscalisationNoFiscalWork) {
    emu.state().fiscalNumberSet = false;
    // Without the fiscal number, sales and Z reports are refused while an X report still works.
    // Code 72 sets the number, and a second attempt is refused even with the same value.
    EXPECT_EQ(errors(48, kOpenFiscal), kErrNotAllowed | kErrGeneral);
    EXPECT_EQ(errors(69, "0"), kErrNotAllowed | kErrGeneral);
    EXPECT_EQ(errors(69, "2"), 0u);
    EXPECT_EQ(errors(72, "0000000042"), 0u);
    EXPECT_EQ(stateBits() & kStFiscalNumberSet, kStFiscalNumberSet);
    EXPECT_EQ(errors(72, "0000000042"), kErrNotAllowed | kErrGeneral) << "fiscalised once";
}

TEST_F(PrinterTest, OutOfPaperRefusesPrinting) {
    emu.state().noPaper = true;
    // kErrGeneral tells a refusal from a mere condition: opening a receipt fails and carries it,
    // while reading the clock succeeds and reports the missing paper alone.
    EXPECT_EQ(errors(38), kErrNoPaper | kErrGeneral);
    EXPECT_FALSE(emu.state().nonfiscalOpen);
    EXPECT_EQ(errors(62), kErrNoPaper);  // reading the clock still works
}

TEST_F(PrinterTest, DisplayLines) {
    // The text has 23 characters and a display line holds 20, so XYZ is dropped. Code 35 writes
    // display[0] and code 47 display[1]; 33 empties both.
    send(35, "12345678901234567890XYZ");
    send(47, "upper");
    EXPECT_EQ(emu.state().display[0], "12345678901234567890");
    EXPECT_EQ(emu.state().display[1], "upper");
    send(33);
    EXPECT_EQ(emu.state().display[0], "");
    EXPECT_EQ(emu.state().display[1], "");
}

TEST_F(PrinterTest, HeaderLinesAndSettingsReadBack) {
    EXPECT_EQ(errors(43, "2AT \"X\""), 0u);
    EXPECT_EQ(send(43, "I2").data, "AT \"X\"");
    // A line number with nothing after it blanks that line, unlike wholly empty data, which is a
    // syntax error.
    EXPECT_EQ(errors(43, "4"), 0u);
    EXPECT_EQ(send(43, "I4").data, "");
    // Rates come back in one form whatever was sent: 05 as 5.00 and 10.5 as 10.50. Code 83
    // likewise drops the blank after XYZ.
    EXPECT_EQ(errors(96, "18,05,00,10.5"), 0u);
    EXPECT_EQ(send(97).data, "18.00,5.00,0.00,10.50");
    EXPECT_EQ(send(50, "0").data, "P18.00,5.00,0.00,10.50");
    EXPECT_EQ(errors(83, "1,2,XYZ ,4"), 0u);
    EXPECT_EQ(send(83).data, "1,2,XYZ,4");
    EXPECT_EQ(errors(98, "998877"), 0u);
    EXPECT_EQ(send(99).data, "998877");
}

}  // namespace
}  // namespace fpemu::test
