// SPDX-License-Identifier: MIT
#include "run_events.h"

#include "text/cp1251.h"

namespace fpcore {

namespace {

using fp::operator""_cp1251;

// Rows must stay in number order without gaps, because lookup goes by position and never reads the
// number field. Titles are not unique: steps 10 and 16 share one, so only the number identifies a
// step.
const CycleStep kSteps[kCycleSteps] = {
    {1, "Установка времени"_cp1251, false},
    {2, "Печать диагностической информации"_cp1251, false},
    {3, "Получить диагностическую информацию"_cp1251, false},
    {4, "Получить дату/время"_cp1251, false},
    {5, "Получить налоговый номер"_cp1251, false},
    {6, "X-отчет"_cp1251, false},
    {7, "Нефискальный чек"_cp1251, false},
    {8, "Тест индикаторов клиента - строка 2"_cp1251, false},
    {9, "Тест индикаторов клиента - строка 1"_cp1251, false},
    {10, "Z-отчет"_cp1251, true},
    {11, "Служебный внос"_cp1251, true},
    {12, "Служебный вынос"_cp1251, true},
    {13, "Фискальный чек"_cp1251, true},
    {14, "Чек возврата"_cp1251, true},
    {15, "Отчет проданных товаров"_cp1251, true},
    {16, "Z-отчет"_cp1251, true},
    {17, "Тест таймера"_cp1251, false},
};

}  // namespace

const CycleStep *FindCycleStep(int number) {
    // The range test guards the index: 17 gives kSteps[16], while 0 and 18 give nullptr.
    // Run::Begin dereferences the result untested, so it must be passed a valid number.
    return number >= 1 && number <= kCycleSteps ? &kSteps[number - 1] : nullptr;
}

// Near-identical names differ in meaning: "ended" closes a step, "end" the whole run.
const char *RunEventKindName(RunEventKind kind) {
    switch (kind) {
        case RunEventKind::CycleStarted: return "cycle";
        case RunEventKind::StepStarted: return "step";
        case RunEventKind::CommandSent: return "sent";
        case RunEventKind::CommandFailed: return "failed";
        case RunEventKind::FailureLogged: return "failure";
        case RunEventKind::StepSkipped: return "skipped";
        case RunEventKind::StepEnded: return "ended";
        case RunEventKind::RunEnded: return "end";
    }
    // Reached only by a value outside the listed kinds, so the result is never null.
    return "?";
}

}  // namespace fpcore
