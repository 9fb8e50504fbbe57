// SPDX-License-Identifier: MIT
// The reply handlers the console passes to every driver command. The driver
// calls them on the caller's thread before the command function returns.
#include "handlers.h"

#include "console_window.h"
#include "text/cp1251.h"

#if defined(_WIN32)
#  define FPCORE_HANDLER extern "C" __attribute__((dllexport))
#else
#  define FPCORE_HANDLER extern "C" __attribute__((visibility("default")))
#endif

namespace fpcore {
namespace {

using fp::operator""_cp1251;

struct ErrorRow {
    uint32_t bit;
    const char *message;
};

// Tested in this order and not in the order of the bit values: the low-space
// warning (00100000h) outranks the other fiscal-memory errors.
const ErrorRow kErrorTable[] = {
    {ErrSyntax, "Синтаксическая ошибка"_cp1251},
    {ErrBadCommand, "Неверная команда"_cp1251},
    {ErrDateTime, "Дата и время неверны"_cp1251},
    {ErrPrinting, "Ошибка печати"_cp1251},
    {ErrOverflow, "Арифметическое переполнение"_cp1251},
    {ErrNotAllowed, "Команда не разрешена"_cp1251},
    {ErrRamCleared, "Обнуление ОЗУ"_cp1251},
    {ErrRamCleared2, "Обнуление ОЗУ"_cp1251},
    {ErrNoPaper, "Нет бумаги"_cp1251},
    {ErrNoFiscalMemory, "Не модуля фиск. памяти"_cp1251},
    {ErrFmLowSpace, "В фиск. памяти мало места"_cp1251},
    {ErrFmWrite, "Ошибка записи в фиск. память"_cp1251},
    {ErrFmFull, "Фиск. память переполнена"_cp1251},
    {ErrFmWriteLocked, "Запись в фиск. память запрещена"_cp1251},
    {ErrLastZReport, "Ошибка последнего Z-отчета"_cp1251},
    {ErrChecksum, "Ошибка протокола"_cp1251},
    {ErrNak, "Ошибка приема команды"_cp1251},
    {ErrTimeout, "Таймаут"_cp1251},
    {ErrGeneral, "Общая ошибка"_cp1251},
    {ErrFmGeneral, "Общая ошибка фиск. памяти"_cp1251},
};

// Copy first, whatever follows: the run reads state bits and the reply text
// from the copy even when no error is reported.
void Handle(RetData *result, bool report) {
    RunSession *session = CurrentSession();
    if (session == nullptr || result == nullptr) return;
    ConsoleWindow *window = &session->Host();
    ConsoleState &state = session->State();
    state.LastResult = *result;
    if (const char *message = FirstErrorMessage(result->ErrorWord)) {
        if (report) window->ShowMessage(message);  // modal: counted once dismissed
        ++state.ErrorCount;
    }
}

}  // namespace

const char *FirstErrorMessage(uint32_t errorWord) {
    for (const ErrorRow &row : kErrorTable)
        if (errorWord & row.bit) return row.message;
    return nullptr;
}

}  // namespace fpcore

FPCORE_HANDLER void PrinterResults(RetData *result) { fpcore::Handle(result, true); }
FPCORE_HANDLER void PrinterResultsx(RetData *result) { fpcore::Handle(result, true); }
FPCORE_HANDLER void PrinterResultsy(RetData *result) { fpcore::Handle(result, false); }
