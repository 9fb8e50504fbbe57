/* SPDX-License-Identifier: MIT */
// Windows-1251 in one place: the code page's table, a UTF-8 decoder, and
// the "..."_cp1251 literal that turns UTF-8 source text into Windows-1251
// bytes at compile time. Header only and constexpr, so the driver, the
// emulator and the console share it without linking anything.
#pragma once

#include <array>
#include <cstddef>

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

// The character of a Windows-1251 byte; 0 for the unassigned 98h.
constexpr char32_t cp1251ToCodePoint(unsigned char b) { return b < 0x80 ? b : kCp1251High[b - 0x80]; }

// The Windows-1251 byte of a code point; -1 when it has none.
constexpr int cp1251FromCodePoint(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    for (int i = 0; i < 128; ++i)
        if (kCp1251High[i] != 0 && kCp1251High[i] == c) return 0x80 + i;
    return -1;
}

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

// The table holds every Cyrillic letter, and each byte's character leads
// back to the byte.
constexpr bool cp1251RoundTrips() {
    for (int b = 0; b < 256; ++b) {
        const char32_t c = cp1251ToCodePoint(static_cast<unsigned char>(b));
        if (c != 0 && cp1251FromCodePoint(c) != b) return false;
    }
    for (char32_t c = 0x0410; c <= 0x044F; ++c)
        if (cp1251FromCodePoint(c) != static_cast<int>(c - 0x0410 + 0xC0)) return false;
    return true;
}
static_assert(cp1251RoundTrips());

namespace detail {

template <std::size_t N>
struct Utf8Literal {
    char bytes[N]{};
    constexpr Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
    }
};

template <std::size_t N>
constexpr std::array<char, N> toCp1251(const Utf8Literal<N> &s) {
    std::array<char, N> out{};
    std::size_t o = 0;
    for (std::size_t i = 0; i + 1 < N && s.bytes[i] != 0;) {
        const Utf8Char u = decodeUtf8(s.bytes + i, N - 1 - i);
        const int b = u.valid ? cp1251FromCodePoint(u.codePoint) : -1;
        if (b < 0) throw "character has no Windows-1251 form";
        out[o++] = static_cast<char>(b);
        i += u.length;
    }
    return out;
}

template <Utf8Literal S>
inline constexpr auto kCp1251 = toCp1251(S);

}  // namespace detail

}  // namespace fp::text

namespace fp {

// "Тест"_cp1251 points to the static Windows-1251 bytes of the literal,
// converted at compile time; a character without a Windows-1251 form does
// not compile.
template <text::detail::Utf8Literal S>
constexpr const char *operator""_cp1251() {
    return text::detail::kCp1251<S>.data();
}

}  // namespace fp
