// Connect and Disconnect: the lamp is the state, the caption, the page
// control, the lists and the stop flag follow it; failures to open and to
// close leave the window as it was.
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include "window_fixture.h"

namespace guitest {
namespace {

using Connection = WindowTest;

// The cycle box is checked by index and by text because it is editable: typed text can differ from
// the item its index points at, so neither check stands in for the other.
void ExpectConnected(const TForm1 &form) {
    EXPECT_EQ(form.Shape1->brushColor(), kLime);
    EXPECT_EQ(form.Button2->text(), "Отключить");
    EXPECT_TRUE(form.PageControl1->isEnabled());
    EXPECT_EQ(form.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox2->currentText(), "1");
    EXPECT_FALSE(form.ComboBox1->isEnabled());
    EXPECT_FALSE(form.ComboBox3->isEnabled());
}

// The cycle box is left out on purpose: after a failed opening it still holds what the user typed,
// so the tests that care check it themselves.
void ExpectNotConnected(const TForm1 &form) {
    EXPECT_EQ(form.Shape1->brushColor(), kRed);
    EXPECT_EQ(form.Button2->text(), "Подключить");
    EXPECT_FALSE(form.PageControl1->isEnabled());
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_TRUE(form.ComboBox3->isEnabled());
}

// The indexes count from 0 in the window's lists, while com is the port number, so com is
// portIndex + 1. The row {19, 0, 20, 9600} picks the last port item, COM20, and the first speed
// item, 9600.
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
    // Activation selects COM1 and 19200 itself, so it has to run before the case's own selections
    // or it would overwrite them.
    form->FormActivate();
    form->ComboBox1->setCurrentIndex(p.portIndex);
    form->ComboBox3->setCurrentIndex(p.speedIndex);
    // Whatever the cycle box held, and a stop left over from before.
    form->ComboBox2->setCurrentIndex(0);
    // setEditText changes the text but leaves the index at 0, so only the text check in
    // ExpectConnected can notice a 7 that survived the click.
    form->ComboBox2->setEditText("7");
    form->StopRequested = true;

    form->Button2->click();

