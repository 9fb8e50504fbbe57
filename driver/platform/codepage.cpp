// SPDX-License-Identifier: MIT
// Windows-1251 <-> CP866 through the shared byte-to-byte tables, which are
// derived from both pages' code points (text/codepage.h).
#include "platform/codepage.h"

#include "text/codepage.h"

namespace fp::platform {

namespace {

void convert(const text::ByteTable &t, const char *src, char *dst) {
    for (;; ++src, ++dst) {
        const auto b = static_cast<unsigned char>(*src);
        *dst = static_cast<char>(t[b]);
        if (b == 0) return;
    }
}

}  // namespace

void ansiToOemTable(const char *src, char *dst) { convert(text::kCp1251ToCp866, src, dst); }
void oemToAnsiTable(const char *src, char *dst) { convert(text::kCp866ToCp1251, src, dst); }

#if !defined(_WIN32)
void ansiToOem(const char *src, char *dst) { ansiToOemTable(src, dst); }
void oemToAnsi(const char *src, char *dst) { oemToAnsiTable(src, dst); }
#endif

}  // namespace fp::platform
