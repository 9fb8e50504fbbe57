// SPDX-License-Identifier: MIT
// The exchange monitor page: a run's exchange as the trace has it, marked,
// following the newest line unless scrolled back, cleared and saved.
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>

#include "window_fixture.h"

namespace guitest {
namespace {

// Each test starts connected to an in-process printer on COM1 with two faults armed, so a single
// run yields ordinary exchange lines as well as error lines.
class Monitor : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        view = Controls::Find<QPlainTextEdit>(*form, "MonitorView");
        hold = Controls::Find<QLabel>(*form, "MonitorHold");
        // The optional printer is empty until this call, so it must come before the faults are
        // added through it and before Connect opens the port.
        Printer(1);
        // The cycle's date reading answered with NAK once, the display test
        // refused once.
        printer->emulator.addFault({fpemu::FaultKind::Nak, 62, 1, 0});
        printer->emulator.addFault({fpemu::FaultKind::ErrorBits, 62, 3, ErrNotAllowed});
        Connect();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // an open connection.
        ASSERT_TRUE(form->IsConnected());
        ui->Edit1->setText("0");
        ui->CheckBox1->setChecked(true);
    }

    // Filters the stored lines rather than the view, keeping their order; a kind that never
    // occurred gives an empty list.
    QStringList Texts(fpcore::MonitorLineKind kind) const {
        QStringList texts;
        for (const fpcore::MonitorLine &line : form->MonitorLines().Lines())
            if (line.kind == kind) texts << QString::fromStdString(line.text);
        return texts;
    }

    QPlainTextEdit *view = nullptr;
    QLabel *hold = nullptr;
};

TEST_F(Monitor, ShowsTheRunsExchangeMarkedAndSavesItAsTheTraceFileHasIt) {
    form->StartRun();
    form->DrainMonitor();
    const fpcore::MonitorLog &lines = form->MonitorLines();
    // Fatal because front() below needs a line, and because an empty document still counts one
    // block, so the block count matches only a log that has lines.
    ASSERT_GT(lines.Lines().size(), 100u);
    EXPECT_EQ(view->document()->blockCount(), static_cast<int>(lines.Lines().size()));
    EXPECT_NE(QString::fromStdString(lines.Lines().front().text).indexOf(QStringLiteral(" open COM1 19200")), -1);
    EXPECT_FALSE(Texts(fpcore::MonitorLineKind::Request).isEmpty());
    EXPECT_FALSE(Texts(fpcore::MonitorLineKind::Reply).isEmpty());
    EXPECT_TRUE(Texts(fpcore::MonitorLineKind::LinkError).join('\n').contains(QStringLiteral(" nak on 15")));
    EXPECT_TRUE(Texts(fpcore::MonitorLineKind::Refused).join('\n').contains(QStringLiteral("ErrNotAllowed")));
    // Each line shown as the local time to the millisecond, then the trace's text.
    const QString first = view->document()->firstBlock().text();
    // Matches a prefix such as "14:05:09.123" followed by two spaces; the check after it compares
    // the rest with the stored text, which carries no such prefix.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  ")).match(first).hasMatch())
        << first.toStdString();
    EXPECT_TRUE(first.endsWith(QString::fromStdString(lines.Lines().front().text)));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("обмен.txt"));
    // The hook stands in for the file dialog and holds its own copy of the path.
    form->MonitorSaveHook = [path] { return path; };
    form->SaveMonitor();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Opened without the Text flag, so the comparison covers the exact line endings.
    const QByteArray bytes = saved.readAll();
    EXPECT_EQ(bytes, form->MonitorFileBytes());
    EXPECT_TRUE(bytes.endsWith('\n'));
    // The monitor is saved as UTF-8, unlike the log, whose file is Windows-1251.
    EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("\"Запрос диагностической информации\""))) << bytes.left(2000).toStdString();
}

// The trace file FPDRIVER_TRACE names still gets every line while the
// window takes the trace: the same bytes as the monitor saves.
TEST(MonitorTraceFile, TheEnvironmentsTraceFileGetsWhatTheMonitorShows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trace.txt"));
    // Set before the driver state is reset and the window is built, so both already find it.
    qputenv("FPDRIVER_TRACE", QFile::encodeName(path));
    fp::resetDriverState();
    fpemu::InProcessPrinter printer(1);
    {
        // The inner block destroys the window before the printer declared outside it.
        TForm1 form;
        form.SelectDefaults();
        form.ToggleConnection();
        ASSERT_TRUE(form.IsConnected());
        GetStatus(nullptr, PrinterResultsy, 0, 0);
        form.ToggleConnection();
        // Drained after disconnecting, so that what closing the port traced is compared too.
        form.DrainMonitor();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Read while the window still exists: the lines must reach the file without waiting for
        // its destruction.
        EXPECT_EQ(file.readAll(), form.MonitorFileBytes());
        EXPECT_GE(form.MonitorLines().Lines().size(), 4u);
    }
    // The environment belongs to the whole process and would carry over into later tests.
    qunsetenv("FPDRIVER_TRACE");
}

TEST_F(Monitor, FollowsTheNewestLineUnlessScrolledBackThenSaysSo) {
    ui->PageControl1->setCurrentIndex(2);
    form->StartRun();
    form->DrainMonitor();
    QScrollBar *bar = view->verticalScrollBar();
    // With no scroll range, top and bottom would both be 0 and the checks below could not tell
    // following from holding.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(form->MonitorFollows());
    EXPECT_TRUE(hold->text().isEmpty());

    bar->setValue(0);
    // No events are processed in between, so the state and the label must be current as soon as
    // setValue returns.
    EXPECT_FALSE(form->MonitorFollows());
    EXPECT_FALSE(hold->text().isEmpty());
    GetStatus(nullptr, PrinterResultsy, 0, 0);
    form->DrainMonitor();
    EXPECT_EQ(bar->value(), 0);  // held still

    bar->setValue(bar->maximum());
    EXPECT_TRUE(form->MonitorFollows());
    EXPECT_TRUE(hold->text().isEmpty());
    GetStatus(nullptr, PrinterResultsy, 0, 0);
    form->DrainMonitor();
    // The maximum is read again because the new lines may have extended the range.
    EXPECT_EQ(bar->value(), bar->maximum());

    // click() runs the handler before returning; stored lines, view and saved bytes must then all
    // be empty.
    Controls::Find<QPushButton>(*form, "MonitorClear")->click();
    EXPECT_TRUE(form->MonitorLines().Lines().empty());
    EXPECT_TRUE(view->document()->isEmpty());
    EXPECT_TRUE(form->MonitorFileBytes().isEmpty());
}

}  // namespace
}  // namespace guitest