    ExpectConnected(*form);
    EXPECT_FALSE(form->StopRequested);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(printer.port.isOpen());
    EXPECT_EQ(printer.port.openCount(), 1);
    EXPECT_EQ(printer.port.line().baud, p.baud);
    // The printer answers on the line the window opened.
    form->ErrorCount = 0;
    // The counter was zeroed just before, so an error counted here belongs to this exchange and
    // not to the opening.
    GetStatus(nullptr, PrinterResults, 0, 0);
    EXPECT_EQ(form->ErrorCount, 0);
    EXPECT_TRUE(messages.isEmpty());
}

// The rows use each of the four speeds once and both ends of the port list, COM1 and COM20.
INSTANTIATE_TEST_SUITE_P(Ports, ConnectTo,
                         ::testing::Values(PortAndSpeed{0, 1, 1, 19200}, PortAndSpeed{19, 0, 20, 9600},
                                           PortAndSpeed{4, 2, 5, 57600}, PortAndSpeed{2, 3, 3, 115200}));

TEST_F(Connection, PortThatDoesNotExistShowsTheMessageAndChangesNothing) {
    QTemporaryDir dir;
    // The folder exists but the file in it does not, so the opening fails on any machine. Index 4
    // below is COM5, the port this variable redirects.
    qputenv("FPDRIVER_COM5", (dir.path() + "/no-such-device").toLocal8Bit());
    form->FormActivate();
    form->ComboBox1->setCurrentIndex(4);
    form->ComboBox2->setEditText("3");
    // A successful connection clears this flag, so it is set beforehand to show that a failed one
    // leaves it alone.
    form->StopRequested = true;

    form->Button2->click();

    EXPECT_EQ(messages, QStringList{"Невозможно подключить порт"});
    ExpectNotConnected(*form);
    EXPECT_EQ(form->ComboBox1->currentIndex(), 4);
    EXPECT_EQ(form->ComboBox2->currentText(), "3");
    EXPECT_TRUE(form->StopRequested);
    // The environment belongs to the whole process and outlives the window, so the variable must
    // not stay behind for later tests.
    qunsetenv("FPDRIVER_COM5");
}

TEST_F(Connection, WithoutSpeedSelectionTheClickDoesNothing) {
    fpemu::InProcessPrinter &printer = Printer(1);
    form->ComboBox1->setCurrentIndex(0);  // a port but no speed: no activation yet
    ASSERT_EQ(form->ComboBox3->currentIndex(), -1);

    form->Button2->click();

    ExpectNotConnected(*form);
    EXPECT_TRUE(messages.isEmpty());
    // A count of 0 shows that the port was not even tried, which a closed port alone would not
    // prove.
    EXPECT_EQ(printer.port.openCount(), 0);
}

TEST_F(Connection, DisconnectClosesThePortAndAsksTheRunToStop) {
    fpemu::InProcessPrinter &printer = Printer(1);
    Connect();
    ASSERT_TRUE(form->IsConnected());

    form->Button2->click();

    ExpectNotConnected(*form);
    EXPECT_TRUE(form->StopRequested);
    EXPECT_FALSE(printer.port.isOpen());
    EXPECT_TRUE(messages.isEmpty());
    // And the port opens again.
    form->Button2->click();
    EXPECT_TRUE(form->IsConnected());
    // The count runs on across closings: one opening from Connect() and one from the last click.
    EXPECT_EQ(printer.port.openCount(), 2);
}

TEST_F(Connection, FailedCloseLeavesTheWindowConnectedAndSilent) {
    Printer(1);
    Connect();
    form->StopRequested = false;
    // The adapter vanished from under the open handle: every close fails.
    fp::platform::unregisterMemoryPort(1);

    // The second pass shows that after a failed close the button still means disconnect, and does
    // not try to open the port again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        form->Button2->click();
        ExpectConnected(*form);
        EXPECT_FALSE(form->StopRequested);
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST_F(Connection, StopSwapsTheButtonsAndSetsTheFlag) {
    form->Button3->setEnabled(false);
    form->Button4->setEnabled(true);
    // The handler is called directly because Qt ignores a click on a button whose page is
    // disabled, as it is while not connected.
    form->Button4Click();
    EXPECT_TRUE(SelfEnabled(form->Button3));
    EXPECT_FALSE(SelfEnabled(form->Button4));
    EXPECT_TRUE(form->StopRequested);
}

// fpemu on a pseudo-terminal, reached through FPDRIVER_COM3: the termios
// path and the real clock.
TEST_F(Connection, ConnectsToTheEmulatorOnAPseudoTerminal) {
#ifndef FPEMU_PATH
    GTEST_SKIP() << "fpemu is not built here";
#else
    // The emulator is a separate process running in real time, so virtual pauses would not give it
    // time to answer.
    fp::platform::clockUseVirtual(false);
    QProcess emulator;
    emulator.start(QStringLiteral(FPEMU_PATH), {});
    ASSERT_TRUE(emulator.waitForStarted(10000));
    // Output may arrive in pieces, so it is gathered until a newline. The loop also ends when
    // nothing arrives for ten seconds or the process exits.
    QByteArray line;
    while (!line.contains('\n') && emulator.waitForReadyRead(10000)) line += emulator.readAllStandardOutput();
    const QByteArray slave = line.trimmed();
    ASSERT_FALSE(slave.isEmpty()) << emulator.readAllStandardError().toStdString();
    qputenv("FPDRIVER_COM3", slave);

    form->FormActivate();
    form->ComboBox1->setCurrentIndex(2);
    form->Button2->click();

    EXPECT_TRUE(messages.isEmpty());
    ExpectConnected(*form);
    form->ErrorCount = 0;
    GetStatus(nullptr, PrinterResults, 0, 0);
    EXPECT_EQ(form->ErrorCount, 0) << messages.join('|').toStdString();
    EXPECT_EQ(form->LastResult.ErrorWord & ErrTimeout, 0u);

    // Disconnecting comes before the emulator is stopped, so the port closes while its terminal
    // still exists.
    form->Button2->click();
    ExpectNotConnected(*form);

    qunsetenv("FPDRIVER_COM3");
    emulator.terminate();
    emulator.waitForFinished(10000);
#endif
}

}  // namespace
}  // namespace guitest
