// SPDX-License-Identifier: MIT
#include "port_name.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "detect.h"
#include "ports/com_name.h"

namespace fprun {

// The result is a key to compare, not a name to open or show, as it may be lower-cased or resolved
// to another path.
std::string PortIdentity(const std::string &name) {
    std::string device = name;
    if (const int n = fp::ports::comOptionNumber(name)) device = ComDevice(n);
    std::string lower = device;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("socket://", 0) == 0 || lower.rfind("rfc2217://", 0) == 0) return lower;
#if defined(_WIN32)
    return lower;  // device names on Windows know no case
#else
    // With an error_code a failed lookup does not throw, and the name in its own case becomes the
    // key. The weakly form also takes a path whose last parts do not exist.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(device, ec);
    return ec ? device : real.string();
#endif
}

std::string WellFormedUtf8(const std::string &text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        // Lead bytes 0x80-0xC1 and 0xF5-0xFF leave len at 0 and so fail. For D0 9F, cp starts as
        // 0x10 and becomes 0x10 << 6 | 0x1F = 0x41F.
        if (c < 0x80) len = 1, cp = c;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // XML 1.0 takes no control characters but TAB, LF and CR.
        if (ok && cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') ok = false;
        if (!ok) {
            out += kReplacement;
            // One byte is skipped, not len, so that the next is tried as a lead byte: E2 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

}  // namespace fprun
