// SPDX-License-Identifier: MIT
// Windows-1251 <-> CP866 through Unicode: both code pages' upper halves are
// listed by code point (Windows-1251's in the shared text/cp1251.h), and the two byte-to-byte tables are derived from them
// at compile time, so a slip in one table cannot silently break a round trip
// (the static_asserts below check the Cyrillic letters).
#include "platform/codepage.h"

#include <array>
#include <cstdint>

#include "text/cp1251.h"

namespace fp::platform {

namespace {

constexpr char16_t kCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80 А..
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0 а..п
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0 box drawing
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0 р..я
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0 Ё ё Є є Ї ї Ў ў
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8 ° ∙ · √ № ¤ ■ nbsp
};

using Table = std::array<unsigned char, 256>;

constexpr Table derive(const char16_t (&from)[128], const char16_t (&to)[128]) {
    Table t{};
    for (int b = 0; b < 128; ++b) t[b] = static_cast<unsigned char>(b);
    for (int b = 0; b < 128; ++b) {
        unsigned char out = '?';
        if (from[b] != 0)
            for (int c = 0; c < 128; ++c)
                if (to[c] == from[b]) {
                    out = static_cast<unsigned char>(0x80 + c);
                    break;
                }
        t[0x80 + b] = out;
    }
    return t;
}

constexpr Table kAnsiToOem = derive(text::kCp1251High, kCp866);
constexpr Table kOemToAnsi = derive(kCp866, text::kCp1251High);

constexpr bool cyrillicRoundTrips() {
    // А..я, then Ё ё Є є Ї ї Ў ў №.
    for (int b = 0xC0; b <= 0xFF; ++b)
        if (kOemToAnsi[kAnsiToOem[b]] != b || kAnsiToOem[b] == '?') return false;
    for (int b : {0xA8, 0xB8, 0xAA, 0xBA, 0xAF, 0xBF, 0xA1, 0xA2, 0xB9})
        if (kOemToAnsi[kAnsiToOem[b]] != b || kAnsiToOem[b] == '?') return false;
    return true;
}
static_assert(cyrillicRoundTrips());
static_assert(kAnsiToOem[0xC0] == 0x80 && kAnsiToOem[0xEF] == 0xAF && kAnsiToOem[0xF0] == 0xE0);
static_assert(kAnsiToOem[0xB9] == 0xFC && kAnsiToOem[0xB2] == '?');  // № ; І has no CP866 form

void convert(const Table &t, const char *src, char *dst) {
    for (;; ++src, ++dst) {
        const auto b = static_cast<unsigned char>(*src);
        *dst = static_cast<char>(t[b]);
        if (b == 0) return;
    }
}

}  // namespace

void ansiToOemTable(const char *src, char *dst) { convert(kAnsiToOem, src, dst); }
void oemToAnsiTable(const char *src, char *dst) { convert(kOemToAnsi, src, dst); }

#if !defined(_WIN32)
void ansiToOem(const char *src, char *dst) { ansiToOemTable(src, dst); }
void oemToAnsi(const char *src, char *dst) { oemToAnsiTable(src, dst); }
#endif

}  // namespace fp::platform
