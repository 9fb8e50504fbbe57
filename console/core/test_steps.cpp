// The seventeen steps of a cycle, in their order, with the arguments they send.
#include <cstring>

#include "text/cp1251.h"
#include "fpdriver.h"
#include "run_internal.h"

namespace fpcore::detail {

namespace {

using fp::operator""_cp1251;

// 120 characters, each once: Latin capitals and smalls, then the Cyrillic
// capitals and smalls with ь Ы Ъ after Щ/щ and the Ukrainian Є Ї closing each.
constexpr unsigned char kAlphabetTail[] = {
    0xFC, 0xDB, 0xDA, 0xDD, 0xDE, 0xDF, 0xAA, 0xAF};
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
// As an int32_t the value stays 192; held in a signed char, 0xC0 would become -64.
constexpr int32_t kGroup = 0xC0;  // the Cyrillic capital А
constexpr double kSaleAmount = 1.25;
constexpr int32_t kPayment = 'P';
// More than kSaleAmount, 10.00 against 1.25, so the payment covers the single item sold.
constexpr double kPaidAmount = 10.0;
constexpr double kServiceAmount = 10.0;
constexpr int kLowerLineAttempts = 20;

// Steps with one command and the plain step pattern.
struct SimpleStep {
    const char *title;
    const char *failure;
    const char *success;
    // Whether the reply is logged before the success text; after a failure it is not logged,
    // whatever this says.
    bool logsReply;
    // Set for each step and not derived from the title: the two Z-report entries share their texts
    // but end with C and B.
    Ending ending;
};

// Runs one table entry: title, command, verdict, ending. <send> must issue exactly the command
// that the verdict is about, because r.Failed() is read right after it. A failed command is logged
// and still goes through r.Finish, so the result tells whether the run goes on, not whether the
// command succeeded.
template <typename Send>
bool Simple(Run &r, const SimpleStep &step, Send send) {
    r.Begin(step.title);
    send();
    r.w.ScrollLogToEnd();
    if (r.Failed()) {
        r.Fail(step.failure);
    } else {
        if (step.logsReply) r.ReplyLine();
        r.Log(step.success);
    }
    return r.Finish(step.ending);
}

const SimpleStep kSetTime{"Установка времени"_cp1251, "Ошибка установки времени"_cp1251,
                          "Установка времени - успешно"_cp1251, false, Ending::A};
const SimpleStep kPrintDiagnostics{"Печать диагностической информации"_cp1251,
                                   "Ошибка печати диагностической информации"_cp1251,
                                   "Печать диагностической информации - успешно"_cp1251, false,
                                   Ending::A};
const SimpleStep kGetDiagnostics{"Получить диагностическую информацию"_cp1251,
                                 "Ошибка получения диагностической информации"_cp1251,
                                 "Получить диагностическую информацию - успешно"_cp1251, true,
                                 Ending::A};
const SimpleStep kGetDateTime{"Получить дату/время"_cp1251, "Ошибка получения даты/времени"_cp1251,
                              "Получить дату/время - успешно"_cp1251, true, Ending::B};
const SimpleStep kGetTaxNumber{"Получить налоговый номер"_cp1251,
                               "Ошибка получения налогового номера"_cp1251,
                               "Получить налоговый номер - успешно"_cp1251, true, Ending::B};
const SimpleStep kXReport{"X-отчет"_cp1251, "Ошибка X-отчета"_cp1251, "X-отчет - успешно"_cp1251,
                          true, Ending::B};
const SimpleStep kZReportFirst{"Z-отчет"_cp1251, "Ошибка Z-отчета"_cp1251,
                               "Z-отчет - успешно"_cp1251, true, Ending::C};
const SimpleStep kCashIn{"Служебный внос"_cp1251, "Ошибка служебного вноса"_cp1251,
                         "Служебный внос - успешно"_cp1251, true, Ending::C};
const SimpleStep kCashOut{"Служебный вынос"_cp1251, "Ошибка служебного выноса"_cp1251,
                          "Служебный вынос - успешно"_cp1251, true, Ending::B};
const SimpleStep kZReportSecond{"Z-отчет"_cp1251, "Ошибка Z-отчета"_cp1251,
                                "Z-отчет - успешно"_cp1251, true, Ending::B};

// Puts a terminator just after window <i> and the overwritten byte back when
// the window has been sent, whatever happens in between.
class DisplayWindow {
public:
    // The array must have a byte after the window: i + kDisplayWindowLength has to stay below
    // kDisplayTextSize. For i = 0 the terminator lands on text[kDisplayWindowLength], which is
    // also the last character of window 1, so without the restore the next window would come out
    // one character short.
    DisplayWindow(std::array<char, kDisplayTextSize> &text, int i)
        : end_(&text[static_cast<size_t>(i) + kDisplayWindowLength]), saved_(*end_), start_(&text[i]) {
        *end_ = '\0';
    }
    ~DisplayWindow() { *end_ = saved_; }
    DisplayWindow(const DisplayWindow &) = delete;
    DisplayWindow &operator=(const DisplayWindow &) = delete;
    const char *text() const { return start_; }

private:
    // Declared before saved_ on purpose: members are initialised in this order, and saved_ is read
    // through end_.
    char *end_;
    char saved_;
    const char *start_;
};

// Step 7.
bool NonfiscalReceipt(Run &r) {
    r.Begin("Нефискальный чек"_cp1251);
    OpenNonfiscalReceipt(nullptr, PrinterResults, 0);
    r.w.ScrollLogToEnd();
    if (r.Failed()) {
        r.Fail("Ошибка открытия нефискального чека"_cp1251);
        // Nothing was opened, so the lines and the closing are skipped; the run continues unless
        // the stop check says otherwise.
        return r.StopCheck();
    }
    for (const char *line : kNonfiscalLines) {
        r.w.ErrorCount = 0;
        PrintNonfiscalText(nullptr, PrinterResults, 0, line);
        if (r.Failed()) {
            r.Fail("Ошибка печати нефискального текста"_cp1251);
            // Leaves the loop, not the function: the receipt is open and still has to be closed
            // below.
            break;
        }
    }
    // Cleared again so that a failed text line is not taken for a failure to close.
    r.w.ErrorCount = 0;
    CloseNonfiscalReceipt(nullptr, PrinterResults, 0, 1, 1);
    if (r.Failed()) return r.Abort("Ошибка закрытия нефискального чека"_cp1251);
    r.ReplyLine();
    r.Log("Нефискальный чек - успешно"_cp1251);
    return r.Finish(Ending::B);
}

// Step 8: quiet handler, time-outs retried; failures only counted.
bool DisplayLowerLine(Run &r) {
    r.Begin("Тест индикаторов клиента - строка 2"_cp1251);
    for (int i = 0; i < kDisplayWindows; ++i) {
        r.w.ErrorCount = 0;
        {
            // The inner braces end this object's life before the stop check, so displayText is
            // whole again by then. All attempts share one object and send the same text.
            DisplayWindow window(r.displayText, i);
            for (int attempt = 1;; ++attempt) {
                r.w.ErrorCount = 0;
                DisplayTextLL(nullptr, PrinterResultsy, 0, window.text());
                // Counts attempts, not windows: time-outs on attempts 1 and 2 and a success on 3
                // add two failures.
                if (r.Failed()) r.CountFailure();
                // Only the time-out bit leads to another attempt; a different error, or success,
                // ends the loop at once. With time-outs throughout, attempt 20 is the last.
                if (!(r.w.LastResult.ErrorWord & ErrTimeout) || attempt >= kLowerLineAttempts) break;
            }
        }
        if (!r.StopCheck()) return false;
    }
    return r.StopCheck();
}

// Step 9: one attempt per window, a verdict for the upper line only.
bool DisplayUpperLine(Run &r) {
    r.Begin("Тест индикаторов клиента - строка 1"_cp1251);
    // Kept apart from r.CountFailure, whose count is not this step's alone, to choose the one
    // closing verdict: a single failed window is enough for the error text.
    int failures = 0;
    for (int i = 0; i < kDisplayWindows; ++i) {
        r.w.ErrorCount = 0;
        {
            DisplayWindow window(r.displayText, i);
            DisplayTextUL(nullptr, PrinterResults, 0, window.text());
        }
        if (r.Failed()) {
            ++failures;
            r.CountFailure();
        }
        if (!r.StopCheck()) return false;
    }
    r.Log(failures > 0 ? "Ошибка теста индикаторов клиента"_cp1251
                       : "Тест индикаторов клиента - успешно"_cp1251);
    return r.Finish(Ending::B);
}

// Step 13.
bool FiscalReceipt(Run &r) {
    r.Begin("Фискальный чек"_cp1251);
    OpenFiscalReceipt(nullptr, PrinterResults, 0, 1, 1);
    r.w.ScrollLogToEnd();
    if (r.Failed()) {
        r.Fail("Ошибка открытия фискального чека"_cp1251);
        return r.StopCheck();
    }
    r.w.ErrorCount = 0;
    PrintFiscalText(nullptr, PrinterResults, 0, kFiscalText);
    if (r.Failed()) {
        // The sale is skipped after a failed text, but control still reaches the subtotal.
        r.Fail("Ошибка печати фискального текста"_cp1251);
    } else {
        r.w.ErrorCount = 0;
        RegisterItem(nullptr, PrinterResults, 0, kArticle, kGroup, kSaleAmount);
        if (r.Failed()) r.Fail("Ошибка продажи товара"_cp1251);
    }
    // Clears what a failed text or sale left behind, so that the check below judges the subtotal
    // alone.
    r.w.ErrorCount = 0;
    SubTotal(nullptr, PrinterResults, 0, 1, 1);
    if (r.Failed()) return r.Abort("Ошибка оплаты"_cp1251);
    r.w.ErrorCount = 0;
    Total(nullptr, PrinterResults, 0, "", kPayment, kPaidAmount);
    if (r.Failed()) return r.Abort("Ошибка оплаты"_cp1251);
    r.w.ErrorCount = 0;
    CloseFiscalReceipt(nullptr, PrinterResults, 0, 1, 1, 1);
    if (r.Failed()) return r.Abort("Ошибка закрытия фискального чека"_cp1251);
    r.Log("Фискальный чек - успешно"_cp1251);
    return r.Finish(Ending::B);
}

// Steps 14 and 15 send nothing.
bool TitleOnly(Run &r, const char *title) {
    r.Log(kShortRule);
    r.Log(title);
    return r.Finish(Ending::D);
}

// Step 17: two clock readings a minute apart, logged without a verdict.
void ReadClock(Run &r) {
    GetDateTime(nullptr, PrinterResults, 0);
    r.w.ScrollLogToEnd();
    if (r.Failed())
        r.Fail("Ошибка получения даты/времени"_cp1251);
    else
        r.ReplyLine();
}

bool TimerTest(Run &r) {
    r.Begin("Тест таймера"_cp1251);
    ReadClock(r);
    r.w.Sleep(60000);  // whatever the pause setting
    // Sleep holds back clicks and keys, so a Stop pressed during the minute is first seen here,
    // before the second reading.
    if (!r.StopCheck()) return false;
    // Without this a failed first reading would count against the second one too.
    r.w.ErrorCount = 0;
    ReadClock(r);
    r.Pause();
    r.Log(kGapLine);
    r.w.RepaintLog();
    r.w.ScrollLogToEnd();
    return true;  // the cycle ends without a stop check
}

}  // namespace

// Builds the alphabet twice in a row, so that a window starting near the end of the first copy
// runs on into the beginning of the second. The array needs room for both, 2 * 120 = 240 bytes.
std::array<char, kDisplayTextSize> MakeDisplayText() {
    std::array<char, kDisplayTextSize> text{};
    size_t n = 0;
    auto put = [&](unsigned char c) { text[n++] = static_cast<char>(c); };
    for (unsigned char c = 'A'; c <= 'Z'; ++c) put(c);
    for (unsigned char c = 'a'; c <= 'z'; ++c) put(c);
    // Takes 26 letters, 0xC0 to 0xD9; the tail supplies the remaining eight in its own order.
    for (unsigned char c = 0xC0; c <= 0xD9; ++c) put(c);
    for (unsigned char c : kAlphabetTail) put(c);
    for (unsigned char c = 0xE0; c <= 0xF9; ++c) put(c);
    for (unsigned char c : kAlphabetSmallTail) put(c);
    // Here n is 120: bytes 0 to 119 go to 120 to 239, so source and target do not overlap, as
    // memcpy requires.
    std::memcpy(&text[n], &text[0], n);  // the second copy; the rest stays zero
    return text;
}

// Returns false as soon as one step does, so no later command of the cycle is sent. With the
// no-fiscal box checked, steps 10 to 16 are left out and the timer test follows step 9 directly.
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
    // The last argument selects the report: '2' for the X-report here, '0' for both Z-reports
    // below.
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
        // The same command as the cash-in with the sign reversed: +10.00, then -10.00, which
        // cancel out.
        if (!Simple(r, kCashOut, [] { ServiceInputOutput(nullptr, PrinterResults, 0, -kServiceAmount); }))
            return false;
        if (!r.Finish(Ending::B)) return false;  // step 12 waits a second pause
        if (!FiscalReceipt(r)) return false;
        if (!TitleOnly(r, "Чек возврата"_cp1251)) return false;
        if (!TitleOnly(r, "Отчет проданных товаров"_cp1251)) return false;
        if (!Simple(r, kZReportSecond, [] { FiscalClosure(nullptr, PrinterResults, 0, '0'); }))
            return false;
    }
    return TimerTest(r);
}

}  // namespace fpcore::detail
