// SPDX-License-Identifier: MIT
// Connect and Disconnect: the lamp is the state, the caption, the page
// control, the lists and the stop flag follow it; failures to open and to
// close leave the window as it was.
#include <QProcess>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdlib>

#include "window_fixture.h"

namespace guitest {
namespace {

using Connection = WindowTest;

void ExpectConnected(const Controls &ui) {
    EXPECT_EQ(ui.Shape1->brushColor(), kLime);
    EXPECT_EQ(ui.Button2->text(), "Отключить");
    EXPECT_TRUE(ui.PageControl1->isEnabled());
    EXPECT_EQ(ui.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(ui.ComboBox2->currentText(), "1");
    EXPECT_FALSE(ui.ComboBox1->isEnabled());
    EXPECT_FALSE(ui.ComboBox3->isEnabled());
}

void ExpectNotConnected(const Controls &ui) {
    EXPECT_EQ(ui.Shape1->brushColor(), kRed);
    EXPECT_EQ(ui.Button2->text(), "Подключить");
    EXPECT_FALSE(ui.PageControl1->isEnabled());
    EXPECT_TRUE(ui.ComboBox1->isEnabled());
    EXPECT_TRUE(ui.ComboBox3->isEnabled());
}

struct PortAndSpeed {
    int portIndex;
    int speedIndex;
    int com;
    uint32_t baud;
};

class ConnectTo : public WindowTest, public ::testing::WithParamInterface<PortAndSpeed> {};

TEST_P(ConnectTo, OpensTheSelectedPortAtTheSelectedSpeed) {
    const PortAndSpeed p = GetParam();
    fpemu::InProcessPrinter &printer = Printer(p.com);
    form->SelectDefaults();
    ui->ComboBox1->setCurrentIndex(p.portIndex);
    ui->ComboBox3->setCurrentIndex(p.speedIndex);
    // Whatever the cycle box held, and a stop left over from before.
    ui->ComboBox2->setCurrentIndex(0);
    ui->ComboBox2->setEditText("7");
    form->State().StopRequested = true;

    ui->Button2->click();

    ExpectConnected(*ui);
    EXPECT_FALSE(form->State().StopRequested);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(printer.port.isOpen());
    EXPECT_EQ(printer.port.openCount(), 1);
    EXPECT_EQ(printer.port.line().baud, p.baud);
    // The printer answers on the line the window opened.
    form->State().ErrorCount = 0;
    GetStatus(nullptr, PrinterResults, 0, 0);
    EXPECT_EQ(form->State().ErrorCount, 0);
    EXPECT_TRUE(messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ports, ConnectTo,
                         ::testing::Values(PortAndSpeed{0, 1, 1, 19200}, PortAndSpeed{19, 0, 20, 9600},
                                           PortAndSpeed{4, 2, 5, 57600}, PortAndSpeed{2, 3, 3, 115200}));

TEST_F(Connection, PortThatDoesNotExistShowsTheMessageAndChangesNothing) {
    QTemporaryDir dir;
    qputenv("FPDRIVER_COM5", (dir.path() + "/no-such-device").toLocal8Bit());
    form->SelectDefaults();
    ui->ComboBox1->setCurrentIndex(4);
    ui->ComboBox2->setEditText("3");
    form->State().StopRequested = true;

    ui->Button2->click();

    EXPECT_EQ(messages, QStringList{"Невозможно подключить порт"});
    ExpectNotConnected(*ui);
    EXPECT_EQ(ui->ComboBox1->currentIndex(), 4);
    EXPECT_EQ(ui->ComboBox2->currentText(), "3");
    EXPECT_TRUE(form->State().StopRequested);
    qunsetenv("FPDRIVER_COM5");
}

TEST_F(Connection, WithoutSpeedSelectionTheClickDoesNothing) {
    fpemu::InProcessPrinter &printer = Printer(1);
    ui->ComboBox1->setCurrentIndex(0);  // a port but no speed: no activation yet
    ASSERT_EQ(ui->ComboBox3->currentIndex(), -1);

    ui->Button2->click();

    ExpectNotConnected(*ui);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(printer.port.openCount(), 0);
}

TEST_F(Connection, DisconnectClosesThePortAndAsksTheRunToStop) {
    fpemu::InProcessPrinter &printer = Printer(1);
    Connect();
    ASSERT_TRUE(form->IsConnected());

    ui->Button2->click();

    ExpectNotConnected(*ui);
    EXPECT_TRUE(form->State().StopRequested);
    EXPECT_FALSE(printer.port.isOpen());
    EXPECT_TRUE(messages.isEmpty());
    // And the port opens again.
    ui->Button2->click();
    EXPECT_TRUE(form->IsConnected());
    EXPECT_EQ(printer.port.openCount(), 2);
}

TEST_F(Connection, FailedCloseLeavesTheWindowConnectedAndSilent) {
    Printer(1);
    Connect();
    form->State().StopRequested = false;
    // The adapter vanished from under the open handle: every close fails.
    fp::platform::unregisterMemoryPort(1);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ui->Button2->click();
        ExpectConnected(*ui);
        EXPECT_FALSE(form->State().StopRequested);
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST_F(Connection, StopSwapsTheButtonsAndSetsTheFlag) {
    ui->Button3->setEnabled(false);
    ui->Button4->setEnabled(true);
    form->StopRun();
    EXPECT_TRUE(SelfEnabled(ui->Button3));
    EXPECT_FALSE(SelfEnabled(ui->Button4));
    EXPECT_TRUE(form->State().StopRequested);
}

// fpemu on a pseudo-terminal, reached through FPDRIVER_COM3: the termios
// path and the real clock.
// The port list's field takes a name typed in: COMn in any case, a device
// path, a network server; what does not open is refused as a listed port is.
struct TypedPort {
    const char *text;
    bool opens;
};

class TypedIntoThePortList : public WindowTest, public ::testing::WithParamInterface<TypedPort> {};

TEST_P(TypedIntoThePortList, OpensByTheNameOrSaysItCannot) {
    fpemu::InProcessPrinter &printer = Printer(5);
    form->SelectDefaults();
    ui->ComboBox1->setEditText(QString::fromUtf8(GetParam().text));

    ui->Button2->click();

    if (GetParam().opens) {
        ExpectConnected(*ui);
        EXPECT_TRUE(printer.port.isOpen());
        EXPECT_TRUE(messages.isEmpty());
    } else {
        ExpectNotConnected(*ui);
        EXPECT_FALSE(printer.port.isOpen());
        EXPECT_EQ(messages, QStringList{"Невозможно подключить порт"});
    }
}

INSTANTIATE_TEST_SUITE_P(Names, TypedIntoThePortList,
                         ::testing::Values(TypedPort{"COM5", true}, TypedPort{" com5 ", true},
                                           TypedPort{"", false}, TypedPort{"COM", false},
                                           TypedPort{"/no/such/device", false},
                                           TypedPort{"socket://", false}));

TEST_F(Connection, ConnectsToTheEmulatorOnAPseudoTerminal) {
#ifndef FPEMU_PATH
    GTEST_SKIP() << "fpemu is not built here";
#else
    fp::platform::clockUseVirtual(false);
    QProcess emulator;
    emulator.start(QStringLiteral(FPEMU_PATH), {});
    ASSERT_TRUE(emulator.waitForStarted(10000));
    QByteArray line;
    QElapsedTimer waited;
    waited.start();
    while (!line.contains('\n') && waited.elapsed() < 10000 && emulator.waitForReadyRead(10000))
        line += emulator.readAllStandardOutput();
    const QByteArray slave = line.trimmed();
    ASSERT_FALSE(slave.isEmpty()) << emulator.readAllStandardError().toStdString();
    qputenv("FPDRIVER_COM3", slave);

    form->SelectDefaults();
    ui->ComboBox1->setCurrentIndex(2);
    ui->Button2->click();

    EXPECT_TRUE(messages.isEmpty());
    ExpectConnected(*ui);
    form->State().ErrorCount = 0;
    GetStatus(nullptr, PrinterResults, 0, 0);
    EXPECT_EQ(form->State().ErrorCount, 0) << messages.join('|').toStdString();
    EXPECT_EQ(form->State().LastResult.ErrorWord & ErrTimeout, 0u);

    ui->Button2->click();
    ExpectNotConnected(*ui);

    // The same device typed into the list, with no variable to map it.
    qunsetenv("FPDRIVER_COM3");
    ui->ComboBox1->setEditText(QString::fromLocal8Bit(slave));
    ui->Button2->click();
    EXPECT_TRUE(messages.isEmpty());
    ExpectConnected(*ui);
    GetStatus(nullptr, PrinterResults, 0, 0);
    EXPECT_EQ(form->State().LastResult.ErrorWord & ErrTimeout, 0u);
    ui->Button2->click();

    emulator.terminate();
    emulator.waitForFinished(10000);
#endif
}

}  // namespace
}  // namespace guitest
