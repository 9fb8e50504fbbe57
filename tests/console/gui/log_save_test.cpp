// SPDX-License-Identifier: MIT
// The log: lines appended in Windows-1251 and shown in Unicode, Clear, and
// Save - the exact bytes, replacing without a question, and a failed save
// that leaves the old file whole and reaches the exception display.
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include "text/cp1251.h"
#include "file_size_limit.h"
#include "read_only_folder.h"
#include "window_fixture.h"

using fp::operator""_cp1251;

namespace guitest {
namespace {

using Log = WindowTest;

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll();
}

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_F(Log, LinesArriveInWindows1251AndShowInUnicode) {
    form->AppendLog("Тест Vexano KL4470M"_cp1251);
    form->AppendLog("Номер прохода теста - 1"_cp1251);
    form->AppendLog(" ");
    EXPECT_EQ(form->LogLines(), QStringList({"Тест Vexano KL4470M", "Номер прохода теста - 1", " "}));
    EXPECT_EQ(ui->RichEdit1->toPlainText(), "Тест Vexano KL4470M\nНомер прохода теста - 1\n ");
}

TEST_F(Log, AnEmptyFirstLineIsKept) {
    // An empty document already has one empty block: the first line must
    // take it, not vanish into it.
    form->AppendLog("");
    form->AppendLog("x");
    EXPECT_EQ(form->LogLines(), QStringList({"", "x"}));
    EXPECT_EQ(form->LogFileBytes(), QByteArray("\r\nx\r\n"));
}

TEST_F(Log, ScrollToEndReachesTheLastLine) {
    ui->PageControl1->setEnabled(true);
    form->SelectDefaults();
    for (int i = 0; i < 300; ++i) form->AppendLog(std::to_string(i));
    QScrollBar *bar = ui->RichEdit1->verticalScrollBar();
    bar->setValue(0);
    form->ScrollLogToEnd();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line is in view.
    QTextCursor last(ui->RichEdit1->document()->lastBlock());
    const QRect where = ui->RichEdit1->cursorRect(last);
    EXPECT_TRUE(ui->RichEdit1->viewport()->rect().contains(where)) << where.y();
}

TEST_F(Log, ClearEmptiesTheLogAndAppendingStartsAfresh) {
    AppendLog("один");
    AppendLog("два");
    form->ClearLog();
    EXPECT_TRUE(form->LogLines().isEmpty());
    EXPECT_TRUE(ui->RichEdit1->toPlainText().isEmpty());
    EXPECT_TRUE(form->LogFileBytes().isEmpty());
    AppendLog("три");
    EXPECT_EQ(form->LogLines(), QStringList{"три"});
}

class Save : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        form->SaveDialog1.ExecuteHook = [this] {
            ++dialogs;
            return chosen;
        };
    }
    QTemporaryDir dir;
    QString chosen;
    int dialogs = 0;
};

TEST_F(Save, WritesEachLineInWindows1251WithCrLfAndNoMark) {
    form->AppendLog("Тест Vexano KL4470M"_cp1251);
    form->AppendLog("Дата тестирования:"_cp1251);
    form->AppendLog("");
    form->AppendLog(" ");
    form->AppendLog("Общее количество ошибок: 0"_cp1251);
    chosen = dir.filePath("log.txt");

    form->SaveLog();

    const QByteArray expected = QByteArray("Тест Vexano KL4470M"_cp1251) + "\r\n" +
                                "Дата тестирования:"_cp1251 + "\r\n" + "\r\n" + " \r\n" +
                                "Общее количество ошибок: 0"_cp1251 + "\r\n";
    EXPECT_EQ(ReadFile(chosen), expected);
    EXPECT_EQ(dialogs, 1);
    // The log is unchanged.
    EXPECT_EQ(form->LogLines().size(), 5);
}

TEST_F(Save, ReplacesAnExistingFileWithoutAQuestion) {
    chosen = dir.filePath("log.txt");
    WriteFile(chosen, QByteArray(4096, 'z'));
    AppendLog("Тест остановлен");
    form->SaveLog();
    EXPECT_EQ(ReadFile(chosen), QByteArray("Тест остановлен"_cp1251) + "\r\n");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(TSaveDialog::Options, QFileDialog::DontConfirmOverwrite);
}

