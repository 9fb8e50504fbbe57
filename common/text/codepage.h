/* SPDX-License-Identifier: MIT */
// The two code pages of this system in one place: Windows-1251 (the
// driver's callers, the console's log) and CP866 (the printer's texts).
// Each page's upper half is listed by code point; the byte-to-byte tables
// between the two and the UTF-8 conversions are derived from those lists.
// Header only and constexpr, so the driver, the emulator and the console
// share it without linking anything.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace fp::text {

// Unicode code points of the Windows-1251 bytes 80h..FFh; 0 marks the one
// byte (98h) with no character.
inline constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0 А..
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0 а..
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Unicode code points of the CP866 bytes 80h..FFh; every byte has one.
inline constexpr char16_t kCp866High[128] = {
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

namespace detail {

constexpr char32_t toCodePoint(const char16_t (&high)[128], unsigned char b) { return b < 0x80 ? b : high[b - 0x80]; }

constexpr int fromCodePoint(const char16_t (&high)[128], char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    for (int i = 0; i < 128; ++i)
        if (high[i] != 0 && high[i] == c) return 0x80 + i;
    return -1;
}

}  // namespace detail

// The character of a Windows-1251 byte; 0 for the unassigned 98h.
constexpr char32_t cp1251ToCodePoint(unsigned char b) { return detail::toCodePoint(kCp1251High, b); }
// The Windows-1251 byte of a code point; -1 when it has none.
constexpr int cp1251FromCodePoint(char32_t c) { return detail::fromCodePoint(kCp1251High, c); }
// The character of a CP866 byte.
constexpr char32_t cp866ToCodePoint(unsigned char b) { return detail::toCodePoint(kCp866High, b); }
// The CP866 byte of a code point; -1 when it has none.
constexpr int cp866FromCodePoint(char32_t c) { return detail::fromCodePoint(kCp866High, c); }

// Byte to byte between the pages; a character the target page lacks becomes '?'.
using ByteTable = std::array<unsigned char, 256>;

namespace detail {

constexpr ByteTable derive(const char16_t (&from)[128], const char16_t (&to)[128]) {
    ByteTable t{};
    for (int b = 0; b < 128; ++b) t[b] = static_cast<unsigned char>(b);
    for (int b = 0; b < 128; ++b) {
        const int out = from[b] != 0 ? fromCodePoint(to, from[b]) : -1;
        t[0x80 + b] = static_cast<unsigned char>(out < 0 ? '?' : out);
    }
    return t;
}

}  // namespace detail

inline constexpr ByteTable kCp1251ToCp866 = detail::derive(kCp1251High, kCp866High);
inline constexpr ByteTable kCp866ToCp1251 = detail::derive(kCp866High, kCp1251High);

// One UTF-8 sequence read from the front of a text.
struct Utf8Char {
    char32_t codePoint;  // meaningful only when valid
    std::size_t length;  // bytes consumed: the sequence, or 1 for a bad lead byte
    bool valid;
};

// Decodes the sequence at s[0..size). A bad lead byte or a broken
// continuation consumes one byte; a sequence cut off by the end of the text
// consumes the rest.
constexpr Utf8Char decodeUtf8(const char *s, std::size_t size) {
    const auto b = static_cast<unsigned char>(s[0]);
    char32_t c;
    std::size_t len;
    if (b < 0x80) return {b, 1, true};
    if ((b & 0xE0) == 0xC0) {
        c = b & 0x1Fu;
        len = 2;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0Fu;
        len = 3;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07u;
        len = 4;
    } else {
        return {0, 1, false};
    }
    if (len > size) return {0, size, false};
    for (std::size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[k]);
        if ((cont & 0xC0) != 0x80) return {0, 1, false};
        c = (c << 6) | (cont & 0x3Fu);
    }
    return {c, len, true};
}

// Writes the UTF-8 form of c to out (room for 4 bytes) and returns its length.
constexpr std::size_t encodeUtf8(char32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

inline void appendUtf8(std::string &out, char32_t c) {
    char bytes[4] = {};
    out.append(bytes, encodeUtf8(c, bytes));
}

// Windows-1251 to UTF-8; the unassigned byte becomes U+FFFD.
inline std::string cp1251ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const unsigned char b : text) {
        const char32_t c = cp1251ToCodePoint(b);
        appendUtf8(out, c != 0 || b == 0 ? c : 0xFFFD);
    }
    return out;
}

// UTF-8 to Windows-1251; characters without a Windows-1251 form and broken
// sequences become '?'.
inline std::string utf8ToCp1251(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char u = decodeUtf8(text.data() + i, text.size() - i);
        const int b = u.valid ? cp1251FromCodePoint(u.codePoint) : -1;
        out += b < 0 ? '?' : static_cast<char>(b);
        i += u.length;
    }
    return out;
}

// CP866 to UTF-8; every byte has a character.
inline std::string cp866ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char b : text) appendUtf8(out, cp866ToCodePoint(b));
    return out;
}

// Both tables hold every Cyrillic letter, and each byte's character leads
// back to the byte.
constexpr bool tablesRoundTrip() {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const char32_t c = cp1251ToCodePoint(byte);
        if (c != 0 && cp1251FromCodePoint(c) != b) return false;
        if (cp866FromCodePoint(cp866ToCodePoint(byte)) != b) return false;
    }
    for (char32_t c = 0x0410; c <= 0x044F; ++c)
        if (cp1251FromCodePoint(c) != static_cast<int>(c - 0x0410 + 0xC0) || cp866FromCodePoint(c) < 0x80) return false;
    return true;
}
static_assert(tablesRoundTrip());

// Between the pages: every Cyrillic letter and Ё ё Є є Ї ї Ў ў № make the
// round trip; І has no CP866 form.
constexpr bool lettersCrossPages() {
    for (int b = 0xC0; b <= 0xFF; ++b)
        if (kCp866ToCp1251[kCp1251ToCp866[b]] != b || kCp1251ToCp866[b] == '?') return false;
    for (int b : {0xA8, 0xB8, 0xAA, 0xBA, 0xAF, 0xBF, 0xA1, 0xA2, 0xB9})
        if (kCp866ToCp1251[kCp1251ToCp866[b]] != b || kCp1251ToCp866[b] == '?') return false;
    return kCp1251ToCp866[0xC0] == 0x80 && kCp1251ToCp866[0xF0] == 0xE0 && kCp1251ToCp866[0xB2] == '?';
}
static_assert(lettersCrossPages());

}  // namespace fp::text
