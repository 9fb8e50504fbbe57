/* SPDX-License-Identifier: MIT */
// The clock texts the printer check asks its window for, in the desktop's
// conventions, for a given moment and locale. The log's date line is the
// console core's (date_time_line.h), the same as fprun's.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

namespace clocktext {

// "dd-mm-yy", as the printer takes it.
QString ClockDate(const QDate &date);
// Two-digit hours and minutes, 24-hour, with the locale's time separator.
QString ClockTime(const QTime &time, const QLocale &locale);
// What the locale writes between hours and minutes (":" when it says nothing).
QString TimeSeparator(const QLocale &locale);

}  // namespace clocktext
