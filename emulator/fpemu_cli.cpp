// SPDX-License-Identifier: MIT
#include "fpemu_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fpemu {

// Turns the text of a fault rule into a FaultRule, and writes the line's bytes and the requests to
// standard error. The parser cuts the text at colons, finds the kind by the model's own name for
// it, then holds each number to its range; a failure gives nullopt, with the reason in *error if
// the caller passed one. Nothing here keeps state between calls.
std::optional<FaultRule> parseFaultRule(const std::string &text, std::string *error) {
    auto fail = [&](const std::string &why) -> std::optional<FaultRule> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::vector<std::string> parts;
    size_t start = 0;
    // A part is pushed before the end is tested, so even an empty text gives one part and parts[0]
    // below is valid. error-bits:48::0x20 gives four parts, the third empty.
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 4) return fail("too many fields in '" + text + "'");
    FaultRule rule{FaultKind::Nak};
    bool known = false;
    // The walk ends at Flood, so a kind placed after it in the enum would not be found by name.
    for (int k = 0; k <= static_cast<int>(FaultKind::Flood); ++k)
        if (parts[0] == faultKindName(static_cast<FaultKind>(k))) {
            rule.kind = static_cast<FaultKind>(k);
            known = true;
        }
    if (!known) return fail("unknown fault kind '" + parts[0] + "'");
    auto number = [](const std::string &s, unsigned long max, unsigned long *v) {
        if (s.empty()) return false;
        char *end = nullptr;
        errno = 0;
        unsigned long x = std::strtoul(s.c_str(), &end, 0);
        if (errno || *end || s[0] == '-' || s[0] == '+' || x > max) return false;
        *v = x;
        return true;
    };
    unsigned long v;
    if (parts.size() > 1 && parts[1] != "*" && !parts[1].empty()) {
        if (!number(parts[1], 255, &v)) return fail("bad command code '" + parts[1] + "'");
        rule.cmd = static_cast<int>(v);
    }
    if (parts.size() > 2 && !parts[2].empty()) {
        if (!number(parts[2], 1000000000, &v)) return fail("bad occurrence '" + parts[2] + "'");
        rule.occurrence = static_cast<int>(v);
    }
    if (parts.size() > 3 && !parts[3].empty()) {
        const uint32_t limit = faultParamLimit(rule.kind);
        // The bound also keeps the cast to uint32_t below lossless where unsigned long has 64
        // bits.
        if (!number(parts[3], limit ? limit : 0xFFFFFFFFul, &v))
            return fail("bad parameter '" + parts[3] + "' for " + parts[0] +
                        (limit ? " (at most " + std::to_string(limit) + ")" : ""));
        rule.param = static_cast<uint32_t>(v);
    }
    return rule;
}

void printLineBytes(const char *direction, const uint8_t *data, size_t size) {
    std::string line;
    char hex[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        line += hex;
    }
    std::fprintf(stderr, "fpemu %s %s\n", direction, line.c_str());
}

void serveOnLine(Emulator &emulator, bool verbose) {
    emulator.setKeepHistory(false);
    if (verbose)
        emulator.setRequestObserver([](const Request &q) {
            std::fprintf(stderr, "fpemu request %d \"%s\"%s\n", q.cmd, q.data.c_str(),
                         q.applied ? "" : " (not carried out)");
        });
}

}  // namespace fpemu
