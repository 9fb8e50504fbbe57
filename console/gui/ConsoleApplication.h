/* SPDX-License-Identifier: MIT */
// The application object. Its additions to QApplication: Qt's own texts in
// Russian, and the standard exception display: an exception that escapes an
// event handler is shown in an error box with its text, and the application
// goes on.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class ConsoleApplication : public QApplication {
    Q_OBJECT

public:
    ConsoleApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The error box: the text, the application's title, an OK button.
    static void ShowException(const QString &text);
    // The text of an exception in flight, for the box (call inside a catch).
    static QString CurrentExceptionText();

    // Replaces the error box (tests record the texts instead).
    static std::function<void(const QString &)> ExceptionHook;
};

// what() of the console's exceptions is UTF-8; anything that is not valid
// UTF-8 is read as Windows-1251, the core's code page.
QString ExceptionText(const char *what);
