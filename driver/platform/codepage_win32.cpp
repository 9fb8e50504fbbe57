// SPDX-License-Identifier: MIT
// ANSI <-> OEM on Windows. On a Windows whose code pages are the printer's
// (ANSI 1251, OEM 866) the system converts, as every other program there
// does. Anywhere else the system's OEM page is not the printer's - a
// technician's laptop set up for English would send CP437 - so the driver's
// own Windows-1251 <-> CP866 tables convert instead.
#include <windows.h>

#include "platform/codepage.h"

namespace fp::platform {

namespace {

// Asked on every call: cheap, and the answer cannot go stale.
bool systemPagesArePrinters() { return GetACP() == 1251 && GetOEMCP() == 866; }

}  // namespace

void ansiToOem(const char *src, char *dst) {
    // Both accept the same buffer as source and destination.
    if (systemPagesArePrinters())
        CharToOemA(src, dst);
    else
        ansiToOemTable(src, dst);
}

void oemToAnsi(const char *src, char *dst) {
    if (systemPagesArePrinters())
        OemToCharA(src, dst);
    else
        oemToAnsiTable(src, dst);
}

}  // namespace fp::platform
