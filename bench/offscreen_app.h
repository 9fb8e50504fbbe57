/* SPDX-License-Identifier: MIT */
// One Qt application on the offscreen platform for a benchmark program, made
// before its first window and kept to the end of the process.
#pragma once

#include <QApplication>
#include <QLatin1String>
#include <QString>
#include <QtGlobal>

namespace fpbench {

namespace detail {
inline QtMessageHandler standardHandler = nullptr;
// The offscreen platform cannot raise windows; say nothing about it.
inline void QuietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String("does not support raise()"))) return;
    if (standardHandler) standardHandler(type, context, message);
}
}  // namespace detail

inline void EnsureApplication(const char *programName) {
    if (QApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    detail::standardHandler = qInstallMessageHandler(detail::QuietHandler);
    static int argc = 1;
    static char *argv[] = {const_cast<char *>(programName), nullptr};
    new QApplication(argc, argv);
}

}  // namespace fpbench
