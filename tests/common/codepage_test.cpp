// SPDX-License-Identifier: MIT
// The code-page module that the driver, the emulator and the console share:
// both pages' characters, UTF-8 both ways.
#include <gtest/gtest.h>

#include <string>

#include "text/codepage.h"

#if __has_include(<iconv.h>)
#include <iconv.h>
#define FP_HAVE_ICONV 1
#endif

namespace fptest {
namespace {

struct Utf8Case {
    const char *what;
    std::string bytes;
    char32_t codePoint;
    size_t length;
    bool valid;
    int cp1251;  // the byte the code point has in Windows-1251, -1 none
    int cp866;   // and in CP866
};

TEST(TextCodePages, DecodesUtf8AndMapsToBothPages) {
    const Utf8Case cases[] = {
        {"ASCII", "A", U'A', 1, true, 'A', 'A'},
        {"two bytes", "\xD0\x90", 0x0410, 2, true, 0xC0, 0x80},
        {"three bytes", "\xE2\x84\x96", 0x2116, 3, true, 0xB9, 0xFC},
        {"euro: no CP866 form", "\xE2\x82\xAC", 0x20AC, 3, true, 0x88, -1},
        {"box drawing: no Windows-1251 form", "\xE2\x95\xAC", 0x256C, 3, true, -1, 0xCE},
        {"four bytes, in neither page", "\xF0\x9F\x98\x80", 0x1F600, 4, true, -1, -1},
        {"cut at the end", "\xE2\x84", 0, 2, false, -1, -1},
        {"broken continuation", "\xD0" "A", 0, 1, false, -1, -1},
        {"lone continuation", "\x80", 0, 1, false, -1, -1},
        {"bad lead byte", "\xFF", 0, 1, false, -1, -1},
    };
    for (const Utf8Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fp::text::Utf8Char u = fp::text::decodeUtf8(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(u.valid, c.valid);
        EXPECT_EQ(u.length, c.length);
        if (!c.valid) {
            // The broken piece becomes one '?', and reading goes on after it.
            EXPECT_EQ(fp::text::utf8ToCp1251(c.bytes), "?" + c.bytes.substr(c.length));
            continue;
        }
        EXPECT_EQ(u.codePoint, c.codePoint);
        EXPECT_EQ(fp::text::cp1251FromCodePoint(u.codePoint), c.cp1251);
        EXPECT_EQ(fp::text::cp866FromCodePoint(u.codePoint), c.cp866);
        std::string back;
        fp::text::appendUtf8(back, u.codePoint);
        EXPECT_EQ(back, c.bytes);
    }
}

// Every byte of each page to UTF-8 and back; Windows-1251's one unassigned
// byte (98h) reads as U+FFFD and so comes back as '?'.
TEST(TextCodePages, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string want = all;
    want[0x98 - 1] = '?';
    EXPECT_EQ(fp::text::utf8ToCp1251(fp::text::cp1251ToUtf8(all)), want);
    EXPECT_EQ(fp::text::cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");

    const std::string utf8 = fp::text::cp866ToUtf8(all);
    std::string back;
    for (size_t i = 0; i < utf8.size();) {
        const fp::text::Utf8Char u = fp::text::decodeUtf8(utf8.data() + i, utf8.size() - i);
        ASSERT_TRUE(u.valid) << i;
        back += static_cast<char>(fp::text::cp866FromCodePoint(u.codePoint));
        i += u.length;
    }
    EXPECT_EQ(back, all);
}

#ifdef FP_HAVE_ICONV
// The system's converter as the independent reference for every byte of
// both pages: the characters, and CP866 as UTF-8 (the paper tape's text).
std::string iconvWhole(const char *from, const char *to, const std::string &in, bool *ok) {
    iconv_t cd = iconv_open(to, from);
    *ok = cd != reinterpret_cast<iconv_t>(-1);
    if (!*ok) return {};
    std::string src = in, out(in.size() * 4 + 4, '\0');
    char *ip = src.data(), *op = out.data();
    size_t il = src.size(), ol = out.size();
    *ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

TEST(TextCodePages, TablesAgreeWithTheSystemConverter) {
    struct Page {
        const char *name;
        char32_t (*toCodePoint)(unsigned char);
    };
    for (const Page &page : {Page{"CP1251", fp::text::cp1251ToCodePoint}, Page{"CP866", fp::text::cp866ToCodePoint}}) {
        SCOPED_TRACE(page.name);
        for (int b = 0x80; b < 0x100; ++b) {
            bool ok = false;
            const std::string u = iconvWhole(page.name, "UTF-32LE", std::string(1, static_cast<char>(b)), &ok);
            const char32_t want = ok && u.size() == 4 ? static_cast<unsigned char>(u[0]) |
                                                            static_cast<unsigned char>(u[1]) << 8 |
                                                            static_cast<char32_t>(static_cast<unsigned char>(u[2])) << 16
                                                      : 0;
            EXPECT_EQ(page.toCodePoint(static_cast<unsigned char>(b)), want) << std::hex << b;
        }
    }
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    bool ok = false;
    const std::string want = iconvWhole("CP866", "UTF-8", all, &ok);
    if (!ok) GTEST_SKIP() << "no CP866 in iconv";
    EXPECT_EQ(fp::text::cp866ToUtf8(all), want);
}
#endif

}  // namespace
}  // namespace fptest
