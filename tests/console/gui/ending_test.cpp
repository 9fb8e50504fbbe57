// SPDX-License-Identifier: MIT
// Ending the application with Закрыть: while idle at once; during a run the
// window stays up (painted, with its Stop button) until the run is over,
// whatever message boxes the run shows meanwhile; then the main loop returns
// and the port is closed. The message boxes here are real ones, closed by a
// timer, so that their event loops run inside the run as a user's would.
#include <QMessageBox>
#include <QTimer>

#include "ending_cases.h"
#include "window_fixture.h"

namespace guitest {
namespace {

using fptest::EndingCase;
using fptest::RunKind;

class Ending : public WindowTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Printer(1);
        Connect();
        ASSERT_TRUE(form->IsConnected());
        ui->Edit1->setText("0");
        ui->CheckBox1->setChecked(true);
        form->MessageHook = nullptr;  // real boxes
        form->SleepHook = [this](uint32_t ms) {
            visibleThroughout = visibleThroughout && form->isVisible();
            stopUsable = stopUsable && ui->Button4->isEnabled();
            ++pauses;
            fp::platform::clockSleepMs(ms);
        };
    }

    // Closes each box once it is up, noting its text and that the window
    // was still there behind it.
    void CloseBoxesAsTheyComeUp() {
        QObject::connect(&boxCloser, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            boxTexts << box->text();
            visibleThroughout = visibleThroughout && form->isVisible();
            box->accept();
        });
        boxCloser.start(5);
    }

    QTimer boxCloser;
    QStringList boxTexts;
    bool visibleThroughout = true;
    bool stopUsable = true;
    int pauses = 0;
};

TEST_P(Ending, TheWindowStaysUntilTheRunIsOverThenTheLoopReturnsAndThePortCloses) {
    const EndingCase c = GetParam();
    if (c.run == RunKind::RefusedCommand)
        printer->emulator.addFault({fpemu::FaultKind::Nak, 62, 1, 0});  // the cycle's date reading
    if (c.run == RunKind::PreCheckFails) printer->emulator.state().fiscalOpen = true;
    CloseBoxesAsTheyComeUp();

    // Закрыть is clicked first; with a run it is taken at the run's first
    // look at the queue (a stop check, or the first message box).
    QTimer::singleShot(0, form.get(), [this, c] {
        QMetaObject::invokeMethod(ui->Button1, &QPushButton::click, Qt::QueuedConnection);
        if (c.run != RunKind::None) ui->Button3->click();
    });
    bool hung = false;
    QTimer guard;  // a broken build fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&hung] {
        hung = true;
        QCoreApplication::exit(1);
    });
    guard.start(30000);

    const int code = QCoreApplication::exec();

    ASSERT_FALSE(hung) << "the main loop did not return";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(form->EndRequested());
    EXPECT_FALSE(printer->port.isOpen());
    EXPECT_FALSE(form->IsConnected());
    EXPECT_TRUE(visibleThroughout);
    EXPECT_TRUE(stopUsable);
    EXPECT_EQ(boxTexts.size(), c.boxes) << boxTexts.join('|').toStdString();
    if (c.run == RunKind::Clean || c.run == RunKind::RefusedCommand) {
        EXPECT_GE(pauses, 10);  // the run went through its steps
    }
    const QStringList log = form->LogLines();
    if (c.lastLogLine == nullptr) {
        EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    } else {
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.contains("Конец теста Vexano KL4470M"));
        EXPECT_EQ(log.last(), QString::fromUtf8(c.lastLogLine));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CloseClicked, Ending,
    ::testing::ValuesIn(fptest::kEndingCases),
    [](const ::testing::TestParamInfo<EndingCase> &info) { return std::string(info.param.name); });

// The window manager's close (Alt+F4) during a run is the same request: the
// window is not hidden while the run goes on.
TEST_F(WindowTest, WindowManagersCloseDuringARunWaitsForTheRun) {
    Printer(1);
    Connect();
    ui->Edit1->setText("0");
    ui->CheckBox1->setChecked(true);
    bool visibleThroughout = true;
    form->SleepHook = [this, &visibleThroughout](uint32_t ms) {
        visibleThroughout = visibleThroughout && form->isVisible();
        fp::platform::clockSleepMs(ms);
    };
    QTimer::singleShot(0, form.get(), [this] {
        QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
        ui->Button3->click();
    });
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&hung] {
        hung = true;
        QCoreApplication::exit(1);
    });
    guard.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_FALSE(hung);
    EXPECT_TRUE(visibleThroughout);
    EXPECT_TRUE(form->LogLines().contains("Конец теста Vexano KL4470M"));
    EXPECT_FALSE(printer->port.isOpen());
}

}  // namespace
}  // namespace guitest
