/* SPDX-License-Identifier: MIT */
// The "..."_cp1251 literal: UTF-8 source text turned into Windows-1251
// bytes at compile time, through the shared code-page tables.
#pragma once

#include <array>
#include <cstddef>

#include "text/codepage.h"

namespace fp::text {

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
