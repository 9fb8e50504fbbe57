// SPDX-License-Identifier: MIT
// The seventeen steps of a cycle, in their order, with the arguments they send.
#include <cstring>

#include "text/cp1251.h"
#include "fpdriver.h"
#include "check_run.h"

namespace fpcore::detail {

namespace {

using fp::operator""_cp1251;

// 120 characters, each once: Latin capitals and smalls, then the Cyrillic
// capitals and smalls with ь Ы Ъ after Щ/щ and the Ukrainian Є Ї closing each.
constexpr unsigned char kAlphabetTail[] = {
    0xFC, 0xDB, 0xDA, 0xDD, 0xDE, 0xDF, 0xAA, 0xAF};
// Matches the capital tail place for place, so both halves of the alphabet end in eight bytes
// outside the plain ranges that MakeDisplayText counts through.
constexpr unsigned char kAlphabetSmallTail[] = {
    0xFC, 0xFB, 0xFA, 0xFD, 0xFE, 0xFF, 0xBA, 0xBF};

const char *const kNonfiscalLines[5] = {
    "НеФиСкАлЬнЫй  ТекcT"_cp1251,
    "   НеФиСкАлЬнЫй  ТекcT"_cp1251,
    "      НеФиСкАлЬнЫй  ТекcT"_cp1251,
    "        НеФиСкАлЬнЫй  ТекcT"_cp1251,
    "           НеФиСкАлЬнЫй  ТекcT"_cp1251,
};
const char *const kFiscalText = "ФиСкАлЬнЫй  ТекcT"_cp1251;
const char *const kArticle = "КУЛЕБЯКА"_cp1251;
constexpr int32_t kGroup = 0xC0;  // the Cyrillic capital А
constexpr double kSaleAmount = 1.25;
constexpr int32_t kPayment = 'P';
constexpr double kPaidAmount = 10.0;
// Sent as it is in step 11 and negated in step 12, so a cash-in and cash-out that both succeed
// cancel out.
constexpr double kServiceAmount = 10.0;
// Counts sends for one window, the first included, not retries after it.
constexpr int kLowerLineAttempts = 20;

// Steps with one command and the plain step pattern.
struct SimpleStep {
    int number;
    const char *failure;
    const char *success;
    // The reply is logged only when the command went through, and before the success line.
    bool logsReply;
    Ending ending;
};

// One command of a step, the log scrolled to its end once it has come
// back, and the step's failure line (counted) when it failed; true when it
// went through.
template <typename Send>
bool CommandSucceeded(Run &r, const char *failure, Send send) {
    // The handler runs before the driver call returns, so the error count that SendFailed tests is
    // already final here.
    const bool failed = r.SendFailed(send);
    r.w.ScrollLogToEnd();
    if (failed) r.Fail(failure);
    return !failed;
}

// A failed command does not end the run: it is logged and counted, and the step still closes
// through Finish. False therefore means that the run has ended, not that the command failed, and
// callers must return at once.
template <typename Send>
bool Simple(Run &r, const SimpleStep &step, Send send) {
    r.Begin(step.number);
    if (CommandSucceeded(r, step.failure, send)) {
        if (step.logsReply) r.ReplyLine();
        r.Log(step.success);
    }
    return r.Finish(step.ending);
}

const SimpleStep kSetTime{1, "Ошибка установки времени"_cp1251,
                          "Установка времени - успешно"_cp1251, false, Ending::Pause};
const SimpleStep kPrintDiagnostics{2,
                                   "Ошибка печати диагностической информации"_cp1251,
                                   "Печать диагностической информации - успешно"_cp1251, false,
                                   Ending::Pause};
const SimpleStep kGetDiagnostics{3,
                                 "Ошибка получения диагностической информации"_cp1251,
                                 "Получить диагностическую информацию - успешно"_cp1251, true,
                                 Ending::Pause};
const SimpleStep kGetDateTime{4, "Ошибка получения даты/времени"_cp1251,
                              "Получить дату/время - успешно"_cp1251, true, Ending::PauseAndGap};
const SimpleStep kGetTaxNumber{5,
                               "Ошибка получения налогового номера"_cp1251,
                               "Получить налоговый номер - успешно"_cp1251, true, Ending::PauseAndGap};
const SimpleStep kXReport{6, "Ошибка X-отчета"_cp1251, "X-отчет - успешно"_cp1251,
                          true, Ending::PauseAndGap};
// Steps 10 and 11 pause without a refresh, so repainting the log is left to a later step's ending.
const SimpleStep kZReportFirst{10, "Ошибка Z-отчета"_cp1251,
                               "Z-отчет - успешно"_cp1251, true, Ending::PauseOnly};
const SimpleStep kCashIn{11, "Ошибка служебного вноса"_cp1251,
                         "Служебный внос - успешно"_cp1251, true, Ending::PauseOnly};
const SimpleStep kCashOut{12, "Ошибка служебного выноса"_cp1251,
                          "Служебный вынос - успешно"_cp1251, true, Ending::PauseAndGap};
const SimpleStep kZReportSecond{16, "Ошибка Z-отчета"_cp1251,
                                "Z-отчет - успешно"_cp1251, true, Ending::PauseAndGap};

// Puts a terminator just after window <i> and the overwritten byte back when
// the window has been sent, whatever happens in between.
class DisplayWindow {
public:
    // The index must lie in 0 to 119. The last window covers bytes 119 to 138 and puts its
    // terminator at 139, well inside the 300-byte buffer. The byte is saved in the initializer
    // list because the constructor body overwrites it.
    DisplayWindow(std::array<char, kDisplayTextSize> &text, int i)
        : end_(&text[static_cast<size_t>(i) + kDisplayWindowLength]), saved_(*end_), start_(&text[i]) {
        *end_ = '\0';
    }
    // Windows overlap, so one must be gone before the next is cut; otherwise the next would
    // contain this terminator and be cut short.
    ~DisplayWindow() { *end_ = saved_; }
    // A copy would write the saved byte back a second time, possibly into a window cut since then.
    DisplayWindow(const DisplayWindow &) = delete;
    DisplayWindow &operator=(const DisplayWindow &) = delete;
    const char *text() const { return start_; }

private:
    // Must stay declared before saved_: members are initialized in declaration order, and saved_
    // is read through this pointer.
    char *end_;
    char saved_;
    const char *start_;
};

// Step 7.
bool NonfiscalReceipt(Run &r) {
    r.Begin(7);
    // When the receipt does not open there is nothing to print or close: the step ends with a bare
    // stop check, without pause or gap line, and the run can go on to step 8.
    if (!CommandSucceeded(r, "Ошибка открытия нефискального чека"_cp1251,
                          [] { OpenNonfiscalReceipt(nullptr, PrinterResults, 0); }))
        return r.StopCheck();
    // The first line that fails ends the printing but not the step, because the receipt is open
    // and still has to be closed below.
    for (const char *line : kNonfiscalLines) {
        if (r.SendFailed([line] { PrintNonfiscalText(nullptr, PrinterResults, 0, line); })) {
            r.Fail("Ошибка печати нефискального текста"_cp1251);
            break;
        }
    }
    // Unlike a failed opening or text line, a failed close goes to Abort, which ends the run, so
    // no later step starts with this receipt still open.
    if (r.SendFailed([] { CloseNonfiscalReceipt(nullptr, PrinterResults, 0, 1, 1); }))
        return r.Abort("Ошибка закрытия нефискального чека"_cp1251);
    r.ReplyLine();
    r.Log("Нефискальный чек - успешно"_cp1251);
    return r.Finish(Ending::PauseAndGap);
}

// Step 8: quiet handler, time-outs retried; failures only counted.
bool DisplayLowerLine(Run &r) {
    r.Begin(8);
    for (int i = 0; i < kDisplayWindows; ++i) {
        {
            DisplayWindow window(r.displayText, i);
            for (int attempt = 1;; ++attempt) {
                // PrinterResultsy counts an error without showing a message box, so retries do not
                // wait for someone to dismiss one. Every failed attempt adds to the run's count: a
                // window that times out 20 times adds 20.
                if (r.SendFailed([&window] { DisplayTextLL(nullptr, PrinterResultsy, 0, window.text()); }))
                    r.CountFailure();
                // Tests the record the handler copied during this send. Only a time-out is tried
                // again; success or any other error moves on to the next window. A stop request is
                // not looked at between attempts.
                if (!(r.state.LastResult.ErrorWord & ErrTimeout) || attempt >= kLowerLineAttempts) break;
            }
        }
        // Comes after the inner block, so the display text is whole again before the stop check
        // runs.
        if (!r.StopCheck()) return false;
    }
    return r.StopCheck();
}

// Step 9: one attempt per window, a verdict for the upper line only.
bool DisplayUpperLine(Run &r) {
    r.Begin(9);
    int failures = 0;
    for (int i = 0; i < kDisplayWindows; ++i) {
        bool failed = false;
        {
            DisplayWindow window(r.displayText, i);
            // This handler reports through a modal message box, so the test waits at each failed
            // window until the box is dismissed.
            failed = r.SendFailed([&window] { DisplayTextUL(nullptr, PrinterResults, 0, window.text()); });
        }
        // Only counted here, without a log line; the local tally selects the single verdict after
        // the loop.
        if (failed) {
            ++failures;
            r.CountFailure();
        }
        if (!r.StopCheck()) return false;
    }
    r.Log(failures > 0 ? "Ошибка теста индикаторов клиента"_cp1251
                       : "Тест индикаторов клиента - успешно"_cp1251);
    return r.Finish(Ending::PauseAndGap);
}

// Step 13.
bool FiscalReceipt(Run &r) {
    r.Begin(13);
    if (!CommandSucceeded(r, "Ошибка открытия фискального чека"_cp1251,
                          [] { OpenFiscalReceipt(nullptr, PrinterResults, 0, 1, 1); }))
        return r.StopCheck();
    // The item is registered only if the text was printed. A failure of either is logged and
    // counted, and the receipt still goes through subtotal, payment and closing.
    if (r.SendFailed([] { PrintFiscalText(nullptr, PrinterResults, 0, kFiscalText); }))
        r.Fail("Ошибка печати фискального текста"_cp1251);
    else if (r.SendFailed([] { RegisterItem(nullptr, PrinterResults, 0, kArticle, kGroup, kSaleAmount); }))
        r.Fail("Ошибка продажи товара"_cp1251);
    // From here on a failure aborts the run, since the receipt is open and could not be completed.
    // Subtotal and payment share one failure line.
    if (r.SendFailed([] { SubTotal(nullptr, PrinterResults, 0, 1, 1); })) return r.Abort("Ошибка оплаты"_cp1251);
    if (r.SendFailed([] { Total(nullptr, PrinterResults, 0, "", kPayment, kPaidAmount); }))
        return r.Abort("Ошибка оплаты"_cp1251);
    if (r.SendFailed([] { CloseFiscalReceipt(nullptr, PrinterResults, 0, 1, 1, 1); }))
        return r.Abort("Ошибка закрытия фискального чека"_cp1251);
    r.Log("Фискальный чек - успешно"_cp1251);
    return r.Finish(Ending::PauseAndGap);
}

// Steps 14 and 15 send nothing.
bool TitleOnly(Run &r, int number) {
    r.Begin(number);
    return r.Finish(Ending::GapWithoutPause);
}

// Step 17: two clock readings a minute apart, logged without a verdict.
void ReadClock(Run &r) {
    if (CommandSucceeded(r, "Ошибка получения даты/времени"_cp1251, [] { GetDateTime(nullptr, PrinterResults, 0); }))
        r.ReplyLine();
}

// The first reading does not decide whether the second is taken: a failed one is logged and
// counted, and the wait follows all the same.
bool TimerTest(Run &r) {
    r.Begin(17);
    ReadClock(r);
    // Stop is noticed only by the check after the full minute, because nothing looks at the
    // request during the sleep.
    r.w.Sleep(60000);  // whatever the pause setting
    if (!r.StopCheck()) return false;
    ReadClock(r);
    r.Pause();
    r.Log(kGapLine);
    r.Refresh();
    return true;  // the cycle ends without a stop check
}

}  // namespace

// One alphabet is 26 + 26 + 26 + 8 + 26 + 8 = 120 characters, which must equal kDisplayWindows.
// Two copies fill 240 bytes and leave 60 zeros.
std::array<char, kDisplayTextSize> MakeDisplayText() {
    std::array<char, kDisplayTextSize> text{};
    size_t n = 0;
    auto put = [&](unsigned char c) { text[n++] = static_cast<char>(c); };
    for (unsigned char c = 'A'; c <= 'Z'; ++c) put(c);
    for (unsigned char c = 'a'; c <= 'z'; ++c) put(c);
    for (unsigned char c = 0xC0; c <= 0xD9; ++c) put(c);
    for (unsigned char c : kAlphabetTail) put(c);
    for (unsigned char c = 0xE0; c <= 0xF9; ++c) put(c);
    for (unsigned char c : kAlphabetSmallTail) put(c);
    // Lets late windows wrap round: the one at 119 takes the last character and then the first 19
    // again. Source and target only touch, at byte n, so memcpy is allowed.
    std::memcpy(&text[n], &text[0], n);  // the second copy; the rest stays zero
    return text;
}

// Steps run strictly in order, and the first false is passed up at once, leaving the remaining
// steps unstarted.
bool RunCycleSteps(Run &r) {
    ConsoleWindow &w = r.w;
    if (!Simple(r, kSetTime, [&] {
            SetDateTime(nullptr, PrinterResults, 0, r.dateText.c_str(), r.timeText.c_str());
        }))
        return false;
    if (!Simple(r, kPrintDiagnostics, [] { PrintDiagnosticInfo(nullptr, PrinterResults, 0); }))
        return false;
    if (!Simple(r, kGetDiagnostics, [] { GetDiagnosticInfo(nullptr, PrinterResults, 0, 1); }))
        return false;
    if (!Simple(r, kGetDateTime, [] { GetDateTime(nullptr, PrinterResults, 0); })) return false;
    if (!Simple(r, kGetTaxNumber, [] { GetTaxNumber(nullptr, PrinterResults, 0); })) return false;
    // The closure's last argument selects the report: '2' for the X report here, '0' for the Z
    // reports of steps 10 and 16.
    if (!Simple(r, kXReport, [] { FiscalClosure(nullptr, PrinterResults, 0, '2'); })) return false;
    if (!NonfiscalReceipt(r)) return false;
    if (!DisplayLowerLine(r)) return false;
    if (!DisplayUpperLine(r)) return false;

    // Read here, every cycle: a change made before step 9 ended counts now.
    if (!w.NoFiscalChecked()) {
        if (!Simple(r, kZReportFirst, [] { FiscalClosure(nullptr, PrinterResults, 0, '0'); }))
            return false;
        if (!Simple(r, kCashIn, [] { ServiceInputOutput(nullptr, PrinterResults, 0, kServiceAmount); }))
            return false;
        if (!Simple(r, kCashOut, [] { ServiceInputOutput(nullptr, PrinterResults, 0, -kServiceAmount); }))
            return false;
        if (!r.Finish(Ending::PauseAndGap)) return false;  // step 12 waits a second pause
        if (!FiscalReceipt(r)) return false;
        if (!TitleOnly(r, 14)) return false;
        if (!TitleOnly(r, 15)) return false;
        if (!Simple(r, kZReportSecond, [] { FiscalClosure(nullptr, PrinterResults, 0, '0'); }))
            return false;
    } else {
        // Begin normally ends the step before it, but the next Begin is step 17's, so step 9 is
        // ended here before the skips are reported.
        r.EndStep();
        for (int number = 10; number <= 16; ++number) r.Skip(number, SkipReason::NoFiscal);
    }
    return TimerTest(r);
}

}  // namespace fpcore::detail
