/* SPDX-License-Identifier: MIT */
// The clock texts the printer check asks its window for, in the desktop's
// conventions, for a given moment and locale.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

namespace clocktext {

// The short date, a blank and the long time without its time zone; the date
// alone at exactly midnight.
QString DateTimeLine(const QDateTime &moment, const QLocale &locale);
// "dd-mm-yy", as the printer takes it.
QString ClockDate(const QDate &date);
// Two-digit hours and minutes, 24-hour, with the locale's time separator.
QString ClockTime(const QTime &time, const QLocale &locale);
// What the locale writes between hours and minutes (":" when it says nothing).
QString TimeSeparator(const QLocale &locale);

}  // namespace clocktext
