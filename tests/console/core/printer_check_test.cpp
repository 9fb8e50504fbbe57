// SPDX-License-Identifier: MIT
// Whole printer checks against the in-process printer on virtual time: the log a
// run writes, the requests the printer receives, the pauses, the stop checks
// and the ends of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "console_window.h"
#include "fake_window.h"
#include "golden_log.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "state.h"
#include "printer_check.h"
#include "text_cp1251.h"

namespace {

using fpcore::RunEnd;
using fpemu::FaultKind;
using fptest::FakeWindow;
using namespace fptest;

// Drives fpcore::RunPrinterCheck from start to end against an emulated printer and a FakeWindow,
// then judges the run by what the two recorded. The Run fixture opens the port before a test and
// closes it after. A test sets the window's texts, plants faults with Fault or Refuse, may hook
// onCheck to act in the middle of the run, and then calls Start. The printer's history shows which
// requests arrived with what data; w.log holds the lines written, and w.events puts log lines,
// pauses, repaints and stop checks in one order. The parameterised suites derive from Run and run
// one body over a table of cases.
const std::string kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩьЫЪЭЮЯЄЇабвгдежзийклмнопрс"
    "туфхцчшщьыъэюяєї";

// The commands the check sends, by short names for the sequences below.
enum Code {
    kDisplayLower = FP_CMD_DISPLAY_LOWER,
    kOpenNonfiscal = FP_CMD_OPEN_NONFISCAL,
    kCloseNonfiscal = FP_CMD_CLOSE_NONFISCAL,
    kNonfiscalText = FP_CMD_PRINT_NONFISCAL_TEXT,
    kHeader = FP_CMD_HEADER_FOOTER_OPTIONS,
    kDisplayUpper = FP_CMD_DISPLAY_UPPER,
    kOpenFiscal = FP_CMD_OPEN_FISCAL,
    kSale = FP_CMD_REGISTER_ITEM,
    kSubTotal = FP_CMD_SUBTOTAL,
    kTotal = FP_CMD_TOTAL,
    kFiscalText = FP_CMD_PRINT_FISCAL_TEXT,
    kCloseFiscal = FP_CMD_CLOSE_FISCAL,
    kSetClock = FP_CMD_SET_DATE_TIME,
    kReadClock = FP_CMD_GET_DATE_TIME,
    kClosure = FP_CMD_FISCAL_CLOSURE,
    kCash = FP_CMD_SERVICE_IN_OUT,
    kPrintDiag = FP_CMD_PRINT_DIAGNOSTIC,
    kStatus = FP_CMD_GET_STATUS,
    kDiag = FP_CMD_GET_DIAGNOSTIC,
    kTaxNumber = FP_CMD_GET_TAX_NUMBER,
};

// What the fake window's clock says, and what the printer's clock reads
// once step 1 has set it from the fake's texts.
const std::string kDateTime = "18.04.2006 14:05:09";
// The leading ~ goes with a regular expression, as in the patterns further down. The clock is set
// as "18-04-06 14:05", without seconds, so only the seconds are left open here.
const std::string kFirstReading = "~18-04-06 14:05:\\d\\d";
// Taken around the one-minute wait, so the minute may have moved on from 14:05; its last digit is
// left open as well.
const std::string kTimerReading = "~18-04-06 14:0\\d:\\d\\d";

// The printer's clock source, fixed so that the run's readings are known.
constexpr int64_t kEpochMs = 1145369109000;  // 18.04.2006 14:05:09 UTC

// Fixture for one printer, one window and one open port per test. Its helpers read the recordings
// of both sides, which keep growing when a test calls Start twice.
class Run : public ::testing::Test {
protected:
    // The order matters: driver state left by an earlier test goes first, and the window's session
    // is selected before InitFPport, which takes no session argument. ASSERT_NE ends the set-up if
    // the port does not open, so no test body runs without a printer.
    void SetUp() override {
        fp::resetDriverState();
        fpcore::SelectSession(&w.Session());
        // A fixed start plus the platform's millisecond clock: the printer's time begins at a
        // known moment and moves on as that clock does, which lets the timer test measure its
        // minute.
        printer.emulator.setClockSource([] { return kEpochMs + static_cast<int64_t>(fp::platform::clockNowMs()); });
        ASSERT_NE(InitFPport(1, 19200), -1);
    }
    // The port is closed while the window's session is still selected; then the selection is
    // dropped, because w is destroyed with the fixture. The result of CloseFPport is not checked,
    // as a test may have closed the port itself.
    void TearDown() override {
        CloseFPport();
        fpcore::SelectSession(nullptr);
    }

    // Presets total to -1, a count no run can reach, so a 0 found afterwards was written by the
    // run and is not left over from an earlier Start.
    RunEnd Start() {
        total = -1;
        return fpcore::RunPrinterCheck(w, &total);
    }

