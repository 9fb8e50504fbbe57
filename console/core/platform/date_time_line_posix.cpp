// SPDX-License-Identifier: MIT
// The C library's locale: strftime's %x and %X.
#include "date_time_line.h"

#include <langinfo.h>

#include <algorithm>
#include <cstring>

#include "text_cp1251.h"

namespace fpcore {

namespace {

bool AtMidnight(const std::tm &tm) { return tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0; }

// In the locale's code set; converted when it is UTF-8 (month names, say).
std::string Format(const char *pattern, const std::tm &tm) {
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    std::string text(buf, n);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    const char *codeset = nl_langinfo(CODESET);
    if (!ascii && codeset && std::strcmp(codeset, "UTF-8") == 0) text = utf8ToCp1251(text);
    return text;
}

}  // namespace

std::string DateTimeLine(const std::tm &local) { return Format(AtMidnight(local) ? "%x" : "%x %X", local); }

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string DateTimeLineNow() { return DateTimeLine(LocalTime(std::time(nullptr))); }

}  // namespace fpcore
