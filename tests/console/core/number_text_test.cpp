// SPDX-License-Identifier: MIT
// The cycle count and the pause as typed: what counts as a whole number.
#include <gtest/gtest.h>

#include <optional>

#include "number_text.h"

namespace {

// Feeds typed texts from a table to fpcore::ParseWholeNumber and compares each result with the
// int32_t expected, where std::nullopt stands for a refused text.
struct Case {
    const char *text;
    std::optional<int32_t> value;
};

// Blanks around the number are dropped, but a blank after the sign refuses it. Leading zeros do
// not count towards overflow: the zero-padded 2147483647 is taken, while 2147483648, one above
// INT32_MAX, is refused.
const Case kCases[] = {
    {"1", 1},
    {"12", 12},
    {"+3", 3},
    {"-1", -1},
    {"0", 0},
    {"-0", 0},
    {"007", 7},
    {" 5 ", 5},
    {"\t25\t", 25},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"0000000000000000000002147483647", INT32_MAX},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"x", std::nullopt},
    {"2.5", std::nullopt},
    {"1e3", std::nullopt},
    {"$10", std::nullopt},
    {"0x10", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"- 5", std::nullopt},
    {"+-1", std::nullopt},
    {"5 5", std::nullopt},
    {"1,000", std::nullopt},
    {"12abc", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999999", std::nullopt},
};

TEST(ParseWholeNumber, Table) {
    for (const Case &c : kCases) {
        EXPECT_EQ(fpcore::ParseWholeNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
