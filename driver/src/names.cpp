// SPDX-License-Identifier: MIT
// Names of the command codes, as the driver reports them in RetData.CmdName.
// The texts are the printer vendor's own, kept byte for byte in Windows-1251
// (a few are Bulgarian; the odd spellings are theirs and stay).
#include <cstdint>

#include "fpdriver.h"
#include "text/cp1251.h"

namespace fp {

namespace {

// Turns a command code into the text a host program can show for it. CmdDescription walks one
// constant table of code and text pairs and hands back the stored pointer, or a fixed fallback
// text when no pair matches. Nothing here reads or changes a context, so a lookup needs no open
// port and no earlier call, and threads can make it at the same time without a lock.
struct CmdName {
    // Compared for exact equality with the caller's value, with no range check before it, so a
    // negative or very large code is simply one that matches no entry.
    int32_t code;
    // Only a pointer is kept, so the text behind it has to last as long as the table. Its bytes
    // are Windows-1251, one per character: a host program that works in UTF-8 must convert them
    // before display.
    const char *text;
};

// The order of entries carries no meaning for distinct codes, and a new one can go anywhere. Texts
// are not unique: FP_CMD_CLOSE_FISCAL and FP_CMD_CLOSE_SERVICE_RECEIPT share one, as do
// FP_CMD_REPORT_BY_DATE and FP_CMD_REPORT_BY_NUMBER, so a text cannot be mapped back to its code.
const CmdName kCmdNames[] = {
    {FP_CMD_CLEAR_DISPLAY, "Очистка дисплея"_cp1251},
    {FP_CMD_DISPLAY_LOWER, "Дисплей - нижний ряд"_cp1251},
    {FP_CMD_OPEN_NONFISCAL, "Открытие нефискального чека"_cp1251},
    {FP_CMD_CLOSE_NONFISCAL, "Закрытие нефискального чека"_cp1251},
    {FP_CMD_PRINT_NONFISCAL_TEXT, "Печать нефискального текста"_cp1251},
    {FP_CMD_HEADER_FOOTER_OPTIONS, "Установить Header, Footer и опции печати"_cp1251},
    {FP_CMD_ADVANCE_PAPER, "Пропустить строки на принтере"_cp1251},
    {FP_CMD_DISPLAY_UPPER, "Дисплей - верхний ряд"_cp1251},
    {FP_CMD_OPEN_FISCAL, "Открыть фискальный чек"_cp1251},
    {FP_CMD_REGISTER_ITEM, "Регистриране на стока"_cp1251},
    {FP_CMD_TAX_RATES_FOR_PERIOD, "Данъчни ставки, задавани през периода"_cp1251},
    {FP_CMD_SUBTOTAL, "Подсумма"_cp1251},
    {FP_CMD_REGISTER_AND_DISPLAY, "Вывод сообщения на дисплей"_cp1251},
    {FP_CMD_TOTAL, "Общая сумма чека (Total)"_cp1251},
    {FP_CMD_PRINT_FISCAL_TEXT, "Печать строк в фискальном чеке"_cp1251},
    {FP_CMD_PRINT_INVOICE, "Печатане на фискална информация от текущия фиск. бон"_cp1251},
    {FP_CMD_CLOSE_FISCAL, "Закрыть фискальный чек"_cp1251},
    {FP_CMD_SET_DATE_TIME, "Установявить дату и время"_cp1251},
    {FP_CMD_GET_DATE_TIME, "Получить дату и время"_cp1251},
    {FP_CMD_DISPLAY_DATE_TIME, "Вывести дату и время на дисплее"_cp1251},
    {FP_CMD_LAST_FISCAL_CLOSURE, "Информация о последнем Z-отчете"_cp1251},
    {FP_CMD_CURRENT_TAXES, "Информация за данъците за деня"_cp1251},
    {FP_CMD_FISCAL_MEMORY_LOOKUP, "Просмотреть фискальную память"_cp1251},
    {FP_CMD_CURRENT_SUMS, "Информацтя об обороте за день"_cp1251},
    {FP_CMD_FREE_CLOSURES, "Возможна фискальное закрытие"_cp1251},
    {FP_CMD_FISCAL_CLOSURE, "Фискальное закрытие"_cp1251},
    {FP_CMD_SERVICE_IN_OUT, "Служебный внос/вынос суммы"_cp1251},
    {FP_CMD_PRINT_DIAGNOSTIC, "Печать диагностической информации"_cp1251},
    {FP_CMD_FISCALISE, "Фискализация"_cp1251},
    {FP_CMD_PRINT_FM_BY_NUMBER, "Печать фискальной памяти по номеру Z-отчета"_cp1251},
    {FP_CMD_GET_STATUS, "Получить состояние принтера"_cp1251},
    {FP_CMD_OPEN_SERVICE_RECEIPT, "Открыть служебный чек"_cp1251},
    {FP_CMD_FISCAL_CLOSURE_STATUS, "Состояние фискального закрытия"_cp1251},
    {FP_CMD_CLOSE_SERVICE_RECEIPT, "Закрыть фискальный чек"_cp1251},
    {FP_CMD_REPORT_BY_DATE, "Получение сумм из фискальной памяти за указанный период"_cp1251},
    {FP_CMD_MUL_DEC_CUR_RF, "Установить множитель, запятую, валюту и количество групп налогов"_cp1251},
    {FP_CMD_PRINT_SERVICE_TEXT, "Печать строк в служебном чеке"_cp1251},
    {FP_CMD_SET_FM_NUMBER, "Задать номер модуля фискальной памяти"_cp1251},
    {FP_CMD_HEX_DUMP, "Печать дампа фискальной памяти"_cp1251},
    {FP_CMD_PROGRAM_TEST_AREA, "Программирование тестовой области"_cp1251},
    {FP_CMD_GET_DIAGNOSTIC, "Запрос диагностической информации"_cp1251},
    {FP_CMD_SET_COUNTRY_SERIAL, "Программирование серийного номера и номера страны"_cp1251},
    {FP_CMD_PRINT_FM_BY_DATE, "Печать фискальной памяти по дате Z-отчета"_cp1251},
    {FP_CMD_REPORT_BY_NUMBER, "Получение сумм из фискальной памяти за указанный период"_cp1251},
    {FP_CMD_SET_TAX_RATES, "Установить ставки налогов"_cp1251},
    {FP_CMD_GET_CURRENT_TAX_RATES, "Прочитать ставки налогов"_cp1251},
    {FP_CMD_SET_TAX_NUMBER, "Установить налоговый номер"_cp1251},
    {FP_CMD_GET_TAX_NUMBER, "Прочитать налоговый номер"_cp1251},
    {FP_CMD_DISPLAY_FREE_TEXT, "Управление дисплеем"_cp1251},
    {FP_CMD_DAY_INFO, "Дополнительная информация за день"_cp1251},
};

// Kept out of the table because it belongs to no code; in the same encoding as the entries, so
// callers treat both alike.
const char *const kUnknownCommand = "Неверная команда"_cp1251;

}  // namespace

}  // namespace fp

// The caller gets the driver's own pointer, not a copy: it must not free or write to it, and later
// calls leave the text unchanged.
extern "C" FPEXPORT const char *FPAPI CmdDescription(int32_t code) {
    using namespace fp;
    // The first match wins, so a second entry for the same code would never be reached.
    for (const CmdName &n : kCmdNames)
        if (n.code == code) return n.text;
    // A code without an entry still yields a printable text rather than null, so the result can go
    // straight to string functions.
    return kUnknownCommand;
}
