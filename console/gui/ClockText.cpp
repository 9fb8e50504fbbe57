// SPDX-License-Identifier: MIT
#include "ClockText.h"

namespace clocktext {

namespace {

// Builds the printer check's clock texts from fixed patterns; the locale supplies just the
// separator, so five past nine is "09:05" under "H:mm".
QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0')); }

}  // namespace

QString ClockDate(const QDate &date) { return date.toString(QStringLiteral("dd-MM-yy")); }

QString TimeSeparator(const QLocale &locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format.at(i) != u'h' && format.at(i) != u'H') ++i;
    while (i < format.size() && (format.at(i) == u'h' || format.at(i) == u'H')) ++i;
    QString separator;
    // Collects what follows the hour letters up to the next letter, dropping quotes: "HH.mm" gives
    // ".", while "HH'h'mm" stops at the quoted h and falls back to ":".
    for (; i < format.size() && !format.at(i).isLetter(); ++i)
        if (format.at(i) != u'\'') separator += format.at(i);
    return separator.isEmpty() ? QStringLiteral(":") : separator;
}

QString ClockTime(const QTime &time, const QLocale &locale) {
    return TwoDigits(time.hour()) + TimeSeparator(locale) + TwoDigits(time.minute());
}

}  // namespace clocktext