// The folder refuses new files (so no temporary file beside the log), the
// file itself is writable: Save still replaces it.
TEST_F(Save, ReplacesAFileInAFolderThatTakesNoNewFile) {
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    chosen = dir.filePath("log.txt");
    WriteFile(chosen, QByteArray(4096, 'z'));
    ASSERT_EQ(chmod(QFile::encodeName(chosen).constData(), 0666), 0);
    AppendLog("Тест остановлен");
    {
        const fptest::ReadOnlyFolder readOnly(QFile::encodeName(dir.path()).toStdString());
        ASSERT_TRUE(readOnly.ok());
        form->SaveLog();
    }
    EXPECT_EQ(ReadFile(chosen), QByteArray("Тест остановлен"_cp1251) + "\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"log.txt"});
}

// What the save dialog lists in a folder, through its one filter.
struct ListedCase {
    const char *name;
    bool listed;
};
void PrintTo(const ListedCase &c, std::ostream *os) { *os << c.name; }

class SaveDialogListing : public ::testing::TestWithParam<ListedCase> {
protected:
    static QStringList Listed(const QString &folder) {
        const std::unique_ptr<QFileDialog> dialog = TSaveDialog::Create(nullptr);
        dialog->setOption(QFileDialog::DontUseNativeDialog);  // the widgets to look into
        auto *model = dialog->findChild<QFileSystemModel *>();
        auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
        if (!model || !view) return {QStringLiteral("<no file view>")};
        dialog->setDirectory(folder);
        // The model fills in from a gatherer thread in batches; the sentinel
        // "other.txt" shows the folder's files have reached the view, and a
        // short settling time lets the rest of the same listing arrive.
        auto names = [view] {
            QStringList listed;
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
            return listed;
        };
        const QDeadlineTimer limit(10000);
        while (!names().contains(QStringLiteral("other.txt")) && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QDeadlineTimer settle(300);
        while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return names();
    }
};

TEST_P(SaveDialogListing, EveryFileUnderTheAllFilesFilter) {
    const ListedCase c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WriteFile(folder.filePath(c.name), "x");
    WriteFile(folder.filePath("other.txt"), "x");  // something is always listed
    const QStringList listed = Listed(folder.path());
    EXPECT_TRUE(listed.contains("other.txt")) << listed.join('|').toStdString();
    EXPECT_EQ(listed.contains(c.name), c.listed) << listed.join('|').toStdString();
    EXPECT_TRUE(TSaveDialog::Filter.startsWith("Все файлы ("));
}

INSTANTIATE_TEST_SUITE_P(Names, SaveDialogListing,
                         ::testing::Values(ListedCase{"log", true}, ListedCase{"log.txt", true},
                                           ListedCase{".hidden", false}),
                         [](const ::testing::TestParamInfo<ListedCase> &info) {
                             return std::to_string(info.index);
                         });

// Qt's own texts read Russian like the rest of the window.
TEST(QtTexts, SaveDialogAndMessageBoxButtonsAreRussian) {
    const std::unique_ptr<QFileDialog> dialog = TSaveDialog::Create(nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    QStringList texts;
    for (QAbstractButton *b : buttons->buttons()) texts << b->text().remove(u'&');
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Отмена", "Сохранить"}));

    QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(u'&'), "Отмена");
}

TEST_F(Save, EmptyLogGivesAnEmptyFile) {
    chosen = dir.filePath("empty.txt");
    form->SaveLog();
    ASSERT_TRUE(QFile::exists(chosen));
    EXPECT_EQ(ReadFile(chosen), QByteArray());
}

TEST_F(Save, CancelWritesNothing) {
    AppendLog("строка");
    chosen.clear();
    form->SaveLog();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// Every way the target cannot be written: the old file (or folder) stays as
// it was, and no temporary file is left behind.
TEST_F(Save, UnwritableTargetsThrowAndLeaveWhatWasThere) {
    for (int i = 0; i < 2000; ++i) AppendLog(QStringLiteral("строка журнала %1").arg(i));

    chosen = dir.filePath("folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    EXPECT_THROW(form->SaveLog(), std::runtime_error);
    EXPECT_TRUE(QFileInfo(chosen).isDir());

    chosen = dir.filePath("missing/log.txt");
    EXPECT_THROW(form->SaveLog(), std::runtime_error);

    // A disk that fills up in the middle of the write.
    chosen = dir.filePath("old.txt");
    WriteFile(chosen, "old content\r\n");
    bool threw = false;
    {
        const fptest::FileSizeLimit limit(100);
        try {
            form->SaveLog();
        } catch (const std::runtime_error &e) {
            threw = true;
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Ошибка записи в файл")) << e.what();
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadFile(chosen), QByteArray("old content\r\n"));

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList({"folder", "old.txt"}));
    EXPECT_EQ(form->LogLines().size(), 2000);
}

TEST_F(Save, FailureGoesToTheStandardExceptionDisplayAndTheWindowGoesOn) {
    AppendLog("строка");
    chosen = dir.path();  // a folder
    // Through the event loop, as a click comes: the application's display
    // catches what escapes the handler.
    QMetaObject::invokeMethod(form.get(), &TForm1::SaveLog, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(dir.path())) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].startsWith("Невозможно создать файл")) << errors[0].toStdString();
    EXPECT_TRUE(messages.isEmpty());

    // And the window still works.
    chosen = dir.filePath("log.txt");
    QMetaObject::invokeMethod(form.get(), &TForm1::SaveLog, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(ReadFile(chosen), QByteArray("строка"_cp1251) + "\r\n");
}

TEST(ExceptionText, Utf8AsItIsAndWindows1251Decoded) {
    EXPECT_EQ(ExceptionText("Ошибка записи"), "Ошибка записи");
    EXPECT_EQ(ExceptionText("Таймаут"_cp1251), "Таймаут");
    EXPECT_EQ(ExceptionText("plain"), "plain");
    EXPECT_EQ(ExceptionText(nullptr), "");
}

}  // namespace
}  // namespace guitest
