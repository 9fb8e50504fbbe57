// SPDX-License-Identifier: MIT
#include "model_calendar.h"

#include <ctime>

#include "model_text.h"

namespace fpemu {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back: plain
// arithmetic, the same on every system.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    // Negative years need the shift by 399, since C++ division rounds towards zero and the era
    // must round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here. For 1 May the month is 2, giving (306 + 2) / 5 = 61, the 31 + 30 days
    // of March and April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
    // which therefore gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing. The last day of an era, 146096, becomes 146096 -
    // 100 + 4 - 1 = 145999 and so year 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula above: day 306 gives 1532 / 153 = 10, which is January, day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

int64_t toSeconds(int64_t year, unsigned month, unsigned day, int hour, int minute, int second) {
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

int64_t hostCalendarSeconds(int64_t epochMs) {
    time_t t = static_cast<time_t>(epochMs / 1000);
    struct tm local {};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return toSeconds(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min, local.tm_sec);
}

std::string formatClock(int64_t seconds) {
    // Rounds down, so that the rest stays within 0 to 86399: -1 second is day -1 with rest 86399,
    // printed as 31-12-69 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, &year, &month, &day);
    return format("%02u-%02u-%02d %02d:%02d:%02d", day, month, static_cast<int>(((year % 100) + 100) % 100),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
}

bool parseClock(const std::string &text, int64_t *calendarSeconds) {
    auto two = [&](size_t at, int *v) {
        if (at + 2 > text.size() || !isDigit(text[at]) || !isDigit(text[at + 1])) return false;
        *v = (text[at] - '0') * 10 + (text[at + 1] - '0');
        return true;
    };
    int day, month, year, hour, minute, second = 0;
    // The shortest accepted text, with a one-digit hour and no seconds, has 13 characters.
    if (text.size() < 13 || !two(0, &day) || text[2] != '-' || !two(3, &month) || text[5] != '-' ||
        !two(6, &year) || text[8] != ' ')
        return false;
    size_t at = 9;
    // A digit followed directly by a colon is a one-digit hour; otherwise two digits are required.
    if (at < text.size() && isDigit(text[at]) && at + 1 < text.size() && text[at + 1] == ':') {
        hour = text[at] - '0';
        at += 1;
    } else if (two(at, &hour)) {
        at += 2;
    } else {
        return false;
    }
    if (at >= text.size() || text[at] != ':' || !two(at + 1, &minute)) return false;
    at += 3;
    if (at < text.size()) {
        // The text must end right after the seconds, so trailing characters are refused.
        if (text[at] != ':' || !two(at + 1, &second) || at + 3 != text.size()) return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int fullYear = 2000 + year;
    bool leap = fullYear % 4 == 0;  // 2000-2099
    // The month is tested first because it indexes kDays.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    *calendarSeconds =
        toSeconds(fullYear, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second);
    return true;
}

bool parseShortDate(const std::string &text, int64_t *seconds) {
    std::string t = trimBlanks(text);
    if (t.size() != 6 || !allDigits(t)) return false;
    std::string probe = t.substr(0, 2) + "-" + t.substr(2, 2) + "-" + t.substr(4, 2) + " 00:00";
    return parseClock(probe, seconds);
}

}  // namespace fpemu
