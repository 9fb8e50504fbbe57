// SPDX-License-Identifier: MIT
// What the window offers the printer check: the clock texts in the host's
// conventions, the pause, the stop check's event processing, ending the
// application, and whole runs through the window against the emulator.
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include "ClockText.h"
#include "text/cp1251.h"
#include "window_fixture.h"

using fp::operator""_cp1251;

namespace guitest {
namespace {

const QDate kDay(2006, 4, 18);

struct ClockCase {
    const char *locale;
    QTime time;
    const char *text;
};

class ClockTimeText : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTimeText, TwoDigitHoursAndMinutesWithTheLocalesSeparator) {
    const ClockCase c = GetParam();
    EXPECT_EQ(clocktext::ClockTime(c.time, QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(Locales, ClockTimeText,
                         ::testing::Values(ClockCase{"ru_RU", QTime(14, 5), "14:05"},
                                           ClockCase{"ru_RU", QTime(9, 7, 59), "09:07"},
                                           ClockCase{"en_US", QTime(21, 30), "21:30"},  // 24 h, whatever the locale
                                           ClockCase{"fi_FI", QTime(8, 5), "08.05"},
                                           ClockCase{"ru_RU", QTime(0, 0), "00:00"}));

TEST(ClockDateText, DayMonthTwoDigitYear) {
    EXPECT_EQ(clocktext::ClockDate(kDay), "18-04-06");
    EXPECT_EQ(clocktext::ClockDate(QDate(2010, 1, 2)), "02-01-10");
    EXPECT_EQ(clocktext::ClockDate(QDate(1999, 12, 31)), "31-12-99");
}

using WindowServices = WindowTest;

TEST_F(WindowServices, RunSettingsAreReadAsWindows1251Text) {
    ui->ComboBox2->setEditText("12");
    ui->Edit1->setText("ж");
    ui->CheckBox1->setChecked(true);
    EXPECT_EQ(form->CycleText(), "12");
    EXPECT_EQ(form->PauseText(), "ж"_cp1251);
    EXPECT_TRUE(form->NoFiscalChecked());
    form->SetStartEnabled(false);
    form->SetStopEnabled(true);
    EXPECT_FALSE(SelfEnabled(ui->Button3));
    EXPECT_TRUE(SelfEnabled(ui->Button4));
}

TEST_F(WindowServices, MessagesArriveInUnicode) {
    form->ShowMessage("Неверная величина задержки \n   между командами"_cp1251);
    EXPECT_EQ(messages, QStringList{"Неверная величина задержки \n   между командами"});
}

TEST_F(WindowServices, StopCheckRunsWhatIsWaiting) {
    bool ran = false;
    QTimer::singleShot(0, form.get(), [&ran] { ran = true; });
    QMetaObject::invokeMethod(form.get(), &TForm1::StopRun, Qt::QueuedConnection);
    form->ProcessMessages();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(form->State().StopRequested);
}

// The real pause (no hook): timers and painting go on while it waits.
TEST_F(WindowServices, PauseKeepsTheWindowAlive) {
    form->SleepHook = nullptr;
    bool ran = false;
    QTimer::singleShot(0, form.get(), [&ran] { ran = true; });
    form->Sleep(20);
    EXPECT_TRUE(ran);
    form->Sleep(0);
}

class Runs : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Printer(1);
        Connect();
        ASSERT_TRUE(form->IsConnected());
        ui->Edit1->setText("0");
        ui->CheckBox1->setChecked(true);
    }
    QString Log() const { return form->LogLines().join('\n'); }
};

TEST_F(Runs, OneCycleThroughTheWindow) {
    form->StartRun();
    const QStringList log = form->LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "Тест Vexano KL4470M");
    EXPECT_TRUE(log.contains("Номер прохода теста - 1"));
    EXPECT_TRUE(log.contains("Конец теста Vexano KL4470M"));
    EXPECT_TRUE(log.contains("Общее количество ошибок: 0")) << Log().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_TRUE(SelfEnabled(ui->Button3));
    EXPECT_FALSE(SelfEnabled(ui->Button4));
}

TEST_F(Runs, StopClickedDuringTheRunActsAtTheStopCheck) {
    // The click waits in the queue until the run lets the queue run.
    QMetaObject::invokeMethod(form.get(), &TForm1::StopRun, Qt::QueuedConnection);
    form->StartRun();
    EXPECT_EQ(form->LogLines().last(), "Тест остановлен");
    EXPECT_FALSE(Log().contains("Конец теста Vexano KL4470M"));
    EXPECT_FALSE(form->State().StopRequested);
    EXPECT_TRUE(SelfEnabled(ui->Button3));
    EXPECT_FALSE(SelfEnabled(ui->Button4));
}

TEST_F(Runs, DisconnectDuringTheRunStopsItWithTheButtonsAsTheyWere) {
    QMetaObject::invokeMethod(form.get(), &TForm1::ToggleConnection, Qt::QueuedConnection);
    form->StartRun();
    EXPECT_EQ(form->LogLines().last(), "Тест остановлен");
    EXPECT_FALSE(form->IsConnected());
    EXPECT_FALSE(printer->port.isOpen());
    EXPECT_FALSE(SelfEnabled(ui->Button3));
    EXPECT_TRUE(SelfEnabled(ui->Button4));
}

TEST_F(Runs, ClearDuringTheRunAndTheRunKeepsAppending) {
    QMetaObject::invokeMethod(form.get(), &TForm1::ClearLog, Qt::QueuedConnection);
    form->StartRun();
    const QStringList log = form->LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_NE(log.first(), "Тест Vexano KL4470M");  // the header went with the Clear
    EXPECT_EQ(log.last(), "******************************");
    EXPECT_TRUE(log.contains("Общее количество ошибок: 0"));
}

// A failed pre-check ends the application: the run returns, and the main
// loop that the click came from ends with it.
TEST_F(Runs, RunThatEndsTheApplicationReturnsAndTheLoopEnds) {
    printer->emulator.state().fiscalOpen = true;
    bool guard = false;
    QTimer::singleShot(0, form.get(), [this] { ui->Button3->click(); });
    QTimer safety;  // only so that a broken build fails instead of hanging
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&guard] {
        guard = true;
        QCoreApplication::exit(1);
    });
    safety.start(30000);
    const int code = QCoreApplication::exec();
    EXPECT_FALSE(guard);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(form->TerminateRequested());
    EXPECT_EQ(messages, QStringList{"Фатальная ошибка!"});
    EXPECT_TRUE(form->LogLines().isEmpty());
}

