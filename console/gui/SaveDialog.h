/* SPDX-License-Identifier: MIT */
// The log's save-file dialog: one "all files" filter, no default suffix, no
// preset name or folder, and no question before replacing a file.
#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

class TSaveDialog {
public:
    // "Все файлы": every file. On Windows the pattern is *.*; elsewhere *.*
    // would list only names with a dot, so the pattern is *.
    static const QString Filter;
    static constexpr QFileDialog::Options Options = QFileDialog::DontConfirmOverwrite;

    // Runs the dialog over <owner>: true with FileName set when a file was
    // chosen, false when the user cancelled.
    bool Execute(QWidget *owner);

    // The dialog that Execute runs, set up but not shown.
    static std::unique_ptr<QFileDialog> Create(QWidget *owner);

    QString FileName;

    // Replaces the dialog (tests): returns what the user would choose, an
    // empty text for Cancel.
    std::function<QString()> ExecuteHook;
};
