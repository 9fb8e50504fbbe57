// Windows-1251 texts written readably in UTF-8 source: "Тест"_cp1251 is a
// pointer to the static Windows-1251 bytes of the literal, converted at
// compile time. A character without a Windows-1251 form does not compile.
#pragma once

#include <array>
#include <cstddef>

namespace fp {

namespace detail {

template <std::size_t N>
struct Utf8Literal {
    char bytes[N]{};
    constexpr Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
    }
};

constexpr unsigned char cp1251FromCodePoint(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<unsigned char>(c - 0x0410 + 0xC0);
    switch (c) {
        case 0x0401: return 0xA8;  // Ё
        case 0x0451: return 0xB8;  // ё
        case 0x0404: return 0xAA;  // Є
        case 0x0454: return 0xBA;  // є
        case 0x0406: return 0xB2;  // І
        case 0x0456: return 0xB3;  // і
        case 0x0407: return 0xAF;  // Ї
        case 0x0457: return 0xBF;  // ї
        case 0x040E: return 0xA1;  // Ў
        case 0x045E: return 0xA2;  // ў
        case 0x0490: return 0xA5;  // Ґ
        case 0x0491: return 0xB4;  // ґ
        case 0x2116: return 0xB9;  // №
        case 0x00AB: return 0xAB;  // «
        case 0x00BB: return 0xBB;  // »
        case 0x00A0: return 0xA0;
        case 0x2013: return 0x96;
        case 0x2014: return 0x97;
        default: throw "character has no Windows-1251 form";
    }
}

template <std::size_t N>
constexpr std::array<char, N> toCp1251(const Utf8Literal<N> &s) {
    std::array<char, N> out{};
    std::size_t o = 0;
    for (std::size_t i = 0; i + 1 < N && s.bytes[i] != 0;) {
        const auto b = static_cast<unsigned char>(s.bytes[i]);
        char32_t c;
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s.bytes[i + 1]) & 0x3Fu);
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s.bytes[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(s.bytes[i + 2]) & 0x3Fu);
            i += 3;
        } else {
            throw "character has no Windows-1251 form";
        }
        out[o++] = static_cast<char>(cp1251FromCodePoint(c));
    }
    return out;
}

template <Utf8Literal S>
inline constexpr auto kCp1251 = toCp1251(S);

}  // namespace detail

template <detail::Utf8Literal S>
constexpr const char *operator""_cp1251() {
    return detail::kCp1251<S>.data();
}

}  // namespace fp
