// SPDX-License-Identifier: MIT
#include "ClockText.h"

namespace clocktext {

namespace {

// A date/time format without its time-zone fields ('t' outside quotes) and
// the blanks in front of them: the long time of a desktop's settings is
// hours, minutes and seconds.
QString WithoutZone(const QString &format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0')); }

}  // namespace

QString DateTimeLine(const QDateTime &moment, const QLocale &locale) {
    QString line = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0)) return line;  // exactly midnight: the date alone
    return line + u' ' + locale.toString(moment.time(), WithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

QString ClockDate(const QDate &date) { return date.toString(QStringLiteral("dd-MM-yy")); }

QString TimeSeparator(const QLocale &locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format.at(i) != u'h' && format.at(i) != u'H') ++i;
    while (i < format.size() && (format.at(i) == u'h' || format.at(i) == u'H')) ++i;
    QString separator;
    for (; i < format.size() && !format.at(i).isLetter(); ++i)
        if (format.at(i) != u'\'') separator += format.at(i);
    return separator.isEmpty() ? QStringLiteral(":") : separator;
}

QString ClockTime(const QTime &time, const QLocale &locale) {
    return TwoDigits(time.hour()) + TimeSeparator(locale) + TwoDigits(time.minute());
}

}  // namespace clocktext
