// SPDX-License-Identifier: MIT
// Amounts go out with a decimal point whatever locale the host program set:
// a Qt host sets LC_NUMERIC from the environment, where a Russian or German
// user has a decimal comma.
#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "catalogue_support.h"

namespace cattest {
namespace {

class CatalogueInCommaLocale : public PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        // ./test's set-up creates ru_RU.UTF-8; the others are there in case
        // a machine has another comma locale instead.
#if defined(_WIN32)
        // The C library's names on Windows.
        for (const char *name : {"Russian_Russia.1251", "Russian", "German_Germany.1252"}) {
#else
        for (const char *name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "uk_UA.UTF-8"}) {
#endif
            if (std::setlocale(LC_ALL, name) != nullptr) {
                locale_ = name;
                break;
            }
        }
        ASSERT_FALSE(locale_.empty()) << "no locale with a decimal comma can be set; create one with "
                                         "`localedef -i ru_RU -f UTF-8 ru_RU.UTF-8` (scripts/setup.sh does)";
#if !defined(_WIN32)  // MinGW's C++ library knows no named locales
        std::locale::global(std::locale(locale_));
#endif
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
        PrinterTest::TearDown();
    }

    std::string locale_;
};

TEST_F(CatalogueInCommaLocale, AmountsGoOutWithAPoint) {
    // The locale is really in force: printf writes a comma here.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.25);
    ASSERT_STREQ(probe, "1,25") << "locale " << locale_;

    EXPECT_EQ(ServiceInputOutput(nullptr, recordResult, 0, 10), 0);
    EXPECT_EQ(ServiceInputOutput(nullptr, recordResult, 0, -10), 0);
    EXPECT_EQ(ServiceInputOutput(nullptr, recordResult, 0, 1.25), 0);
    EXPECT_EQ(ServiceInputOutput(nullptr, recordResult, 0, 0), 0);
    EXPECT_EQ(RegisterItem(nullptr, recordResult, 0, "A", 'B', 1234.5), 0);
    EXPECT_EQ(RegisterAndDisplay(nullptr, recordResult, 0, "A", 'B', 0.75), 0);
    EXPECT_EQ(Total(nullptr, recordResult, 0, "", 'P', 10), 0);

    const std::vector<Request> sent = requests();
    ASSERT_EQ(sent.size(), 7u);
    const char *expected[] = {"10.00", "-10.00", "1.25", "0.00", "A\tB1234.50", "A\tB0.75", "\tP10.00"};
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].data, expected[i]);
}

}  // namespace
}  // namespace cattest