    // A cmd of -1 hits every command. An occurrence of 0 hits each request of that command, and n
    // only the nth, counted from 1 over the printer's life and not per run. The meaning of param
    // depends on the kind: error bits for ErrorBits, milliseconds for Late.
    void Fault(FaultKind kind, int cmd, int occurrence = 0, uint32_t param = 0) {
        printer.emulator.addFault({kind, cmd, occurrence, param});
    }
    // A refusal is a proper reply carrying error bits, unlike Silence, which ends in a time-out.
    // The bits decide which message the window gets: ErrNotAllowed gives "Команда не разрешена",
    // ErrSyntax gives "Синтаксическая ошибка".
    void Refuse(int cmd, int occurrence = 0, uint32_t bits = ErrNotAllowed) {
        Fault(FaultKind::ErrorBits, cmd, occurrence, bits);
    }

    // The requests the printer received, data back in UTF-8.
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto &r : printer.emulator.history()) codes.push_back(r.cmd);
        return codes;
    }
    Lines DataOf(int cmd) const {
        Lines out;
        for (const auto &r : printer.emulator.history()) {
            if (r.cmd != cmd) continue;
            // The request holds the OEM bytes sent on the line. They are converted in place, hence
            // the copy of a history entry that is const here, and then go from Windows-1251 to
            // UTF-8 to compare with the literals in this source.
            std::string ansi = r.data;
            fp::platform::oemToAnsi(ansi.c_str(), ansi.data());
            out.push_back(fpcore::cp1251ToUtf8(ansi));
        }
        return out;
    }
    // Counts requests that reached the printer, including those it refused or left unanswered, so
    // repeated attempts show up here.
    int Sent(int cmd) const { return static_cast<int>(DataOf(cmd).size()); }

    // Index of the <nth> (1-based) log line equal to <line>; -1 if absent.
    int LogIndex(const std::string &line, int nth = 1) const {
        // nth goes down only on a matching line, because && skips the decrement otherwise. With
        // nth = 2 the first match brings it to 1 and the second returns its index.
        for (size_t i = 0; i < w.log.size(); ++i)
            if (w.log[i] == line && --nth == 0) return static_cast<int>(i);
        return -1;
    }
    // The events after the <nth> log event <line>, up to the next log line
    // <until> (not included).
    Lines EventsAfter(const std::string &line, const std::string &until, int nth = 1) const {
        auto it = w.events.begin();
        for (; it != w.events.end(); ++it)
            if (*it == "log:" + line && --nth == 0) break;
        Lines out;
        // A line that was never logged gives an empty list, so a comparison with a non-empty
        // pattern fails instead of reading past the end.
        if (it == w.events.end()) return out;
        // Starts behind the found event itself. If the closing line never comes, everything up to
        // the end of the run is collected.
        for (++it; it != w.events.end() && *it != "log:" + until; ++it) out.push_back(*it);
        return out;
    }
    int Count(const std::string &event) const {
        return static_cast<int>(std::count(w.events.begin(), w.events.end(), event));
    }

    fpemu::InProcessPrinter printer{1};
    FakeWindow w;
    int32_t total = -1;
};

// ---- Clean runs -----------------------------------------------------------

