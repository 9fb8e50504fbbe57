// SPDX-License-Identifier: MIT
// The command name table.
#include <climits>
#include <set>
#include <string>

#include "driver_test_support.h"
#include "text/cp1251.h"

namespace fptest {
namespace {

using fp::operator""_cp1251;

// Texts come back in code page 1251, so the expected literals carry the _cp1251 suffix and are
// compared byte for byte.
TEST(CmdDescription, NamesAndFallback) {
    const char *const fallback = "Неверная команда"_cp1251;
    // Both ends of the named range, 33 and 110, are checked, then 32 and 111 just outside it, gaps
    // such as 34 and 109, and the integer extremes.
    const std::pair<int32_t, const char *> cases[] = {
        {33, "Очистка дисплея"_cp1251},
        {100, "Управление дисплеем"_cp1251},
        {110, "Дополнительная информация за день"_cp1251},
        {43, "Установить Header, Footer и опции печати"_cp1251},
        {53, "Общая сумма чека (Total)"_cp1251},
        {61, "Установявить дату и время"_cp1251},
        {64, "Информация о последнем Z-отчете"_cp1251},
        {67, "Информацтя об обороте за день"_cp1251},
        {68, "Возможна фискальное закрытие"_cp1251},
        {55, "Печатане на фискална информация от текущия фиск. бон"_cp1251},
        {34, fallback}, {109, fallback}, {32, fallback}, {111, fallback},  {0, fallback},
        {-1, fallback}, {255, fallback}, {INT_MIN, fallback}, {INT_MAX, fallback},
    };
    for (const auto &[code, name] : cases) EXPECT_STREQ(CmdDescription(code), name) << code;

    // Latin letters inside the Cyrillic texts.
    EXPECT_NE(std::string(CmdDescription(64)).find("Z-"), std::string::npos);
    // Offset 10 holds because the ten letters of the first word take one byte each; in UTF-8 the
    // match would start at 20.
    EXPECT_EQ(std::string(CmdDescription(43)).find(" Header, Footer "), 10u);
}

TEST(CmdDescription, TableShape) {
    const char *const fallback = CmdDescription(0);
    std::set<int> unnamed;
    for (int code = 33; code <= 110; ++code) {
        EXPECT_EQ(CmdDescription(code), CmdDescription(code));  // the same static text
        // Compared by address: a code without a name must return the very pointer that code 0
        // gives, so a second copy of the fallback text would count as a name.
        if (CmdDescription(code) == fallback) unnamed.insert(code);
    }
    // The list is exact, so naming one of these codes or dropping another's name means changing
    // this set too.
    const std::set<int> expected = {34, 36, 37, 40, 41, 45, 46, 57, 58, 59, 60, 78, 80, 81, 82, 85, 86, 92, 93,
                                    101, 102, 103, 104, 105, 106, 107, 108, 109};
    EXPECT_EQ(unnamed, expected);
    EXPECT_STREQ(CmdDescription(56), CmdDescription(77));
    EXPECT_STREQ(CmdDescription(79), CmdDescription(95));
}

}  // namespace
}  // namespace fptest
