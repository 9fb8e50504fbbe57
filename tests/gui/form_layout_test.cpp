// SPDX-License-Identifier: MIT
// The window as it comes up: captions, items, initial states, the designed
// geometry scaled to the screen, the keyboard order, and the activation.
#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>

#include "window_fixture.h"

namespace guitest {
namespace {

using FormLayout = WindowTest;

QStringList Items(const QComboBox *box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// The fixture only constructs the window and does not call FormActivate, so the selections seen
// here are the constructor's.
TEST_F(FormLayout, InitialStateBeforeActivation) {
    EXPECT_EQ(form->windowTitle(), "Тест регистратора расчетных операций KL4470M (версия 3.50)");
    EXPECT_TRUE(form->isVisible());

    EXPECT_FALSE(ui->PageControl1->isEnabled());
    ASSERT_EQ(ui->PageControl1->count(), 3);
    EXPECT_EQ(ui->PageControl1->widget(0), ui->TabSheet1);
    EXPECT_EQ(ui->PageControl1->widget(1), ui->TabSheet6);
    EXPECT_EQ(ui->PageControl1->tabText(0), "Тест РРО");
    EXPECT_EQ(ui->PageControl1->tabText(1), "О программе");
    EXPECT_EQ(ui->PageControl1->tabText(2), "Монитор обмена");
    // The about page is in front only until activation, which switches to TabSheet1.
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet6);

    QStringList ports;
    for (int n = 1; n <= 20; ++n) ports << QStringLiteral("COM%1").arg(n);
    EXPECT_EQ(Items(ui->ComboBox1), ports);
    EXPECT_TRUE(ui->ComboBox1->isEditable());  // a device or a network server is typed in
    // Qt makes the first item current when items are added to an empty combo box, so -1 holds only
    // if the selection was cleared afterwards.
    EXPECT_EQ(ui->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(ui->ComboBox1->isEnabled());

    // The order matters as well as the texts, since other tests choose a speed by its index: 1 is
    // 19200, which is also what activation selects.
    EXPECT_EQ(Items(ui->ComboBox3), QStringList({"9600 бод", "19200 бод", "57600 бод", "115200 бод"}));
    EXPECT_FALSE(ui->ComboBox3->isEditable());
    EXPECT_EQ(ui->ComboBox3->currentIndex(), -1);
    EXPECT_TRUE(ui->ComboBox3->isEnabled());

    EXPECT_EQ(ui->Button2->text(), "Подключить");
    EXPECT_EQ(ui->Button1->text(), "Закрыть");
    EXPECT_EQ(ui->Shape1->brushColor(), kRed);
    EXPECT_FALSE(form->IsConnected());

    EXPECT_TRUE(ui->RichEdit1->isReadOnly());
    EXPECT_EQ(ui->RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(ui->RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(ui->RichEdit1->document()->isEmpty());
    EXPECT_TRUE(form->LogLines().isEmpty());
    const QPalette log = ui->RichEdit1->palette();
    const QPalette system = QApplication::palette();
    // The log uses the system colours the other way round: its text takes the normal background
    // colour and its background the normal text colour.
    EXPECT_EQ(log.color(QPalette::Text), system.color(QPalette::Base));
    EXPECT_EQ(log.color(QPalette::Base), system.color(QPalette::WindowText));

    EXPECT_EQ(ui->Edit1->text(), "1500");
    EXPECT_EQ(ui->Label2->text(), "Задержка (мс) между подтестами");
    EXPECT_EQ(ui->CheckBox1->text(), "Без фискальных чеков и Z-отчета");
    EXPECT_FALSE(ui->CheckBox1->isChecked());
    EXPECT_TRUE(ui->ComboBox2->isEditable());
    EXPECT_EQ(Items(ui->ComboBox2), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(ui->ComboBox2->currentText(), "");
    EXPECT_EQ(ui->Label1->text(), "циклов");
    EXPECT_EQ(ui->Button3->text(), "Старт");
    // isEnabled() would be false for both buttons here because their page control is disabled, so
    // the state given to each button itself is read.
    EXPECT_TRUE(SelfEnabled(ui->Button3));
    EXPECT_EQ(ui->Button4->text(), "Стоп");
    EXPECT_FALSE(SelfEnabled(ui->Button4));
    EXPECT_EQ(ui->Button6->text(), "Очистить");
    EXPECT_EQ(ui->Button5->text(), "Сохранить");

    // The state fields start at zero.
    EXPECT_EQ(form->State().ErrorCount, 0);
    EXPECT_EQ(form->State().RunErrorCount, 0);
    EXPECT_FALSE(form->State().StopRequested);
    EXPECT_EQ(form->State().LastResult.ErrorWord, 0u);
    EXPECT_EQ(form->State().LastResult.CmdName, nullptr);

    // The handlers report to the window's session on its thread.
    EXPECT_EQ(fpcore::CurrentSession(), &form->Session());
}

// A normal top-level window (taskbar, window switcher) with the tool
// window's look: fixed size, a title bar without menu or buttons.
TEST_F(FormLayout, FixedNormalWindowWithoutTitleBarButtons) {
    const Qt::WindowFlags flags = form->windowFlags();
    // The type has to be masked out and compared whole. Qt::Dialog and Qt::Tool contain the
    // Qt::Window bit too, so a plain bit test would accept them as well.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
    const double f = form->DesignScale();
    // Equal minimum and maximum sizes are what fix the size. At 96 dpi the scale is 0.8, which
    // gives 528 by 422 (422.4 rounded).
    EXPECT_EQ(form->minimumSize(), QSize(qRound(660 * f), qRound(528 * f)));
    EXPECT_EQ(form->maximumSize(), form->minimumSize());
    EXPECT_EQ(form->size(), form->minimumSize());
}

TEST_F(FormLayout, CentredOnTheDesktop) {
    // This is the full screen area, not the part left free by a taskbar, so a panel does not move
    // the expected centre.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    const QPoint centre = form->geometry().center();
    // QRect::center() works in whole pixels and rounds for even sizes, so one pixel of difference
    // is allowed.
    EXPECT_LE(std::abs(centre.x() - desktop.center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - desktop.center().y()), 1);
}

// Positions are relative to the parent widget, which is why RichEdit1 at 10, 10 does not clash
// with PageControl1 at 10, 0: it lies on a page. The name must equal the widget's object name,
// because the test looks it up by that.
struct Placement {
    const char *name;
    int x, y, w, h;  // design pixels; w 0: a label, sized by its text
};

// Every designed control, on the window or on its page.
const Placement kPlacements[] = {
    {"PageControl1", 10, 0, 641, 494}, {"ComboBox1", 10, 497, 178, 24},
    {"ComboBox3", 207, 497, 139, 24},  {"Button2", 354, 495, 93, 31},
    {"Shape1", 463, 497, 24, 25},      {"Button1", 561, 495, 93, 31},
    {"RichEdit1", 10, 10, 612, 326},   {"Edit1", 10, 350, 100, 24},
    {"Label2", 118, 357, 0, 0},        {"CheckBox1", 364, 354, 261, 21},
    {"ComboBox2", 10, 384, 100, 24},   {"Label1", 118, 394, 0, 0},
    {"Button3", 236, 384, 93, 31},     {"Button4", 335, 384, 92, 31},
    {"Button6", 433, 384, 93, 31},     {"Button5", 532, 384, 92, 31},
    {"Memo1", 20, 79, 592, 247},
};

TEST_F(FormLayout, DesignGeometryScaledToTheScreen) {
    const double f = form->DesignScale();
    EXPECT_DOUBLE_EQ(f, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 120.0);
    // Each coordinate is scaled and rounded on its own. At 96 dpi ComboBox1's 10, 497, 178, 24
    // becomes 8, 398, 142, 19, so an expected right edge should not be computed by scaling x + w.
    const auto s = [f](int v) { return qRound(v * f); };
    for (const Placement &p : kPlacements) {
        SCOPED_TRACE(p.name);
        // findChild searches all levels below the window, so controls on the pages are found as
        // well as those directly on it.
        const QWidget *w = form->findChild<QWidget *>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), QPoint(s(p.x), s(p.y)));
        // Labels with width 0 have only their position checked, as their size depends on the
        // font's text metrics.
        if (p.w) {
            EXPECT_EQ(w->size(), QSize(s(p.w), s(p.h)));
        }
    }
    EXPECT_EQ(form->font().pixelSize(), s(14));
    EXPECT_EQ(ui->TabSheet1->font().pixelSize(), s(15));
    EXPECT_EQ(ui->RichEdit1->font().pixelSize(), s(15));
    EXPECT_EQ(ui->Memo1->font().pixelSize(), s(14));
}

TEST_F(FormLayout, AboutPageHoldsItsTenCentredLines) {
    const QTextDocument *doc = ui->Memo1->document();
    // This must stop the test on a mismatch, because the fixed indexes 0 to 9 below would run past
    // a shorter list.
    ASSERT_EQ(doc->blockCount(), 10);
    QStringList lines;
    // An empty line is a text block too, so the blank lines count towards the ten and must be
    // centred like the others.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        lines << b.text();
        EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "QOLVAN26 ver. 1.0");
    EXPECT_EQ(lines[4], "18.04.2006");
    EXPECT_EQ(lines[5], "");
    EXPECT_FALSE(lines[6].isEmpty());  // the authors' line
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "Вексан Украина");
    EXPECT_TRUE(ui->Memo1->isReadOnly());
    EXPECT_EQ(ui->Memo1->frameShape(), QFrame::NoFrame);
}

// The designed control that holds <w> (a combo box's editor, the tab bar).
QString DesignedName(QWidget *w, const QStringList &names) {
    // The search starts at the widget itself and climbs through its parents, so the nearest listed
    // name wins. Focus in the unnamed editor inside ComboBox2 is thus reported as ComboBox2.
    for (; w; w = w->parentWidget())
        if (names.contains(w->objectName())) return w->objectName();
    // This placeholder is not in the expected list, so focus on an unlisted widget fails the
    // comparison and shows where it happened.
    return QStringLiteral("?");
}

TEST_F(FormLayout, KeyboardOrder) {
    // This list serves twice: as the names DesignedName looks for and as the expected order, so a
    // new control that takes focus must be inserted at its place in the tab order.
    const QStringList names = {"PageControl1", "RichEdit1", "Button3",   "Button4", "CheckBox1",
                               "ComboBox2",    "Button5",   "Button6",   "Edit1",   "Button1",
                               "ComboBox1",    "Button2",   "ComboBox3"};
    // Everything usable, the test page in front.
    ui->PageControl1->setEnabled(true);
    // Tab skips disabled controls, and this button starts disabled; left so, it would be missing
    // from the recorded order.
    ui->Button4->setEnabled(true);
    form->SelectDefaults();
    form->activateWindow();
    QCoreApplication::processEvents();
    // Qt reports a focus widget only while one of the application's windows is active, so going on
    // without this would prove nothing.
    ASSERT_TRUE(form->isActiveWindow());

    ui->PageControl1->setFocus(Qt::TabFocusReason);
    QStringList order;
    // The one extra step, 14 for 13 names, records where Tab goes after the last control and so
    // shows that the order closes into a ring.
    for (int i = 0; i < names.size() + 1; ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        order << DesignedName(focused, names);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // The key goes to the focused widget as a real key press would, so a control that kept Tab
        // for itself would appear twice in the order. sendEvent returns after handling, so the
        // next pass already sees the new focus.
        QApplication::sendEvent(focused, &tab);
    }
    EXPECT_EQ(order, names + QStringList{"PageControl1"});
}

TEST_F(FormLayout, ActivationSelectsPortSpeedAndTestPageEveryTime) {
    // The activation is a real one through the window system rather than a call to FormActivate,
    // so the wiring from event to handler is tested too.
    form->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->isActiveWindow());
    EXPECT_EQ(ui->ComboBox3->currentText(), "19200 бод");
    EXPECT_EQ(ui->ComboBox1->currentText(), "COM1");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);

    // Another window takes the focus; the user changes the selections; the
    // console comes back to the front.
    ui->ComboBox3->setCurrentIndex(3);
    // All three selections are moved away from their defaults, so that each must be put back by
    // the second activation to pass.
    ui->ComboBox1->setCurrentIndex(7);
    ui->PageControl1->setCurrentWidget(ui->TabSheet6);
    QWidget other;
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    // If the other window had not taken over, activating the form again would change nothing and
    // the checks below would test no second activation.
    ASSERT_FALSE(form->isActiveWindow());
    // Losing the focus leaves the user's choice in place; it is the return to the front that
    // resets it.
    EXPECT_EQ(ui->ComboBox1->currentIndex(), 7);

    form->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->isActiveWindow());
    EXPECT_EQ(ui->ComboBox3->currentIndex(), 1);
    EXPECT_EQ(ui->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);
}

}  // namespace
}  // namespace guitest