TEST_F(Run, CleanCycleWritesTheWholeLogAndSendsTheSequence) {
    ASSERT_EQ(Start(), RunEnd::Completed);
    ExpectLog(w.log, Join({RunHead(kDateTime), CycleHead(1, kFirstReading), FiscalPart(), TimerPart(kTimerReading),
                          Summary(kDateTime, 0)}));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(total, 0);
    EXPECT_EQ(w.State().RunErrorCount, 0);
    EXPECT_TRUE(w.startEnabled);
    EXPECT_FALSE(w.stopEnabled);
    EXPECT_FALSE(w.terminated);

    // The first diagnostic query comes before the settings are looked at, the second before the
    // header lines. The third, after kPrintDiag, belongs to the cycle, which is why a fault meant
    // for the cycle's query uses occurrence 3.
    std::vector<int> expected = {kDiag, kDiag};
    expected.insert(expected.end(), 8, kHeader);
    expected.insert(expected.end(), {kStatus, kSetClock, kPrintDiag, kDiag, kReadClock, kTaxNumber, kClosure,
                                     kOpenNonfiscal});
    expected.insert(expected.end(), 5, kNonfiscalText);
    expected.push_back(kCloseNonfiscal);
    // One request for each of the 120 windows; the lower line goes through all of them before the
    // upper line starts.
    expected.insert(expected.end(), 120, kDisplayLower);
    expected.insert(expected.end(), 120, kDisplayUpper);
    expected.insert(expected.end(), {kClosure, kCash, kCash, kOpenFiscal, kFiscalText, kSale, kSubTotal, kTotal,
                                     kCloseFiscal, kClosure, kReadClock, kReadClock});
    EXPECT_EQ(Codes(), expected);

    EXPECT_EQ(DataOf(kDiag), Lines(3, "1"));
    // Each request is the line's index from 0 to 7 followed by its text. The last four carry the
    // index alone, so those header lines are sent too, as empty ones.
    EXPECT_EQ(DataOf(kHeader), (Lines{"0У К Р А I Н А", "1м. К И I В", "2АТ \"ВЕКСАН УКРАIНА\"",
                                      "3Тел. 371-45-08", "4", "5", "6", "7"}));
    EXPECT_EQ(DataOf(kStatus), Lines{"W"});
    EXPECT_EQ(DataOf(kSetClock), Lines{"18-04-06 14:05"});
    // "2" is the X report of the common part; the two "0" are the Z reports before and after the
    // receipts.
    EXPECT_EQ(DataOf(kClosure), (Lines{"2", "0", "0"}));
    EXPECT_EQ(DataOf(kNonfiscalText),
              (Lines{"НеФиСкАлЬнЫй  ТекcT", "   НеФиСкАлЬнЫй  ТекcT", "      НеФиСкАлЬнЫй  ТекcT",
                     "        НеФиСкАлЬнЫй  ТекcT", "           НеФиСкАлЬнЫй  ТекcT"}));
    EXPECT_EQ(DataOf(kCloseNonfiscal), Lines{"11"});
    EXPECT_EQ(DataOf(kCash), (Lines{"10.00", "-10.00"}));
    EXPECT_EQ(DataOf(kOpenFiscal), Lines{"00001,9173,00000,I"});
    EXPECT_EQ(DataOf(kFiscalText), Lines{"ФиСкАлЬнЫй  ТекcT"});
    EXPECT_EQ(DataOf(kSale), Lines{"КУЛЕБЯКА\tА1.25"});
    EXPECT_EQ(DataOf(kSubTotal), Lines{"11"});
    EXPECT_EQ(DataOf(kTotal), Lines{"\tP10.00"});
    EXPECT_EQ(DataOf(kCloseFiscal), Lines{"111"});

    // The display windows: 20 characters from each position of the alphabet
    // written twice, the last one wrapping from ї to A..S.
    const std::u32string twice = [] {
        // Cut in Windows-1251, where one byte is one character; in UTF-8 a 20-byte piece could
        // split a Cyrillic letter.
        std::string cp = fpcore::utf8ToCp1251(kAlphabet);
        std::u32string u;
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char
        // is signed. The u32string therefore holds code page bytes, not Unicode code points.
        for (unsigned char c : cp + cp) u += c;
        return u;
    }();
    ASSERT_EQ(twice.size(), 240u);
    Lines windows;
    // The last start is 119, so a window reaches at most index 138 of 240 and substr never comes
    // back short.
    for (size_t i = 0; i < 120; ++i) {
        std::string cp;
        // Narrowed to the Windows-1251 byte again before the conversion, since the values are not
        // Unicode.
        for (char32_t c : twice.substr(i, 20)) cp += static_cast<char>(c);
        windows.push_back(fpcore::cp1251ToUtf8(cp));
    }
    EXPECT_EQ(windows.back(), "їABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(DataOf(kDisplayLower), windows);
    EXPECT_EQ(DataOf(kDisplayUpper), windows);
}

TEST_F(Run, WithoutTheFiscalPartTheTimerFollowsTheDisplayTest) {
    w.noFiscal = true;
    // A value of its own makes the ordinary pauses countable as "sleep:7", apart from the timer's
    // fixed "sleep:60000".
    w.pause = "7";
    ASSERT_EQ(Start(), RunEnd::Completed);
    ExpectLog(w.log, Join({RunHead(kDateTime), CycleHead(1, kFirstReading), TimerPart(kTimerReading),
                          Summary(kDateTime, 0)}));
    for (int code : {kOpenFiscal, kFiscalText, kSale, kSubTotal, kTotal, kCloseFiscal, kCash})
        EXPECT_EQ(Sent(code), 0) << code;
    EXPECT_EQ(DataOf(kClosure), Lines{"2"});  // the X report only
    // Nine of the full cycle's fifteen pauses remain; the other six belong to the fiscal part. The
    // minute of the timer test does not depend on the pause setting.
    EXPECT_EQ(Count("sleep:7"), 9);
    EXPECT_EQ(Count("sleep:60000"), 1);
}

TEST_F(Run, FullCycleWaitsThePauseFifteenTimes) {
    w.pause = "7";
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(Count("sleep:7"), 15);
    EXPECT_EQ(Count("sleep:60000"), 1);
}

// Each ending in its order; step 12 ends with two pauses.
TEST_F(Run, StepEndingsFollowTheirPattern) {
    w.pause = "7";
    ASSERT_EQ(Start(), RunEnd::Completed);
    // The four endings differ in two things: whether there is a pause, and whether a blank line "
    // " is logged before the repaint. All of them finish with a stop check, so a stop pressed
    // during the pause is seen before the next step.
    const Lines a = {"sleep:7", "repaint", "scroll", "check"};
    const Lines b = {"sleep:7", "log: ", "repaint", "scroll", "check"};
    const Lines c = {"sleep:7", "check"};
    const Lines d = {"log: ", "repaint", "scroll", "check"};
    // kShort is the rule logged ahead of the next step, so the events collected are just this
    // step's ending.
    EXPECT_EQ(EventsAfter("Установка времени - успешно", kShort), a);
    EXPECT_EQ(EventsAfter("Получить дату/время - успешно", kShort), b);
    EXPECT_EQ(EventsAfter("Z-отчет - успешно", kShort, 1), c);
    EXPECT_EQ(EventsAfter("Служебный внос - успешно", kShort), c);
    Lines twoB = b;
    twoB.insert(twoB.end(), b.begin(), b.end());
    EXPECT_EQ(EventsAfter("Служебный вынос - успешно", kShort), twoB);
    EXPECT_EQ(EventsAfter("Чек возврата", kShort), d);
    // The timer test: no stop check between its last reading and the next
    // cycle (here the summary), and none before its first reading.
    const int timer = LogIndex("Тест таймера");
    ASSERT_GE(timer, 0);
    // The two readings are taken from the log itself, since their text depends on the clock; what
    // is tested here is the order of events around them.
    EXPECT_EQ(EventsAfter("Тест таймера", "Конец теста Vexano KL4470M"),
              (Lines{"scroll", "log:" + w.log[timer + 1], "sleep:60000", "check", "scroll", "log:" + w.log[timer + 2],
                     "sleep:7", "log: ", "repaint", "scroll"}));
    // The step pattern scrolls before its verdict lines.
    EXPECT_EQ(EventsAfter("Получить налоговый номер", "Получить налоговый номер - успешно"),
              (Lines{"scroll", "log:123456789012"}));
}

TEST_F(Run, TimerTestReadsTheClockTwiceAMinuteApart) {
    ASSERT_EQ(Start(), RunEnd::Completed);
    const int title = LogIndex("Тест таймера");
    ASSERT_GE(title, 0);
    // Turns the time of day into seconds, 14:05:30 becoming 14 * 3600 + 5 * 60 + 30 = 50730. The
    // date is ignored, which works because the fixed clock keeps both readings on the same day. A
    // line of another form fails the test and counts as 0.
    auto seconds = [](const std::string &reading) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(reading, m, std::regex(R"(\d\d-\d\d-\d\d (\d\d):(\d\d):(\d\d))"))) << reading;
        return m.empty() ? 0 : std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    };
    const int first = seconds(w.log[title + 1]);
    const int second = seconds(w.log[title + 2]);
    // At least the full minute must lie between the readings. One second more is allowed because
    // the exchange takes time too and the printer reports whole seconds.
    EXPECT_GE(second - first, 60);
    EXPECT_LE(second - first, 61);  // the minute and one exchange
}

