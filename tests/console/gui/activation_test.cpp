// SPDX-License-Identifier: MIT
// The activation handler: it runs when the window becomes the application's
// active window - first, and after one of the application's own boxes - and
// not when the user comes back from another program.
#include <QMessageBox>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include "window_fixture.h"

namespace guitest {
namespace {

class Activation : public WindowTest {
protected:
    void Activate() {
        form->activateWindow();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->isActiveWindow());
    }

    // What the platform reports when another program takes the focus: no
    // window of this application is focused any more.
    static void AnotherProgramTakesTheFocus() {
        QWindowSystemInterface::handleWindowActivated(nullptr, Qt::ActiveWindowFocusReason);
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
    }

    void PickPortAndSpeed(int portIndex, int speedIndex) {
        ui->ComboBox1->setCurrentIndex(portIndex);
        ui->ComboBox3->setCurrentIndex(speedIndex);
        ui->PageControl1->setCurrentWidget(ui->TabSheet6);
    }

    // A real message box of the window, closed by a timer once it is up.
    void ShowAndCloseABox() {
        form->MessageHook = nullptr;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) box->accept();
        });
        closer.start(5);
        form->ShowMessage("Таймаут");
        closer.stop();
        // The window manager hands the focus back to the window.
        Activate();
    }

    struct Choice {
        QString port, speed;
    };
    Choice Shown() const { return {ui->ComboBox1->currentText(), ui->ComboBox3->currentText()}; }
};

TEST_F(Activation, ComingBackFromAnotherProgramKeepsPortSpeedAndPage) {
    Activate();
    PickPortAndSpeed(4, 2);

    AnotherProgramTakesTheFocus();
    ASSERT_FALSE(form->isActiveWindow());
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationInactive);
    Activate();

    EXPECT_EQ(ui->ComboBox1->currentText(), "COM5");
    EXPECT_EQ(ui->ComboBox3->currentText(), "57600 бод");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet6);

    // And Connect opens what is shown.
    fpemu::InProcessPrinter &com5 = Printer(5);
    ui->Button2->click();
    EXPECT_TRUE(form->IsConnected());
    EXPECT_TRUE(com5.port.isOpen());
}

// Closing one of the application's boxes makes the window the application's
// active window again: the three selections are made again - except that
// the disabled lists of a connected window keep the port and speed open.
TEST_F(Activation, AfterAMessageBoxTheSelectionsAreMadeAgain) {
    Activate();
    PickPortAndSpeed(4, 2);
    ShowAndCloseABox();
    EXPECT_EQ(ui->ComboBox1->currentText(), "COM1");
    EXPECT_EQ(ui->ComboBox3->currentText(), "19200 бод");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);

    fpemu::InProcessPrinter &com5 = Printer(5);
    PickPortAndSpeed(4, 0);
    ui->Button2->click();
    ASSERT_TRUE(com5.port.isOpen());
    ui->PageControl1->setCurrentWidget(ui->TabSheet6);
    ShowAndCloseABox();
    EXPECT_EQ(ui->ComboBox1->currentText(), "COM5");
    EXPECT_EQ(ui->ComboBox3->currentText(), "9600 бод");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);
}

// A name typed into the port list survives the boxes, the refused Connect's
// own among them; the speed and the page are selected again as ever.
class TypedNameAcrossActivations : public Activation, public ::testing::WithParamInterface<const char *> {};

TEST_P(TypedNameAcrossActivations, StaysInThePortField) {
    Activate();
    const QString typed = QString::fromUtf8(GetParam());
    ui->ComboBox1->setEditText(typed);
    ui->ComboBox3->setCurrentIndex(2);
    ui->PageControl1->setCurrentWidget(ui->TabSheet6);

    form->MessageHook = nullptr;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) box->accept();
    });
    closer.start(5);
    ui->Button2->click();  // nothing behind the name: refused with a box
    closer.stop();
    Activate();

    EXPECT_FALSE(form->IsConnected());
    EXPECT_EQ(ui->ComboBox1->currentText(), typed);
    EXPECT_EQ(ui->ComboBox3->currentText(), "19200 бод");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);

    ShowAndCloseABox();
    EXPECT_EQ(ui->ComboBox1->currentText(), typed);
}

INSTANTIATE_TEST_SUITE_P(Names, TypedNameAcrossActivations,
                         ::testing::Values("/no/such/device", "socket://127.0.0.1:1", "rfc2217://127.0.0.1:1",
                                           "COM21"));

// Picked from the list, then a box: back to COM1, the field showing it.
TEST_F(Activation, APickedPortIsSelectedAgainNotKept) {
    Activate();
    ui->ComboBox1->setEditText(QStringLiteral("/dev/ttyUSB0"));
    ui->ComboBox1->setCurrentIndex(6);  // the list chosen after typing
    ShowAndCloseABox();
    EXPECT_EQ(ui->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(ui->ComboBox1->currentText(), "COM1");
}

// A box that comes up while another program has the focus still takes the
// window's place in the application: coming back after it closed is an
// activation.
TEST_F(Activation, ABoxShownWhileAnotherProgramHasTheFocusCounts) {
    Activate();
    PickPortAndSpeed(4, 2);
    AnotherProgramTakesTheFocus();
    form->MessageHook = nullptr;
    QTimer::singleShot(0, [] {
        // The box is up; the user is still in the other program.
        AnotherProgramTakesTheFocus();
        if (QWidget *box = QApplication::activeModalWidget()) QTimer::singleShot(0, box, &QWidget::close);
    });
    form->ShowMessage("Таймаут");
    Activate();
    EXPECT_EQ(ui->ComboBox1->currentText(), "COM1");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);
}

}  // namespace
}  // namespace guitest
