/* SPDX-License-Identifier: MIT */
// ANSI (Windows-1251) <-> OEM (CP866) conversion, in place or between
// buffers, as the system's CharToOemA / OemToCharA. In the tables a character
// with no form in the target code page becomes '?' (the Windows converter may
// put a look-alike there instead, such as I for the Ukrainian letter).
#pragma once

namespace fp::platform {

// Both accept src == dst. dst must hold strlen(src) + 1 bytes.
void ansiToOem(const char *src, char *dst);
void oemToAnsi(const char *src, char *dst);

// The driver's own tables, whatever the system. ansiToOem/oemToAnsi are these
// on POSIX; on Windows they are the system's CharToOemA/OemToCharA when its
// ANSI and OEM code pages are 1251 and 866, and these tables otherwise, so
// that a Windows set up for another language still puts CP866 on the wire.
void ansiToOemTable(const char *src, char *dst);
void oemToAnsiTable(const char *src, char *dst);

}  // namespace fp::platform