TEST_F(Run, TwoCyclesEachOpenWithTheirNumber) {
    w.cycles = "2";
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    for (int c : {1, 2}) {
        const int at = LogIndex("Номер прохода теста - " + std::to_string(c));
        // The number line is the fourth of its block, so an index below 3 would make the look back
        // at w.log[at - 3] run out of the log.
        ASSERT_GE(at, 3) << c;
        EXPECT_EQ(w.log[at - 3], " ");
        EXPECT_EQ(w.log[at - 2], kLong);
        EXPECT_EQ(w.log[at - 1], kLong);
        EXPECT_EQ(w.log[at + 1], kLong);
    }
    EXPECT_LT(LogIndex("Номер прохода теста - 1"), LogIndex("Номер прохода теста - 2"));
    EXPECT_EQ(Sent(kStatus), 2);
    EXPECT_EQ(Sent(kHeader), 8);  // once per start
    EXPECT_EQ(Sent(kSetClock), 2);
    // The closing line is looked for a second time and must be missing: the summary belongs to the
    // run, not to the cycle.
    EXPECT_EQ(LogIndex("Конец теста Vexano KL4470M", 2), -1);
}

TEST_F(Run, ACycleCountAboveTheListIsTaken) {
    w.cycles = "12";
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_GE(LogIndex("Номер прохода теста - 12"), 0);
    EXPECT_EQ(Sent(kStatus), 12);
}

// The option is read after step 9's last stop check, in every cycle.
TEST_F(Run, TheOptionIsReadAfterStepNineEachCycle) {
    w.cycles = "2";
    // Acts at the check where the log ends with step 9's success line and the blank after it. That
    // state comes once per cycle, so the option is flipped once per cycle. The size test keeps the
    // look back inside a short log.
    w.onCheck = [&](FakeWindow &win, int) {
        const size_t n = win.log.size();
        if (n >= 2 && win.log[n - 1] == " " && win.log[n - 2] == "Тест индикаторов клиента - успешно")
            win.noFiscal = !win.noFiscal;  // on in cycle 1, off again in cycle 2
    };
    ASSERT_EQ(Start(), RunEnd::Completed);
    const int cycle2 = LogIndex("Номер прохода теста - 2");
    // Cycle 1 runs without its fiscal part and cycle 2 with it, so the first Z report comes after
    // the heading of cycle 2, and there are two of them, not four.
    const int firstZ = LogIndex("Z-отчет");
    EXPECT_GT(firstZ, cycle2);
    EXPECT_EQ(LogIndex("Z-отчет", 3), -1);
}

// ---- Failing steps ----------------------------------------------------------

TEST_F(Run, NonfiscalOpenRefusedSkipsTheReceipt) {
    Refuse(kOpenNonfiscal);
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(Sent(kNonfiscalText), 0);
    EXPECT_EQ(Sent(kCloseNonfiscal), 0);
    EXPECT_EQ(LogIndex("Нефискальный чек - успешно"), -1);
    EXPECT_EQ(EventsAfter("Ошибка открытия нефискального чека", kShort), Lines{"check"});  // no pause, no gap
    EXPECT_EQ(w.messages, Lines{"Команда не разрешена"});
    EXPECT_EQ(total, 1);
}

