// SPDX-License-Identifier: MIT
#include "SaveDialog.h"

#include <QStringList>

#if defined(Q_OS_WIN)
const QString TSaveDialog::Filter = QStringLiteral("Все файлы (*.*)");
#else
const QString TSaveDialog::Filter = QStringLiteral("Все файлы (*)");
#endif

// The caller owns the dialog although <owner> is its Qt parent, so it must be released before
// <owner> is destroyed, or it is deleted twice.
std::unique_ptr<QFileDialog> TSaveDialog::Create(QWidget *owner) {
    auto dialog = std::make_unique<QFileDialog>(owner);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOptions(Options);
    dialog->setNameFilter(Filter);
    return dialog;
}

bool TSaveDialog::Execute(QWidget *owner) {
    QString chosen;
    if (ExecuteHook) {
        chosen = ExecuteHook();
    } else {
        const std::unique_ptr<QFileDialog> dialog = Create(owner);
        if (dialog->exec() == QDialog::Accepted) chosen = dialog->selectedFiles().value(0);
    }
    // Cancel, an empty hook result and an empty selection all end here, and FileName keeps its
    // earlier value.
    if (chosen.isEmpty()) return false;
    FileName = chosen;
    return true;
}
