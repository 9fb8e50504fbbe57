// SPDX-License-Identifier: MIT
// The user's regional format: GetDateFormatEx and GetTimeFormatEx.
#include "date_time_line.h"

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <windows.h>

#include "text_cp1251.h"

namespace fpcore {

namespace {

bool AtMidnight(const std::tm &tm) { return tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0; }

std::string FromWide(const wchar_t *text) {
    // The null buffer only asks for the size. With -1 the count includes the closing null, so an
    // empty text gives 1 and a failure 0; both return an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    // Drops the null the second call wrote: for "5.3" n is 4 and the string keeps 3 bytes.
    utf8.resize(static_cast<size_t>(n - 1));
    return utf8ToCp1251(utf8);
}

}  // namespace

std::string DateTimeLine(const std::tm &local) {
    SYSTEMTIME at{};
    // A std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    at.wYear = static_cast<WORD>(local.tm_year + 1900);
    at.wMonth = static_cast<WORD>(local.tm_mon + 1);
    at.wDay = static_cast<WORD>(local.tm_mday);
    at.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    at.wHour = static_cast<WORD>(local.tm_hour);
    at.wMinute = static_cast<WORD>(local.tm_min);
    at.wSecond = static_cast<WORD>(local.tm_sec);
    // Zeroed, so a format call that writes nothing leaves an empty text.
    wchar_t date[96] = {}, time[96] = {};
    GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &at, nullptr, date, 96, nullptr);
    if (AtMidnight(local)) return FromWide(date);
    GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &at, nullptr, time, 96);
    return FromWide(date) + " " + FromWide(time);
}

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    // The Windows localtime_s takes the destination first.
    localtime_s(&local, &t);
    return local;
}

std::string DateTimeLineNow() { return DateTimeLine(LocalTime(std::time(nullptr))); }

}  // namespace fpcore