TEST_F(Run, NonfiscalLineThreeRefusedStillClosesTheReceipt) {
    // Only the third of the five lines is refused. Lines four and five are then not sent, but the
    // close is, or the receipt would stay open in the printer for the steps after it.
    Refuse(kNonfiscalText, 3);
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(DataOf(kNonfiscalText), (Lines{"НеФиСкАлЬнЫй  ТекcT", "   НеФиСкАлЬнЫй  ТекcT",
                                              "      НеФиСкАлЬнЫй  ТекcT"}));
    EXPECT_EQ(Sent(kCloseNonfiscal), 1);
    const int at = LogIndex("Ошибка печати нефискального текста");
    ASSERT_GE(at, 0);
    EXPECT_TRUE(std::regex_match(w.log[at + 1], std::regex("\\d+")));  // the close's reply
    // The success line speaks for the close alone; the refused line has already been logged and
    // counted.
    EXPECT_EQ(w.log[at + 2], "Нефискальный чек - успешно");
    EXPECT_EQ(total, 1);
}

// An unclosed receipt ends the whole run, unlike a refused open or text line, after which the run
// goes on to completion.
TEST_F(Run, NonfiscalCloseRefusedAbortsTheRun) {
    Refuse(kCloseNonfiscal);
    w.pause = "7";
    ASSERT_EQ(Start(), RunEnd::Aborted);
    ASSERT_GE(w.log.size(), 2u);
    EXPECT_EQ(w.log[w.log.size() - 2], "Ошибка закрытия нефискального чека");
    EXPECT_EQ(w.log.back(), "Конец теста");
    EXPECT_EQ(Codes().back(), kCloseNonfiscal);
    EXPECT_FALSE(w.startEnabled);  // until the user presses Stop
    EXPECT_TRUE(w.stopEnabled);
    // An aborted run leaves its count in the window's state; only a completed one moves it to
    // total and clears it.
    EXPECT_EQ(w.State().RunErrorCount, 1);
}

// One fault on the lower display line, with the number of requests expected at the printer (sends)
// and of failed attempts expected in total (failures). The two differ when a failed attempt is
// repeated with success.
struct LowerLineCase {
    const char *name;
    FaultKind kind;
    int occurrence;
    uint32_t param;
    int sends;
    int failures;
};

class LowerLine : public Run, public ::testing::WithParamInterface<LowerLineCase> {};

// The lower line retries time-outs up to 20 times a window, counts every
// failed attempt and shows nothing; the upper line's verdict ignores it.
TEST_P(LowerLine, FailuresAreCountedQuietly) {
    const LowerLineCase &c = GetParam();
    Fault(c.kind, kDisplayLower, c.occurrence, c.param);
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(Sent(kDisplayLower), c.sends);
    EXPECT_EQ(total, c.failures);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_GE(LogIndex("Тест индикаторов клиента - успешно"), 0);
    // The summary writes the error count as its last line but one, hence size - 2.
    EXPECT_EQ(LogIndex("Общее количество ошибок: " + std::to_string(c.failures)), static_cast<int>(w.log.size()) - 2);
}

