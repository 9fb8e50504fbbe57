// SPDX-License-Identifier: MIT
// What the command functions refuse: any command while the driver is not
// ready, and data texts that do not fit - composed ones beyond CmdDataBuf,
// any beyond a request frame, amounts with no text. Refused means -1, not a
// byte on the wire and no record delivered. Also SetDecimals.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "catalogue.h"
#include "catalogue_support.h"

namespace cattest {
namespace {

// Rows of named calls run one after another against the in-memory printer. The refusal loops
// expect -1, no record and no bytes; kJustFits comes up to the frame limit from the inside, where
// one frame and one record must follow. Each of these loops empties the shared deliveries first,
// so that a record is charged to the call that caused it. Amount texts and the range of the
// decimals setting are tested with no printer at all.
struct Call {
    const char *what;
    int (*call)(ResultCallback cb);
};

// The lambda captures nothing, as it must to become a plain function pointer, so a row uses
// globals such as k86 or temporaries, which live until the call has returned.
#define CALL(what, ...) \
    Call { what, [](ResultCallback cb) { return __VA_ARGS__; } }

// SetDateTime joins its two texts with a blank, so 42 + 1 + 42 gives exactly the 85 bytes a frame
// takes and 42 + 1 + 43 gives 86.
const std::string k42(42, 'a');
const std::string k43(43, 'a');
const std::string k84(84, 'a');
const std::string k85(85, 'a');
const std::string k86(86, 'a');
const std::string k200(200, 'a');

// One function of each way of building data.
const Call kOneOfEachKind[] = {
    CALL("fixed", GetDateTime(nullptr, cb, 0)),
    CALL("pass-through", PrintFiscalText(nullptr, cb, 0, "x")),
    CALL("flag template", CloseFiscalReceipt(nullptr, cb, 0, 1, 0, 1)),
    CALL("two constants", GetStatus(nullptr, cb, 0, 1)),
    CALL("formatted", SetDateTime(nullptr, cb, 0, "01-02-24", "10:30")),
    CALL("amount", ServiceInputOutput(nullptr, cb, 0, 10)),
    CALL("with tail", OpenRepReceipt(nullptr, cb, 0, 1, "X")),
};

// A plain TEST, since PrinterTest would open the port in SetUp. The arguments are ordinary ones,
// so the unopened port is the only ground for -1.
TEST(CatalogueNotReady, EveryKindIsRefusedWithNothingSentOrDelivered) {
    fpemu::InProcessPrinter printer(1);
    fp::resetDriverState();  // program start: the port was never opened
    for (const Call &c : kOneOfEachKind) {
        SCOPED_TRACE(c.what);
        deliveries.clear();
        EXPECT_EQ(c.call(recordResult), -1);
        EXPECT_TRUE(deliveries.empty());
    }
    EXPECT_TRUE(printer.port.written().empty());
    EXPECT_TRUE(printer.emulator.history().empty());
}

class CatalogueLimits : public PrinterTest {};

// Rows near a limit count the characters the driver adds. A tail of 95 after D and a comma makes
// 97; 90 letters, a tab, P and 1.00 make 96. FiscalMemoryLookup puts 0001 and a comma before its
// tail, so 81 becomes 86. PrintFiscalMemoryByDate with flag 0 cuts its text at 13, yet dates that
// overflow the buffer must be refused, not cut to fit.
const Call kTooLong[] = {
    // Composed texts beyond CmdDataBuf's 95 characters.
    CALL("date text of 200", SetDateTime(nullptr, cb, 0, k200.c_str(), "")),
    CALL("two texts of 86", PrintReportByDate(nullptr, cb, 0, k86.c_str(), k86.c_str(), "")),
    CALL("tail beyond the buffer", OpenRepReceipt(nullptr, cb, 0, 1, k200.c_str())),
    CALL("tail of 95 after D", OpenRepReceipt(nullptr, cb, 0, 1, std::string(95, 't').c_str())),
    CALL("item text of 200", RegisterItem(nullptr, cb, 0, k200.c_str(), 'A', 1)),
    CALL("total text of 90 and an amount", Total(nullptr, cb, 0, std::string(90, 'a').c_str(), 'P', 1)),
    CALL("long dates with the S removed", PrintFiscalMemoryByDate(nullptr, cb, 0, k200.c_str(), "1", 0, "")),
    CALL("long header line", SetHeaderFooter(nullptr, cb, 0, 1, k200.c_str())),
    CALL("long currency", SetMulDecCurRF(nullptr, cb, 0, 1, 2, k200.c_str(), 4)),
    CALL("long serial", SetCountrySerial(nullptr, cb, 0, 380, k200.c_str())),
    CALL("long fiscalisation text", Fiscalise(nullptr, cb, 0, k200.c_str(), "")),
    CALL("long hex dump tail", HexDump(nullptr, cb, 0, 0, 1, k200.c_str())),
    // Composed texts that fit CmdDataBuf but not a request frame (85 bytes).
    CALL("composed text of 86", SetDateTime(nullptr, cb, 0, k42.c_str(), k43.c_str())),
    CALL("tail making 86", FiscalMemoryLookup(nullptr, cb, 0, 1, std::string(81, 't').c_str())),
    // Pass-through texts beyond a request frame.
    CALL("pass-through of 86", PrintFiscalText(nullptr, cb, 0, k86.c_str())),
    CALL("pass-through of 200", DisplayFreeText(nullptr, cb, 0, k200.c_str())),
    // Amounts with no text the printer could take.
    CALL("amount with 301 digits", ServiceInputOutput(nullptr, cb, 0, 1e300)),
    CALL("amount too long for the buffer", ServiceInputOutput(nullptr, cb, 0, 1e95)),
    CALL("NaN", ServiceInputOutput(nullptr, cb, 0, std::numeric_limits<double>::quiet_NaN())),
    CALL("infinity", RegisterItem(nullptr, cb, 0, "A", 'A', std::numeric_limits<double>::infinity())),
    CALL("minus infinity", Total(nullptr, cb, 0, "A", 'P', -std::numeric_limits<double>::infinity())),
    CALL("NaN in a sale", RegisterAndDisplay(nullptr, cb, 0, "A", 'A', std::nan(""))),
};

TEST_F(CatalogueLimits, TooLongIsRefusedWithNothingSentOrDelivered) {
    // The value is not 0, as after a reset: a terminator written one byte too far would leave a 0
    // unchanged and go unseen.
    fp::ctx().Decimals = 2;  // lies right after CmdDataBuf: a canary for overruns
    for (const Call &c : kTooLong) {
        SCOPED_TRACE(c.what);
        deliveries.clear();
        EXPECT_EQ(c.call(recordResult), -1);
        EXPECT_TRUE(deliveries.empty());
        // strnlen returns the full size when it finds no terminator, so a refused call must still
        // leave a terminated string in the buffer.
        EXPECT_LT(strnlen(fp::ctx().CmdDataBuf, sizeof fp::ctx().CmdDataBuf), sizeof fp::ctx().CmdDataBuf);
    }
    EXPECT_TRUE(printer_->port.written().empty());
    EXPECT_EQ(fp::ctx().Decimals, 2);
}

const Call kJustFits[] = {
    CALL("composed text of 85", SetDateTime(nullptr, cb, 0, k42.c_str(), k42.c_str())),
    CALL("tail making 85", FiscalMemoryLookup(nullptr, cb, 0, 1, std::string(80, 't').c_str())),
    CALL("pass-through of 85", PrintFiscalText(nullptr, cb, 0, k85.c_str())),
    CALL("tail of 84 alone", Fiscalise(nullptr, cb, 0, "", k84.c_str())),
};

TEST_F(CatalogueLimits, TextsOfEightyFiveBytesGoOutWhole) {
    for (const Call &c : kJustFits) {
        SCOPED_TRACE(c.what);
        printer_->port.clearWritten();
        deliveries.clear();
        EXPECT_EQ(c.call(recordResult), 0);
        const auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        // Fiscalise with an empty first text sends its tail without a comma, which makes 84 bytes;
        // the other rows make 85.
        EXPECT_GE(sent[0].data.size(), 84u);
        EXPECT_EQ(deliveries.size(), 1u);
    }
}

// 1e15 + 0.125 is held exactly, a tie between .12 and .13 that goes to the even digit. The double
// nearest 0.005 lies slightly above it and so rounds up to 0.01.
TEST(CatalogueAmounts, FormatLikePrintfInTheCLocaleAndRefuseWhatHasNoText) {
    struct Case {
        double amount;
        const char *text;  // nullptr: refused
    };
    const Case cases[] = {
        {10, "10.00"},
        {-10, "-10.00"},
        {1.25, "1.25"},
        {0, "0.00"},
        {-0.0, "-0.00"},
        {0.005, "0.01"},
        {-0.005, "-0.01"},
        {999999999.99, "999999999.99"},
        {1e15 + 0.125, "1000000000000000.12"},
        {std::numeric_limits<double>::denorm_min(), "0.00"},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {-std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amount);
        char out[32];
        const int n = fp::formatAmount(c.amount, out, sizeof out);
        if (c.text == nullptr) {
            EXPECT_EQ(n, -1);
            continue;
        }
        ASSERT_EQ(n, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
    // The size bounds the text, terminator included.
    char out[6] = {'#', '#', '#', '#', '#', '#'};
    // 10.00 needs 5 characters and a terminator: size 5 is refused with the byte behind it
    // untouched, and size 6 returns the length, 5.
    EXPECT_EQ(fp::formatAmount(10, out, 5), -1);
    EXPECT_EQ(out[5], '#');
    EXPECT_EQ(fp::formatAmount(10, out, 6), 5);
    EXPECT_STREQ(out, "10.00");
}

TEST(CatalogueSetDecimals, StoresZeroToThreeAndKeepsTheSettingOtherwise) {
    fp::resetDriverState();
    EXPECT_EQ(fp::ctx().Decimals, 0);
    struct Case {
        int32_t count;
        int result;
        int32_t after;
    };
    // The order matters, as a refused count must leave what an earlier row stored: 4 and -1 keep
    // the 3, INT32_MAX keeps the 0.
    const Case cases[] = {{3, 0, 3}, {4, -1, 3}, {-1, -1, 3}, {0, 0, 0}, {INT32_MAX, -1, 0},
                          {2, 0, 2}, {INT32_MIN, -1, 2}, {1, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(SetDecimals(c.count), c.result);
        EXPECT_EQ(fp::ctx().Decimals, c.after);
    }
}

TEST_F(CatalogueLimits, DecimalsSurviveTheLinkAndDoNotChangeAmounts) {
    ASSERT_EQ(SetDecimals(0), 0);
    EXPECT_TRUE(printer_->port.written().empty());  // no exchange
    CloseFPport();
    ASSERT_NE(InitFPport(1, 19200), -1);
    EXPECT_EQ(fp::ctx().Decimals, 0);
    printer_->port.clearWritten();
    EXPECT_EQ(ServiceInputOutput(nullptr, recordResult, 0, 1.25), 0);
    ASSERT_EQ(requests().size(), 1u);
    // Two decimals go out although the setting is 0.
    EXPECT_EQ(requests()[0].data, "1.25");
}

}  // namespace
}  // namespace cattest
