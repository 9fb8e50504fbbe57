/* SPDX-License-Identifier: MIT */
// fpemu's own side of the model: fault rules as its command line writes
// them, and the lines --verbose tells on standard error. The model knows
// nothing of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "emulator.h"

namespace fpemu {

// Fault rules as written on fpemu's command line:
// KIND[:CMD[:OCCURRENCE[:PARAM]]], KIND one of nak, silence, bad-checksum,
// early-etx, busy, split, late, error-bits, garbage, port-gone; CMD a code or
// * for any; OCCURRENCE 0 for every time; PARAM decimal or 0x-hex.
std::optional<FaultRule> parseFaultRule(const std::string &text, std::string *error = nullptr);

// For --verbose: one line on standard error, "fpemu <direction> 01 2B ...".
void printLineBytes(const char *direction, const uint8_t *data, size_t size);

// Sets <emulator> up to serve a host over a real line for as long as it
// runs: no request history (only the last request, for resends), and with
// <verbose> each request told on standard error as it comes.
void serveOnLine(Emulator &emulator, bool verbose);

}  // namespace fpemu
