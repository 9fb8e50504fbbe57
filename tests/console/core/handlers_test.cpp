// SPDX-License-Identifier: MIT
// The reply handlers over one table of error words: which message, if any,
// and by how much ErrorCount rises - for the reporting handler, its twin and
// the quiet one.
#include <gtest/gtest.h>

#include "console_window.h"
#include "fake_window.h"
#include "fpdriver.h"

namespace {

using fptest::FakeWindow;

// Each row pairs an error word with the message it must raise, and every row is run through all
// three reply handlers. The fixture selects a fake window's session, the handlers find that window
// through the selection, and the tests then read back its messages, its ErrorCount and the stored
// LastResult. A last test calls the handlers with no session selected.
struct Case {
    uint32_t errorWord;
    const char *message;  // nullptr: nothing shown, nothing counted
};

// One word gives at most one message and one count, however many error bits it has: 0xFFFFFFFF
// shows just the syntax error and adds 1. State bits beside an error don't hide it, as the last
// row shows with ErrTimeout.
const Case kCases[] = {
    {0, nullptr},
    {ErrSyntax, "Синтаксическая ошибка"},
    {ErrBadCommand, "Неверная команда"},
    {ErrDateTime, "Дата и время неверны"},
    {ErrPrinting, "Ошибка печати"},
    {ErrOverflow, "Арифметическое переполнение"},
    {ErrNotAllowed, "Команда не разрешена"},
    {ErrRamCleared, "Обнуление ОЗУ"},
    {ErrRamCleared2, "Обнуление ОЗУ"},
    {ErrNoPaper, "Нет бумаги"},
    {ErrNoFiscalMemory, "Не модуля фиск. памяти"},
    {ErrFmLowSpace, "В фиск. памяти мало места"},
    {ErrFmWrite, "Ошибка записи в фиск. память"},
    {ErrFmFull, "Фиск. память переполнена"},
    {ErrFmWriteLocked, "Запись в фиск. память запрещена"},
    {ErrLastZReport, "Ошибка последнего Z-отчета"},
    {ErrChecksum, "Ошибка протокола"},
    {ErrNak, "Ошибка приема команды"},
    {ErrTimeout, "Таймаут"},
    {ErrGeneral, "Общая ошибка"},
    {ErrFmGeneral, "Общая ошибка фиск. памяти"},
    // Several errors: the earliest row wins, not the lowest bit.
    {ErrSyntax | ErrFmGeneral, "Синтаксическая ошибка"},
    {ErrFmLowSpace | ErrFmWrite, "В фиск. памяти мало места"},
    {ErrFmLowSpace | ErrFmFull | ErrFmWriteLocked | ErrLastZReport, "В фиск. памяти мало места"},
    {ErrFmWrite | ErrNoFiscalMemory, "Не модуля фиск. памяти"},
    {ErrTimeout | ErrNak, "Ошибка приема команды"},
    {0xFFFFFFFFu, "Синтаксическая ошибка"},
    // State bits and the two unnamed status bits are never reported.
    {StRefund, nullptr},
    {StFiscalOpen, nullptr},
    {StNonfiscalOpen, nullptr},
    {StFiscalNumberSet, nullptr},
    {StFmFormatted, nullptr},
    {StSerialNumberSet, nullptr},
    {Status1Bit5, nullptr},
    {Status5Bit3, nullptr},
    {StRefund | StFiscalOpen | StNonfiscalOpen | StFiscalNumberSet | StFmFormatted | StSerialNumberSet |
         Status1Bit5 | Status5Bit3 | 0x20000000u | 0x40000000u | 0x80000000u,
     nullptr},
    {StSerialNumberSet | StFmFormatted | StFiscalNumberSet | ErrTimeout, "Таймаут"},
};

class HandlerTable : public ::testing::TestWithParam<Case> {
protected:
    // The handlers are given only the record, so the session must be selected before one is
    // called.
    void SetUp() override { fpcore::SelectSession(&window.Session()); }
    // Runs before the fixture's members are destroyed, so the selection never points at a dead
    // window.
    void TearDown() override { fpcore::SelectSession(nullptr); }

    // The command code and reply text are set so that a test can recognise this record when it
    // comes back as LastResult. The text is a literal and outlives the record.
    RetData Record() const {
        RetData r{};
        r.CmdCode = FP_CMD_GET_DATE_TIME;
        r.UserParam = 7;
        r.ErrorWord = GetParam().errorWord;
        r.ReplyText = "reply";
        return r;
    }

    FakeWindow window;
};

TEST_P(HandlerTable, ReportingHandlersShowTheFirstErrorAndCountOnce) {
    const Case &c = GetParam();
    for (ResultCallback handler : {&PrinterResults, &PrinterResultsx}) {
        // A fresh window for the second handler, or the first one's message and LastResult would
        // still be there to be counted. The assignment keeps the object in place, and the session
        // isn't selected again.
        window = FakeWindow();
        window.State().ErrorCount = 5;  // the handler adds; only the caller resets
        RetData r = Record();
        handler(&r);
        // Checked for every row: the result is stored even when the word holds no error to report.
        EXPECT_EQ(window.State().LastResult.ErrorWord, c.errorWord);
        EXPECT_EQ(window.State().LastResult.CmdCode, FP_CMD_GET_DATE_TIME);
        EXPECT_STREQ(window.State().LastResult.ReplyText, "reply");
        if (c.message) {
            EXPECT_EQ(window.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(window.State().ErrorCount, 6);
        } else {
            EXPECT_TRUE(window.messages.empty());
            EXPECT_EQ(window.State().ErrorCount, 5);
        }
    }
}

// The fixture is new for each row, so ErrorCount starts at 0 and ends at 1 or 0. No event at all
// may reach the window, not just no message.
TEST_P(HandlerTable, QuietHandlerCountsTheSameWithoutAMessage) {
    RetData r = Record();
    PrinterResultsy(&r);
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(window.State().LastResult.ErrorWord, GetParam().errorWord);
    EXPECT_EQ(window.State().ErrorCount, GetParam().message ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(ErrorWords, HandlerTable, ::testing::ValuesIn(kCases));

// Nothing is asserted: the test passes if every call returns. ErrTimeout is a word that would be
// shown and counted if a window were selected.
TEST(Handlers, WithoutAWindowTheyDoNothing) {
    fpcore::SelectSession(nullptr);
    RetData r{};
    r.ErrorWord = ErrTimeout;
    PrinterResults(&r);
    PrinterResultsx(&r);
    PrinterResultsy(&r);
    // A null record is tried here too, with no session selected.
    PrinterResults(nullptr);
}

}  // namespace
