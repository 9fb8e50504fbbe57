// SPDX-License-Identifier: MIT
// The log's date line as every host writes it: in the C library's locale,
// and on Windows in the user's regional format.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "date_time_line.h"
#include "text_cp1251.h"

namespace {

struct LineCase {
    const char *locale;
    int hour, minute, second;
    const char *line;  // UTF-8
};

#if !defined(_WIN32)
class DateTimeLineInLocale : public ::testing::TestWithParam<LineCase> {
protected:
    void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }
    std::string saved_ = std::setlocale(LC_TIME, nullptr);
};

TEST_P(DateTimeLineInLocale, ShortDateBlankLongTimeAndTheDateAloneAtMidnight) {
    const LineCase c = GetParam();
    if (!std::setlocale(LC_TIME, c.locale)) GTEST_SKIP() << "no locale " << c.locale;
    std::tm at{};
    at.tm_year = 106;
    at.tm_mon = 3;
    at.tm_mday = 18;
    at.tm_hour = c.hour;
    at.tm_min = c.minute;
    at.tm_sec = c.second;
    EXPECT_EQ(fpcore::cp1251ToUtf8(fpcore::DateTimeLine(at)), c.line);
}

INSTANTIATE_TEST_SUITE_P(Locales, DateTimeLineInLocale,
                         ::testing::Values(LineCase{"C", 14, 5, 9, "04/18/06 14:05:09"},
                                           LineCase{"C", 0, 0, 0, "04/18/06"},
                                           LineCase{"ru_RU.UTF-8", 14, 5, 9, "18.04.2006 14:05:09"},
                                           LineCase{"ru_RU.UTF-8", 0, 0, 0, "18.04.2006"},
                                           LineCase{"ru_RU.UTF-8", 0, 0, 1, "18.04.2006 00:00:01"}));
#else
// Wine and Windows give the user's locale by LANG / the account; the two
// parts are the system's short date and long time of that moment.
TEST(DateTimeLine, TheSystemsShortDateAndLongTime) {
    std::tm at{};
    at.tm_year = 106;
    at.tm_mon = 3;
    at.tm_mday = 18;
    at.tm_hour = 14;
    at.tm_min = 5;
    at.tm_sec = 9;
    const std::string line = fpcore::DateTimeLine(at);
    EXPECT_NE(line.find("2006"), std::string::npos) << line;
    EXPECT_NE(line.find(":05:09"), std::string::npos) << line;
    at.tm_hour = at.tm_min = at.tm_sec = 0;
    EXPECT_EQ(fpcore::DateTimeLine(at).find(':'), std::string::npos);  // midnight: the date alone
}
#endif

}  // namespace
