#include "SaveDialog.h"

const QString TSaveDialog::Filter = QStringLiteral("Все файлы (*.*)");

bool TSaveDialog::Execute(QWidget *owner) {
    const QString chosen = ExecuteHook
        ? ExecuteHook()
        : QFileDialog::getSaveFileName(owner, QString(), QString(), Filter, nullptr, Options);
    if (chosen.isEmpty()) return false;
    FileName = chosen;
    return true;
}
