/* SPDX-License-Identifier: MIT */
// What the Windows tests share: the environment that tests/windows/wine/wine-test.sh
// sets up, and what the emulator on the far side of COM1 received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

using Bytes = std::vector<uint8_t>;

// Under Wine rather than on Windows (ntdll exports wine_get_version).
bool UnderWine();

// The COM port number behind which fpemu answers (FPWINE_COM), 0 when no
// emulator was put there.
int EmulatorCom();

// Every byte fpemu has read from the line so far, in order, from its
// --verbose log (FPWINE_EMU_LOG, a Windows path).
Bytes EmulatorReceived();

// "01 24 21 ..." -> bytes.
Bytes Hex(const char *text);

std::string HexText(const Bytes &bytes);

}  // namespace wintest
