// SPDX-License-Identifier: MIT
// Windows-1251 <-> CP866 in the driver.
#include <string>

#include "driver_test_support.h"
#include "platform/codepage.h"
#include "text/cp1251.h"

#if __has_include(<iconv.h>)
#include <iconv.h>
#define FP_HAVE_ICONV 1
#endif

namespace fptest {
namespace {

using fp::operator""_cp1251;
using fp::platform::ansiToOem;
using fp::platform::oemToAnsi;

std::string toOem(const std::string &s) {
    std::string out(s.size(), '\0');
    ansiToOem(s.c_str(), out.data());
    return out;
}
std::string toAnsi(const std::string &s) {
    std::string out(s.size(), '\0');
    oemToAnsi(s.c_str(), out.data());
    return out;
}

TEST(CodePage, LettersRoundTrip) {
    const std::pair<std::string, std::string> cases[] = {
        {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"_cp1251,
         "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
         "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"},
        {"абвгдежзийклмноп"_cp1251, "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"},
        {"рстуфхцчшщъыьэюя"_cp1251, "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF"},
        {"ЁёЄєЇїЎў№"_cp1251, "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xFC"},
        {"ASCII 0-9 ,.:;<=>?@~", "ASCII 0-9 ,.:;<=>?@~"},
    };
    for (const auto &[ansi, oem] : cases) {
        EXPECT_EQ(toOem(ansi), oem);
        EXPECT_EQ(toAnsi(oem), ansi);
    }
    // No CP866 form for these; box drawing has no Windows-1251 form. The
    // driver's tables give '?' (a Russian Windows's own converter, which the
    // driver uses there, gives look-alikes).
    std::string noForm = "\xB2\xB3\xB4\x88\xA9";  // І і ґ € ©
    fp::platform::ansiToOemTable(noForm.c_str(), noForm.data());
    EXPECT_EQ(noForm, "?????");
    std::string boxes = "\xB0\xC5\xDB\xFE";
    fp::platform::oemToAnsiTable(boxes.c_str(), boxes.data());
    EXPECT_EQ(boxes, "????");
}

TEST(CodePage, InPlace) {
    char text[] = "Тест 12";
    std::string ansi = "Тест 12"_cp1251;
    std::copy(ansi.begin(), ansi.end(), text);
    text[ansi.size()] = '\0';
    ansiToOem(text, text);
    EXPECT_STREQ(text, "\x92\xA5\xE1\xE2 12");
    oemToAnsi(text, text);
    EXPECT_EQ(std::string(text), ansi);
}

#ifdef FP_HAVE_ICONV
// Every byte against the system's converter: where it has a mapping we agree
// with it, where it has none we give '?'.
std::string viaIconv(const char *from, const char *to, unsigned char byte) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "skip";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "?";
    return std::string(out, sizeof out - ol);
}

TEST(CodePage, AgreesWithTheSystemConverter) {
    if (viaIconv("CP1251", "CP866", 'A') == "skip") GTEST_SKIP() << "no CP866 in iconv";
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(toOem(one), viaIconv("CP1251", "CP866", static_cast<unsigned char>(b))) << "1251 byte " << b;
        EXPECT_EQ(toAnsi(one), viaIconv("CP866", "CP1251", static_cast<unsigned char>(b))) << "866 byte " << b;
    }
}
#endif

}  // namespace
}  // namespace fptest
