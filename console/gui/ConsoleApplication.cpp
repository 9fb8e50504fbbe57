// SPDX-License-Identifier: MIT
#include "ConsoleApplication.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QStringDecoder>
#include <QTranslator>

#include <new>

#include "text_cp1251.h"

std::function<void(const QString &)> ConsoleApplication::ExceptionHook;

ConsoleApplication::ConsoleApplication(int &argc, char **argv) : QApplication(argc, argv) {
    // Qt's own texts (the save dialog, the message boxes' buttons) in
    // Russian like the rest of the window, whatever the user's locale.
    auto *qtTexts = new QTranslator(this);
    if (qtTexts->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
    else
        delete qtTexts;
}

bool ConsoleApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(CurrentExceptionText());
    }
    return false;
}

void ConsoleApplication::ShowException(const QString &text) {
    if (ExceptionHook) {
        ExceptionHook(text);
        return;
    }
    QString shown = text;
    // As the classic display does: the message ends with a full stop.
    if (!shown.isEmpty() && !shown.endsWith(u'.')) shown += u'.';
    QMessageBox::critical(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(),
                          shown, QMessageBox::Ok);
}

QString ConsoleApplication::CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception &e) {
        return ExceptionText(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}

QString ExceptionText(const char *what) {
    if (what == nullptr) return {};
    const QByteArray bytes(what);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromStdString(fpcore::cp1251ToUtf8(bytes.toStdString()));
}
