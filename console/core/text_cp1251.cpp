// SPDX-License-Identifier: MIT
#include "text_cp1251.h"

#include "text/cp1251.h"

namespace fpcore {
namespace {

// Writes at most three bytes, enough up to U+FFFF, which covers Windows-1251. U+0410 gives D0 90,
// and U+20AC gives E2 82 AC.
void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string cp1251ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char b : text) {
        const char32_t c = fp::text::cp1251ToCodePoint(b);
        // Code point 0 marks an unassigned byte, except for byte 0 itself, which is kept as a real
        // NUL.
        appendUtf8(out, c != 0 || b == 0 ? c : 0xFFFD);
    }
    return out;
}

std::string utf8ToCp1251(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const fp::text::Utf8Char u = fp::text::decodeUtf8(text.data() + i, text.size() - i);
        // Malformed input and characters without a Windows-1251 form share -1, so both become '?'.
        const int b = u.valid ? fp::text::cp1251FromCodePoint(u.codePoint) : -1;
        out += b < 0 ? '?' : static_cast<char>(b);
        // Advances by the decoded length, which must be at least 1 even for invalid input, or the
        // loop would not end.
        i += u.length;
    }
    return out;
}

}  // namespace fpcore
