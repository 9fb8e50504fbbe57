/* SPDX-License-Identifier: MIT */
// The log of a clean run, line by line, for the tests that compare whole
// logs (in-process runs and fprun end to end). A line that starts with "~"
// is a pattern: it stands for a reply text or a clock reading, whose place
// is the console's business and whose content is the printer's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

namespace fptest {

using Lines = std::vector<std::string>;

inline const std::string kShort(30, '*');
inline const std::string kLong(35, '*');

inline Lines RunHead(const std::string &dateTime) {
    return {"Тест Vexano KL4470M", "Дата тестирования:", dateTime, kShort};
}

// One cycle up to and including step 9; <reading> is the printer's clock.
inline Lines CycleHead(int cycle, const std::string &reading) {
    return {
        " ", kLong, kLong, "Номер прохода теста - " + std::to_string(cycle), kLong,
        kShort, "Установка времени", "Установка времени - успешно",
        kShort, "Печать диагностической информации", "Печать диагностической информации - успешно",
        kShort, "Получить диагностическую информацию", "~KL4470M .+", "Получить диагностическую информацию - успешно",
        kShort, "Получить дату/время", reading, "Получить дату/время - успешно", " ",
        kShort, "Получить налоговый номер", "~\\d+", "Получить налоговый номер - успешно", " ",
        kShort, "X-отчет", "~.+", "X-отчет - успешно", " ",
        kShort, "Нефискальный чек", "~\\d+", "Нефискальный чек - успешно", " ",
        kShort, "Тест индикаторов клиента - строка 2",
        kShort, "Тест индикаторов клиента - строка 1", "Тест индикаторов клиента - успешно", " ",
    };
}

// Steps 10 to 16.
inline Lines FiscalPart() {
    return {
        kShort, "Z-отчет", "~.+", "Z-отчет - успешно",
        kShort, "Служебный внос", "~[0-9.]+,[0-9.]+,[0-9.]+", "Служебный внос - успешно",
        kShort, "Служебный вынос", "~[0-9.]+,[0-9.]+,[0-9.]+", "Служебный вынос - успешно", " ", " ",
        kShort, "Фискальный чек", "Фискальный чек - успешно", " ",
        kShort, "Чек возврата", " ",
        kShort, "Отчет проданных товаров", " ",
        kShort, "Z-отчет", "~.+", "Z-отчет - успешно", " ",
    };
}

// Step 17.
inline Lines TimerPart(const std::string &reading) { return {kShort, "Тест таймера", reading, reading, " "}; }

inline Lines Summary(const std::string &dateTime, int failures) {
    return {"Конец теста Vexano KL4470M", "Дата тестирования:", dateTime,
            "Общее количество ошибок: " + std::to_string(failures), kShort};
}

inline Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline void ExpectLog(const Lines &actual, const Lines &expected) {
    EXPECT_EQ(actual.size(), expected.size());
    const size_t n = std::max(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string a = i < actual.size() ? actual[i] : "<missing>";
        const std::string e = i < expected.size() ? expected[i] : "<none>";
        if (!e.empty() && e[0] == '~')
            EXPECT_TRUE(std::regex_match(a, std::regex(e.substr(1)))) << "line " << i << ": " << a << " !~ " << e;
        else
            EXPECT_EQ(a, e) << "line " << i;
    }
}

}  // namespace fptest
