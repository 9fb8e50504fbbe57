// ANSI (Windows-1251) <-> OEM (CP866) conversion, in place or between
// buffers, as the system's CharToOemA / OemToCharA. A character with no form
// in the target code page becomes '?'.
#pragma once

namespace fp::platform {

// Both accept src == dst. dst must hold strlen(src) + 1 bytes.
void ansiToOem(const char *src, char *dst);
void oemToAnsi(const char *src, char *dst);

}  // namespace fp::platform
