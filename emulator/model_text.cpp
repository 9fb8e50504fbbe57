// SPDX-License-Identifier: MIT
#include "model_text.h"

#include <cstdarg>
#include <cstdio>

namespace fpemu {

// Converts between the printer's text fields and integers without floating point: quantities are
// held in thousandths and amounts in cents. The parsers write their result only after the whole
// text has passed, so a refused text leaves the caller's value alone. Limits on the number of
// digits keep the sums from overflowing. Amounts are written back through format(), which works in
// a fixed buffer.
std::string format(const char *fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    // vsnprintf returns the length the full text would have had, so a longer text is taken as the
    // 127 characters that fit.
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

bool parseInt(const std::string &s, long *value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    std::string digits = s.substr(i);
    // Nine digits at most, so the value fits even a 32-bit long.
    if (!allDigits(digits) || digits.size() > 9) return false;
    long v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    *value = negative ? -v : v;
    return true;
}

bool parseHex(const std::string &s, long *value) {
    if (s.empty() || s.size() > 7) return false;
    long v = 0;
    for (char c : s) {
        int d;
        if (isDigit(c)) d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + d;
    }
    *value = v;
    return true;
}

bool parseQuantity(const std::string &s, int64_t *milli) {
    size_t dot = s.find('.');
    std::string whole = s.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    if (!allDigits(whole) || whole.size() > 6 || frac.size() > 3) return false;
    // "5." passes as 5000, while ".5" was refused above for its empty whole part.
    if (!frac.empty() && !allDigits(frac)) return false;
    int64_t v = 0;
    for (char c : whole) v = v * 10 + (c - '0');
    // Missing decimals count as zeros: "1.5" runs through 1, 15, 150 to 1500.
    for (size_t i = 0; i < 3; ++i) v = v * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    *milli = v;
    return true;
}

bool parseAmount(const std::string &text, int64_t *cents) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    size_t dot = text.find('.', i);
    std::string whole = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // Refuses "", "-" and ".", but lets ".5" and "5." through.
    if (whole.empty() && frac.empty()) return false;
    if ((!whole.empty() && !allDigits(whole)) || (!frac.empty() && !allDigits(frac))) return false;
    if (whole.size() > 10 || frac.size() > 6) return false;
    int64_t v = 0;
    for (char c : whole) v = v * 10 + (c - '0');
    int64_t f = 0;
    for (size_t k = 0; k < 3; ++k) f = f * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    // Decimals after the third are ignored: "1.005" gives 100 + 10 / 10 = 101, "1.00499" gives
    // 100. The sign is applied afterwards, so "-1.005" gives -101.
    v = v * 100 + (f + 5) / 10;  // thousandths, rounded half up
    *cents = negative ? -v : v;
    return true;
}

std::string formatAmount(int64_t cents) {
    // The sign is printed apart from the magnitude, or -5 would lose it: -5 / 100 is 0, yet the
    // text must be "-0.05".
    uint64_t m = cents < 0 ? static_cast<uint64_t>(-cents) : static_cast<uint64_t>(cents);
    return format("%s%llu.%02llu", cents < 0 ? "-" : "", static_cast<unsigned long long>(m / 100),
                  static_cast<unsigned long long>(m % 100));
}

std::string joinAmounts(std::initializer_list<int64_t> cents) {
    std::string out;
    for (int64_t c : cents) {
        if (!out.empty()) out += ',';
        out += formatAmount(c);
    }
    return out;
}

std::vector<std::string> split(const std::string &s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(separator, start);
        // Empty fields are kept: "a,,b" gives three parts and an empty text gives one empty part.
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string trimBlanks(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string cut(const std::string &s, size_t width) { return s.size() > width ? s.substr(0, width) : s; }

}  // namespace fpemu