// A mouse click as the platform delivers it: queued, so that it runs only
// where the window takes its input events.
void PlatformClick(QWidget *button) {
    QWindow *window = button->window()->windowHandle();
    const QPointF local = button->mapTo(button->window(), button->rect().center());
    const QPointF global = button->mapToGlobal(button->rect().center());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window, local, global, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
            Qt::LeftButton, type);
}

// The timer step's minute with the real pause: Стоп or Закрыть clicked inside
// it is taken at once, and the run ends as after any stop, right after the
// step's first clock reading.
class TimerMinute : public Runs, public ::testing::WithParamInterface<bool> {};

TEST_P(TimerMinute, AClickInsideTheMinuteEndsTheRunAtOnce) {
    const bool close = GetParam();
    form->SleepHook = nullptr;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!form->LogLines().contains("Тест таймера")) return;
        press.stop();
        PlatformClick(close ? ui->Button1 : ui->Button4);
    });
    press.start(10);
    bool hung = false;
    QTimer guard;  // the minute not cut short: fail in 20 s, not 60
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { hung = true; });
    guard.start(20000);

    form->StartRun();

    EXPECT_FALSE(hung);
    const QStringList log = form->LogLines();
    const qsizetype title = log.lastIndexOf("Тест таймера");
    ASSERT_GE(title, 0) << Log().toStdString();
    EXPECT_EQ(log.mid(title + 1), (QStringList{log.value(title + 1), "Тест остановлен"})) << Log().toStdString();
    EXPECT_FALSE(Log().contains("Конец теста Vexano KL4470M"));
    EXPECT_EQ(form->EndRequested(), close);
    EXPECT_FALSE(form->State().StopRequested);
}

INSTANTIATE_TEST_SUITE_P(StopOrClose, TimerMinute, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Close" : "Stop");
                         });

}  // namespace
}  // namespace guitest
