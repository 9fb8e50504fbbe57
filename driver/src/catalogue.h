/* SPDX-License-Identifier: MIT */
// Internals of the command catalogue, shared with the tests and benchmarks.
#pragma once

#include <cstddef>

namespace fp {

// Writes <amount> into <out> as fixed point with exactly two decimals and a
// point, whatever locale the host program has set - the text printf's "%.2f"
// gives in the "C" locale, "-0.00" for a negative zero included. Returns the
// length, or -1 (nothing usable in <out>) when the amount is not finite or
// its text would not fit <size> - 1 characters.
int formatAmount(double amount, char *out, std::size_t size);

// Adds the caller's optional trailing field to the text in CmdDataBuf: an
// empty tail adds nothing, a tail after a composed text follows a comma, a
// tail after an empty text stands alone. Returns false, and CmdDataBuf keeps
// its text, when the result would not fit the buffer.
bool AppendCmdField(const char *tail);

}  // namespace fp
