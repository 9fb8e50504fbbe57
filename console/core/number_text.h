/* SPDX-License-Identifier: MIT */
// The run settings arrive as typed text (the cycle box and the pause field).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fpcore {

// A whole decimal number with an optional sign (+ or -) that fits a signed
// 32-bit integer: "12", "+3", "-1", "007". Blanks and tabs around it are
// ignored, as a technician does not see them in the field. Everything else is
// refused: an empty text, letters, fractions ("2.5"), exponents, hexadecimal
// ("$10", "0x10"), a sign without digits or separated from them ("- 5"),
// digit grouping, and numbers outside -2147483648..2147483647.
std::optional<int32_t> ParseWholeNumber(std::string_view text);

}  // namespace fpcore