// SilentPrinter: 120 windows at 20 attempts each make 2400 requests, all failed. OneTimeOut: the
// fifth request goes unanswered and is sent again, which gives 121 requests and one failure. A
// refusal or a NAK is an answer, so it is not repeated and the count stays at 120.
INSTANTIATE_TEST_SUITE_P(
    Faults, LowerLine,
    ::testing::Values(LowerLineCase{"SilentPrinter", FaultKind::Silence, 0, 0, 2400, 2400},
                      LowerLineCase{"OneTimeOut", FaultKind::Silence, 5, 0, 121, 1},
                      LowerLineCase{"RefusedNotRetried", FaultKind::ErrorBits, 0, ErrSyntax, 120, 120},
                      LowerLineCase{"NakNotRetried", FaultKind::Nak, 0, 0, 120, 120}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Run, UpperLineWithOneFailingWindow) {
    Refuse(kDisplayUpper, 5, ErrSyntax);
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_GE(LogIndex("Ошибка теста индикаторов клиента"), 0);
    EXPECT_EQ(LogIndex("Тест индикаторов клиента - успешно"), -1);
    // The refused fifth window does not cut the test short: the remaining 115 are still sent, and
    // the verdict comes after the last.
    EXPECT_EQ(Sent(kDisplayUpper), 120);
    EXPECT_EQ(w.messages, Lines{"Синтаксическая ошибка"});
    EXPECT_EQ(total, 1);  // the window, not the verdict again
}

// One command of the receipt goes wrong at every occurrence. The case says how the run must end,
// what follows the title in the log, which commands must not reach the printer and how many
// failures are counted.
struct FiscalCase {
    const char *name;
    FaultKind kind;  // ErrorBits: refused without effect; BadChecksum: done, reply spoiled
    int refused;
    RunEnd end;
    Lines lines;             // consecutive log lines after the step's title
    std::vector<int> notSent;
    int failures;
};

class FiscalReceipt : public Run, public ::testing::WithParamInterface<FiscalCase> {};

TEST_P(FiscalReceipt, RefusalsInsideTheReceipt) {
    const FiscalCase &c = GetParam();
    Fault(c.kind, c.refused, 0, ErrNotAllowed);
    ASSERT_EQ(Start(), c.end);
    const int title = LogIndex("Фискальный чек");
    ASSERT_GE(title, 0);
    // The end is clamped to the log's size, so a run that logged too little fails the comparison
    // instead of reading past the end.
    const Lines after(w.log.begin() + title + 1,
                      w.log.begin() + std::min<size_t>(w.log.size(), title + 1 + c.lines.size()));
    EXPECT_EQ(after, c.lines);
    for (int code : c.notSent) {
        EXPECT_EQ(Sent(code), 0) << code;
    }
    // The count sits in one of two places. A completed run has put it into total and cleared
    // RunErrorCount; an aborted one still has it in RunErrorCount, and total is left out of the
    // sum.
    EXPECT_EQ(w.State().RunErrorCount + (c.end == RunEnd::Completed ? total : 0), c.failures);
    if (c.end == RunEnd::Aborted) {
        EXPECT_EQ(w.log.back(), "Конец теста");
    }
    // Where the receipt was opened, payment is tried exactly once even after a failed text line or
    // sale, unless the case lists the command as not sent. In the Text case both kSubTotal and
    // kTotal go out although there was no sale.
    if (c.refused != kOpenFiscal) {
        for (int code : {kSubTotal, kTotal}) {
            const bool skipped = std::find(c.notSent.begin(), c.notSent.end(), code) != c.notSent.end();
            EXPECT_EQ(Sent(code), skipped ? 0 : 1) << code;
        }
    }
}

// Text counts two failures, the text line and the payment that fails after it. Sale uses a spoiled
// reply instead of a refusal: the printer has registered the item, so payment and close succeed
// and the run completes with a single failure.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FiscalReceipt,
    ::testing::Values(
        FiscalCase{"Open", FaultKind::ErrorBits, kOpenFiscal, RunEnd::Completed,
                   {"Ошибка открытия фискального чека", kShort, "Чек возврата"},
                   {kFiscalText, kSale, kSubTotal, kTotal, kCloseFiscal}, 1},
        // No sale, so the printer will not take a payment either.
        FiscalCase{"Text", FaultKind::ErrorBits, kFiscalText, RunEnd::Aborted,
                   {"Ошибка печати фискального текста", "Ошибка оплаты", "Конец теста"}, {kSale, kCloseFiscal}, 2},
        FiscalCase{"Sale", FaultKind::BadChecksum, kSale, RunEnd::Completed,
                   {"Ошибка продажи товара", "Фискальный чек - успешно", " "}, {}, 1},
        FiscalCase{"SubTotal", FaultKind::ErrorBits, kSubTotal, RunEnd::Aborted, {"Ошибка оплаты", "Конец теста"},
                   {kTotal, kCloseFiscal}, 1},
        FiscalCase{"Total", FaultKind::ErrorBits, kTotal, RunEnd::Aborted, {"Ошибка оплаты", "Конец теста"},
                   {kCloseFiscal}, 1},
        FiscalCase{"Close", FaultKind::ErrorBits, kCloseFiscal, RunEnd::Aborted,
                   {"Ошибка закрытия фискального чека", "Конец теста"}, {}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Run, ThreeFailuresInTheSummaryAndTheNextRunStartsFromZero) {
    // All three faults hit the first occurrence only, so they are used up by the first run and the
    // second one meets a faultless printer.
    Refuse(kPrintDiag, 1);
    Refuse(kTaxNumber, 1);
    Refuse(kDisplayUpper, 1, ErrSyntax);
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(total, 3);
    // On completion the count has moved into total, which is how the next run comes to start from
    // zero.
    EXPECT_EQ(w.State().RunErrorCount, 0);
    EXPECT_EQ(w.log[w.log.size() - 2], "Общее количество ошибок: 3");
    EXPECT_GE(LogIndex("Ошибка печати диагностической информации"), 0);
    EXPECT_GE(LogIndex("Ошибка получения налогового номера"), 0);
    EXPECT_EQ(w.messages.size(), 3u);

    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(w.log[w.log.size() - 2], "Общее количество ошибок: 0");
}

// A printer that takes 300 ms over every command answers the cycle's
// diagnostic query only after the line has fallen silent, while the next
// step already waits for its own reply. Taken for that step's reply, it
// would put every later step one reply behind (each own reply then comes
// after its wait has ended); passed over, every step logs its own reply.
TEST_F(Run, ALateReplyIsNotTakenForTheNextStepsReply) {
    // Occurrence 3 is the cycle's own query; the two before the header lines are the first and
    // second. A delay of 3500 ms puts the reply behind the end of the wait.
    Fault(FaultKind::Late, kDiag, 3, 3500);  // the 24 silent reads end at 3120 ms
    Fault(FaultKind::Late, -1, 0, 300);
    ASSERT_EQ(Start(), RunEnd::Completed);
    // Starts from the clean log and changes only the lines this run writes differently.
    Lines head = CycleHead(1, kFirstReading);
    const auto diag = std::find(head.begin(), head.end(), "~KL4470M .+");
    ASSERT_NE(diag, head.end());
    *diag = "Ошибка получения диагностической информации";
    // Erasing invalidates iterators from that place on, so the changes below search again from
    // head.begin().
    head.erase(diag + 1);  // no success line
    // Narrower than the usual pattern: any digits would also fit a reply that belongs to another
    // step, twelve of them are the tax number.
    head[std::find(head.begin(), head.end(), "~\\d+") - head.begin()] = "~\\d{12}";  // the tax number
    head[std::find(head.begin(), head.end(), "X-отчет") - head.begin() + 1] = "~\\d{4},.*";
    ExpectLog(w.log, Join({RunHead(kDateTime), head, FiscalPart(), TimerPart(kTimerReading), Summary(kDateTime, 1)}));
    EXPECT_EQ(w.messages, Lines{"Таймаут"});
    EXPECT_EQ(total, 1);
}

TEST_F(Run, CycleStatusQueryIsNeitherJudgedNorCounted) {
    Refuse(kStatus);
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(w.messages, Lines{"Команда не разрешена"});
    EXPECT_EQ(total, 0);
}

// ---- Refusals at start ----------------------------------------------------------

struct StateCase {
    // The spoil member is a plain function pointer, so the lambdas in the table cannot capture;
    // they get the emulator's state as an argument.
    const char *name;
    void (*spoil)(fpemu::PrinterState &);
};

class PreCheck : public Run, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PreCheck, PrinterUnfitForTestingEndsTheApplication) {
    // The state is changed after the port was opened and before the run, so the run's first query
    // is what discovers it.
    GetParam().spoil(printer.emulator.state());
    w.cycles = "x";  // not even looked at
    w.log = {"earlier"};
    ASSERT_EQ(Start(), RunEnd::ApplicationEnded);
    EXPECT_EQ(w.messages, Lines{"Фатальная ошибка!"});
    EXPECT_TRUE(w.terminated);
    // The earlier line is still there and nothing follows it: a run turned down at this point
    // neither clears the log nor writes to it.
    EXPECT_EQ(w.log, Lines{"earlier"});
    EXPECT_EQ(Codes(), std::vector<int>{kDiag});
    EXPECT_TRUE(w.startEnabled);
    EXPECT_FALSE(w.stopEnabled);
}

// Each case spoils a single condition in an otherwise fit printer, so each one alone must be
// enough to end the application.
INSTANTIATE_TEST_SUITE_P(
    States, PreCheck,
    ::testing::Values(StateCase{"FiscalOpen", [](fpemu::PrinterState &s) { s.fiscalOpen = true; }},
                      StateCase{"NonfiscalOpen", [](fpemu::PrinterState &s) { s.nonfiscalOpen = true; }},
                      StateCase{"NoSerial", [](fpemu::PrinterState &s) { s.serialNumberSet = false; }},
                      StateCase{"NotFormatted", [](fpemu::PrinterState &s) { s.fmFormatted = false; }},
                      StateCase{"NotFiscalised", [](fpemu::PrinterState &s) { s.fiscalNumberSet = false; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Run, NoPrinterOnTheLine) {
    Fault(FaultKind::Silence, -1);
    ASSERT_EQ(Start(), RunEnd::ApplicationEnded);
    // Here the query itself fails, so the time-out and the failed query are reported ahead of the
    // fatal message; an answer describing an unfit printer gives the fatal message alone.
    EXPECT_EQ(w.messages, (Lines{"Таймаут", "Ошибка получения информации", "Фатальная ошибка!"}));
    EXPECT_TRUE(w.terminated);
    EXPECT_TRUE(w.log.empty());
}

TEST_F(Run, HeaderLineThreeRefusedEndsTheApplicationSilently) {
    Refuse(kHeader, 4);
    ASSERT_EQ(Start(), RunEnd::ApplicationEnded);
    EXPECT_EQ(DataOf(kHeader), (Lines{"0У К Р А I Н А", "1м. К И I В", "2АТ \"ВЕКСАН УКРАIНА\"", "3Тел. 371-45-08"}));
    EXPECT_EQ(w.messages, Lines{"Команда не разрешена"});  // the handler's, none of the run's own
    EXPECT_TRUE(w.terminated);
    EXPECT_TRUE(w.log.empty());
}

struct SettingsCase {
    const char *cycles;
    const char *pause;
    const char *message;
};

class WrongSettings : public Run, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(WrongSettings, AreRefusedAfterThePreQuery) {
    const SettingsCase &c = GetParam();
    w.cycles = c.cycles;
    w.pause = c.pause;
    // Values that a started run would replace. Finding them unchanged shows that a refusal comes
    // before the run resets its state.
    w.State().StopRequested = true;
    w.State().RunErrorCount = 4;
    ASSERT_EQ(Start(), RunEnd::Refused);
    // The events hold this one message and nothing else: no log line, no change of buttons, no
    // pause and no stop check.
    EXPECT_EQ(w.events, Lines{"msg:" + std::string(c.message)});
    EXPECT_EQ(Codes(), std::vector<int>{kDiag});
    EXPECT_TRUE(w.State().StopRequested);
    EXPECT_EQ(w.State().RunErrorCount, 4);
    EXPECT_FALSE(w.terminated);
}

const char kBadCycles[] = "Неверное количество циклов теста";
const char kBadPause[] = "Неверная величина задержки \n   между командами";

INSTANTIATE_TEST_SUITE_P(Texts, WrongSettings,
                         ::testing::Values(SettingsCase{"0", "0", kBadCycles}, SettingsCase{"", "0", kBadCycles},
                                           SettingsCase{"abc", "0", kBadCycles}, SettingsCase{"2.5", "0", kBadCycles},
                                           SettingsCase{"-3", "0", kBadCycles},
                                           SettingsCase{"0", "x", kBadCycles},  // cycles judged first
                                           SettingsCase{"1", "-1", kBadPause}, SettingsCase{"1", "x", kBadPause},
                                           SettingsCase{"1", "", kBadPause}, SettingsCase{"1", "1.5", kBadPause}));

// ---- Stop and Disconnect ----------------------------------------------------------

TEST_F(Run, StopDuringAPauseEndsAtTheNextCheck) {
    Refuse(kPrintDiag, 1);  // one failure before the stop: kept until the next start
    w.pause = "7";
    // The check that follows the failed step's pause still finds the error line last in the log,
    // so Stop is pressed right there.
    w.onCheck = [](FakeWindow &win, int) {
        if (win.log.back() == "Ошибка печати диагностической информации") win.PressStop();
    };
    ASSERT_EQ(Start(), RunEnd::Stopped);
    // The two button events come from PressStop, not from the run: the Disconnect test sets
    // StopRequested alone and sees the buttons unchanged.
    EXPECT_EQ(EventsAfter("Ошибка печати диагностической информации", "Тест остановлен"),
              (Lines{"sleep:7", "repaint", "scroll", "check", "stop:0", "start:1"}));
    EXPECT_EQ(w.log.back(), "Тест остановлен");
    EXPECT_EQ(Codes().back(), kPrintDiag);
    // The run takes the request back when it stops, so the next Start is not stopped at its first
    // check.
    EXPECT_FALSE(w.State().StopRequested);
    EXPECT_EQ(w.State().RunErrorCount, 1);
    EXPECT_TRUE(w.startEnabled);
    EXPECT_FALSE(w.stopEnabled);

    w.onCheck = nullptr;
    w.noFiscal = true;
    ASSERT_EQ(Start(), RunEnd::Completed);
    const int stopped = LogIndex("Тест остановлен");
    // The second run writes on below the first in the same log, and the failure kept from the
    // stopped run does not enter its total.
    EXPECT_EQ(w.log[stopped + 1], "Тест Vexano KL4470M");
    EXPECT_EQ(total, 0);
}

TEST_F(Run, DisconnectDuringTheDisplayTestStopsBeforeTheNextCommand) {
    size_t sentAtDisconnect = 0;
    w.onCheck = [&](FakeWindow &win, int n) {
        // The 60th check falls within the display test. The port is closed before the stop is
        // requested, so a command sent after this point would go to a closed port.
        if (n == 60) {
            EXPECT_NE(CloseFPport(), 0);
            win.State().StopRequested = true;
            // Noted once the port is closed; an equal count after the run shows that no further
            // request reached the printer.
            sentAtDisconnect = printer.emulator.history().size();
        }
    };
    ASSERT_EQ(Start(), RunEnd::Stopped);
    EXPECT_EQ(w.log.back(), "Тест остановлен");
    EXPECT_EQ(printer.emulator.history().size(), sentAtDisconnect);
    EXPECT_FALSE(w.startEnabled);  // the run leaves the buttons as they were
    EXPECT_TRUE(w.stopEnabled);
    EXPECT_EQ(LogIndex("Конец теста Vexano KL4470M"), -1);
}

TEST_F(Run, StopDuringTheTimerWaitIsSeenAfterTheMinute) {
    w.noFiscal = true;
    w.onCheck = [](FakeWindow &win, int) {
        // The check has already been recorded as the last event when the hook runs, so the event
        // before it, at size - 2, tells whether the minute has just passed.
        if (win.events.size() >= 2 && win.events[win.events.size() - 2] == "sleep:60000") win.PressStop();
    };
    ASSERT_EQ(Start(), RunEnd::Stopped);
    EXPECT_EQ(Sent(kReadClock), 2);  // step 4 and the first reading
    EXPECT_EQ(w.log.back(), "Тест остановлен");
}

TEST_F(Run, AStartClickInsideAStopCheckDoesNothing) {
    w.noFiscal = true;
    int nested = -1;
    w.onCheck = [&](FakeWindow &win, int n) {
        // Calls the run from inside itself, at the first check only. Starting at -1, nested also
        // shows whether the hook was reached at all.
        if (n == 1) nested = static_cast<int>(fpcore::RunPrinterCheck(win));
    };
    ASSERT_EQ(Start(), RunEnd::Completed);
    EXPECT_EQ(nested, static_cast<int>(RunEnd::Refused));
    // Eight header lines are those of one start, so the refused inner call sent none of its own
    // and the outer run went on to its end.
    EXPECT_EQ(Sent(kHeader), 8);
}

}  // namespace
