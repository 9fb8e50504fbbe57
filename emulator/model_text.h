/* SPDX-License-Identifier: MIT */
// The texts the printer reads and writes: numbers, amounts, fields. Plain
// functions over std::string, shared by the command handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fpemu {

// printf into a string of at most 127 characters.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

bool isDigit(char c);
bool allDigits(const std::string &s);  // false for an empty text

// A whole decimal number with an optional sign, at most 9 digits.
bool parseInt(const std::string &s, long *value);
// At most 7 hexadecimal digits, either case.
bool parseHex(const std::string &s, long *value);
// Quantities: digits with up to three decimals, as thousandths.
bool parseQuantity(const std::string &s, int64_t *milli);

// Amounts: [+-]digits[.digits], rounded to cents; false for anything else.
bool parseAmount(const std::string &text, int64_t *cents);
std::string formatAmount(int64_t cents);
// The amounts, comma-separated.
std::string joinAmounts(std::initializer_list<int64_t> cents);

std::vector<std::string> split(const std::string &s, char separator);
std::string trimBlanks(const std::string &s);
std::string cut(const std::string &s, size_t width);

}  // namespace fpemu
