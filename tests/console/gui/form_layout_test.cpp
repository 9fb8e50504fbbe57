// SPDX-License-Identifier: MIT
// The window as it comes up: every control the form file designs, under its
// name, with its caption, fitting where it is placed; the initial states, the
// designed geometry scaled to the screen, the keyboard order, and the
// activation.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextBlock>
#include <QXmlStreamReader>

#include <vector>

#include "window_fixture.h"

namespace guitest {
namespace {

using FormLayout = WindowTest;

// Keeps the list's order, so comparing the result with an expected list also checks which index
// each entry has; a box without entries gives an empty list.
QStringList Items(const QComboBox *box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// A control as the form file designs it.
struct Designed {
    // parent is the name of the innermost widget enclosing this one, as "PageControl1" for
    // TabSheet1; it is empty for the window itself.
    QString cls, name, parent;
    // Stays a null QRect when the form gives the widget no geometry, which the geometry test uses
    // to pass over it.
    QRect geometry;   // design pixels
    QString caption;  // its text, a page's title, the window's title
    QStringList items;
};

// Every <widget> of the form file, the window itself first.
std::vector<Designed> ReadForm() {
    QFile file(QStringLiteral(FP_MAIN_FORM_UI));
    // The fatal ASSERT_ macros need a function returning void, so a failure is recorded and an
    // empty list returned; callers must cope with that before they take front().
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << FP_MAIN_FORM_UI;
        return {};
    }
    std::vector<Designed> all;
    // Holds indices into all, not pointers, because push_back may move the elements while their
    // enclosing widgets are still open.
    std::vector<size_t> open;  // the widgets being read, innermost last
    QString property;
    bool inItem = false;
    // Collects x, y, width and height as their elements are read; they become a QRect when the
    // rect element closes.
    int rect[4] = {};
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView tag = xml.name();
        if (xml.isStartElement()) {
            if (tag == u"widget") {
                const QXmlStreamAttributes a = xml.attributes();
                // The widget on top of the stack is still the enclosing one here, so its name is
                // the parent. The new widget is put on the stack only after it has been appended
                // and has an index.
                all.push_back({a.value("class").toString(), a.value("name").toString(),
                               open.empty() ? QString() : all[open.back()].name, {}, {}, {}});
                open.push_back(all.size() - 1);
            } else if (open.empty()) {
                // Elements outside the widget tree have no owner. Passing over them also keeps
                // all[open.back()] in the branches below from being reached with an empty stack.
                continue;
            } else if (tag == u"item") {
                inItem = true;
            } else if (tag == u"property" || tag == u"attribute") {
                // A page's title is stored as an attribute of the page, not as a property, so both
                // kinds of element set the current name.
                property = xml.attributes().value("name").toString();
            } else if (tag == u"string") {
                const QString text = xml.readElementText();
                // A list entry's string also sits in a property named text, so inItem is tested
                // first; otherwise the last entry would become the combo box's caption.
                if (inItem)
                    all[open.back()].items << text;
                else if (property == u"text" || property == u"title" || property == u"windowTitle")
                    all[open.back()].caption = text;
            } else if (property == u"geometry") {
                const QStringList fields = {"x", "y", "width", "height"};
                // The order of the names matches rect: x is 0, height is 3. The enclosing rect
                // element gives -1 and is passed over, leaving its children to be read in turn.
                const int field = static_cast<int>(fields.indexOf(tag.toString()));
                if (field >= 0) rect[field] = xml.readElementText().toInt();
            }
        } else if (xml.isEndElement()) {
            if (tag == u"widget") {
                // Back to the enclosing widget: what follows belongs to it again, and the next
                // widget read at this level gets it as parent.
                open.pop_back();
            } else if (tag == u"item") {
                inItem = false;
            } else if (tag == u"rect" && property == u"geometry") {
                // Done at the closing tag, when the numbers are in: x 8, y 16, width 100, height
                // 24 give QRect(8, 16, 100, 24). The property test keeps out a rect that belongs
                // to something else.
                all[open.back()].geometry = QRect(rect[0], rect[1], rect[2], rect[3]);
            } else if (tag == u"property" || tag == u"attribute") {
                property.clear();
            }
        }
    }
    // atEnd() is also true after a parse error, so a malformed file ends the loop early with a
    // partial list; this is where it shows.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return all;
}

// The controls, the window itself left out.
std::vector<Designed> DesignedControls() {
    std::vector<Designed> all = ReadForm();
    // The window is the first widget in document order. Erasing begin() of an empty vector is
    // undefined, hence the test for an unreadable form.
    if (!all.empty()) all.erase(all.begin());
    return all;
}

// Each designed control is built, under its designer name (which the
// window's code and the Windows window's template both use), of its class,
// inside its designed parent, with the form's caption and items.
TEST_F(FormLayout, EveryDesignedControlIsBuiltWithItsCaption) {
    const std::vector<Designed> all = ReadForm();
    // Fatal, because front() below needs an element and a loop over an empty list would pass
    // without checking a single control.
    ASSERT_GT(all.size(), 10u);
    EXPECT_EQ(form->windowTitle(), all.front().caption);
    for (const Designed &d : DesignedControls()) {
        SCOPED_TRACE(d.name.toStdString());
        // findChild searches the whole tree under the window, so this alone doesn't show that the
        // control sits in the right parent.
        QWidget *w = form->findChild<QWidget *>(d.name);
        ASSERT_NE(w, nullptr);
        // inherits() accepts a subclass as well, so a control may be built from a class derived
        // from the designed one.
        EXPECT_TRUE(w->inherits(d.cls.toLatin1().constData())) << w->metaObject()->className();
        if (d.parent != all.front().name) {
            // Climbs instead of looking at the direct parent only: a QTabWidget keeps its pages in
            // an inner stacked widget, so a page's direct parent is not PageControl1.
            QWidget *up = w->parentWidget();
            while (up && up->objectName() != d.parent) up = up->parentWidget();
            EXPECT_NE(up, nullptr) << "not inside " << d.parent.toStdString();
        }
        // Stays empty for a control of none of the kinds below, such as a combo box; the form must
        // then give it no caption either.
        QString shown;
        if (auto *button = qobject_cast<QAbstractButton *>(w)) shown = button->text();
        if (auto *label = qobject_cast<QLabel *>(w)) shown = label->text();
        if (auto *line = qobject_cast<QLineEdit *>(w)) shown = line->text();
        const int page = ui->PageControl1->indexOf(w);
        // A page has no text of its own; its title is on the tab. indexOf() gives -1 for a control
        // that is not a page.
        if (page >= 0) shown = ui->PageControl1->tabText(page);
        EXPECT_EQ(shown, d.caption);
        if (auto *box = qobject_cast<QComboBox *>(w)) {
            EXPECT_EQ(Items(box), d.items);
        }
    }
}

// What a technician reads is whole: every caption and list item within its
// control, every page's tab on the tab bar, no control over another or past
// its parent's edge.
TEST_F(FormLayout, EveryCaptionFitsAndNoControlCoversAnother) {
    // The page control starts disabled, and the style options below take over the widget's state;
    // this measures the controls as they are in use.
    ui->PageControl1->setEnabled(true);
    const std::vector<Designed> controls = DesignedControls();
    for (const Designed &d : controls) {
        SCOPED_TRACE(d.name.toStdString());
        QWidget *w = form->findChild<QWidget *>(d.name);
        ASSERT_NE(w, nullptr);
        // The room the style leaves a button's or a check box's text.
        QRect room;
        if (auto *button = qobject_cast<QPushButton *>(w)) {
            QStyleOptionButton option;
            // initFrom() fills in the state, rectangle and font metrics common to all widgets, but
            // not the text, which is therefore set by hand.
            option.initFrom(button);
            option.text = button->text();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        } else if (qobject_cast<QLabel *>(w)) {
            room = w->rect();
        }
        // room is still an invalid QRect for kinds that got no branch above, and those skip the
        // width check.
        if (!d.caption.isEmpty() && room.isValid()) {
            EXPECT_LE(w->fontMetrics().horizontalAdvance(d.caption), room.width()) << d.caption.toStdString();
        }
        if (auto *box = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            // The style may lay out the edit field differently for an editable box, so the option
            // must say which kind this is.
            option.editable = box->isEditable();
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, box);
            for (const QString &item : Items(box))
                EXPECT_LE(box->fontMetrics().horizontalAdvance(item), field.width()) << item.toStdString();
        }
        const QWidget *parent = w->parentWidget();
        // Pages are left out here and in the overlap check: the tab widget places them, one on top
        // of the other, so overlapping is normal for them.
        if (ui->PageControl1->indexOf(w) < 0) {
            EXPECT_TRUE(parent->rect().contains(w->geometry())) << "past the edge of " << parent->objectName().toStdString();
        }
        for (const Designed &other : controls) {
            const QWidget *o = form->findChild<QWidget *>(other.name);
            // Only siblings are compared, since geometry() is relative to the parent and
            // rectangles from different parents have no common origin. A colliding pair is
            // reported twice, once under each name.
            if (o == w || !o || o->parentWidget() != parent || ui->PageControl1->indexOf(w) >= 0) continue;
            EXPECT_FALSE(w->geometry().intersects(o->geometry())) << "over " << other.name.toStdString();
        }
    }
    const QTabBar *tabs = ui->PageControl1->tabBar();
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i)));
        EXPECT_LE(tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)), tabs->tabRect(i).width());
    }
}

// Relies on the fixture showing the window without activating it: the activation would already
// have chosen a port, a speed and the first page.
TEST_F(FormLayout, InitialStateBeforeActivation) {
    EXPECT_TRUE(form->isVisible());

    EXPECT_FALSE(ui->PageControl1->isEnabled());
    ASSERT_EQ(ui->PageControl1->count(), 3);
    EXPECT_EQ(ui->PageControl1->widget(0), ui->TabSheet1);
    EXPECT_EQ(ui->PageControl1->widget(1), ui->TabSheet6);
    EXPECT_EQ(ui->PageControl1->tabText(2), "Монитор обмена");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet6);

    QStringList ports;
    // Names count from 1 and indices from 0, so COM1 is index 0 and COM20 index 19.
    for (int n = 1; n <= 20; ++n) ports << QStringLiteral("COM%1").arg(n);
    EXPECT_EQ(Items(ui->ComboBox1), ports);
    EXPECT_TRUE(ui->ComboBox1->isEditable());  // a device or a network server is typed in
    EXPECT_EQ(ui->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(ui->ComboBox1->isEnabled());

    // The order counts, not just the contents: tests choose speeds by index, such as 2 for 57600.
    EXPECT_EQ(Items(ui->ComboBox3), QStringList({"9600 бод", "19200 бод", "57600 бод", "115200 бод"}));
    EXPECT_FALSE(ui->ComboBox3->isEditable());
    EXPECT_EQ(ui->ComboBox3->currentIndex(), -1);
    EXPECT_TRUE(ui->ComboBox3->isEnabled());

    EXPECT_EQ(ui->Shape1->brushColor(), kRed);
    EXPECT_FALSE(form->IsConnected());

    EXPECT_TRUE(ui->RichEdit1->isReadOnly());
    EXPECT_EQ(ui->RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(ui->RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(ui->RichEdit1->document()->isEmpty());
    EXPECT_TRUE(form->LogLines().isEmpty());
    const QPalette log = ui->RichEdit1->palette();
    const QPalette system = QApplication::palette();
    // The log has the system colours swapped: its text takes the system's background colour and
    // its background the system's text colour.
    EXPECT_EQ(log.color(QPalette::Text), system.color(QPalette::Base));
    EXPECT_EQ(log.color(QPalette::Base), system.color(QPalette::WindowText));

    EXPECT_FALSE(ui->CheckBox1->isChecked());
    EXPECT_TRUE(ui->ComboBox2->isEditable());
    EXPECT_EQ(ui->ComboBox2->currentText(), "");
    // QWidget::isEnabled() is false for any widget inside a disabled parent, whatever its own
    // setting, and the page control is disabled at this point.
    EXPECT_TRUE(SelfEnabled(ui->Button3));
    EXPECT_FALSE(SelfEnabled(ui->Button4));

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
    // Compared through the mask because Qt::Dialog and Qt::Tool contain the Qt::Window bit too; a
    // plain bit test would accept them.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
    const double f = form->DesignScale();
    const std::vector<Designed> all = ReadForm();
    ASSERT_FALSE(all.empty());
    const QRect designed = all.front().geometry;
    // The scale is 1 at 120 dpi and 0.8 at 96 dpi, where a designed width of 500 becomes 400.
    // Equal minimum and maximum sizes are what make the window fixed.
    EXPECT_EQ(form->minimumSize(), QSize(qRound(designed.width() * f), qRound(designed.height() * f)));
    EXPECT_EQ(form->maximumSize(), form->minimumSize());
    EXPECT_EQ(form->size(), form->minimumSize());
}

TEST_F(FormLayout, CentredOnTheDesktop) {
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    const QPoint centre = form->geometry().center();
    // One pixel of slack for integer centres: on a screen 800 wide the centre is 399, and a window
    // 301 wide has its centre at 399 or 400, depending on whether its left edge was rounded to 249
    // or 250.
    EXPECT_LE(std::abs(centre.x() - desktop.center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - desktop.center().y()), 1);
}

TEST_F(FormLayout, DesignGeometryScaledToTheScreen) {
    const double f = form->DesignScale();
    EXPECT_DOUBLE_EQ(f, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 120.0);
    // Position and size are rounded separately, each from its design value: at a scale of 0.8, 14
    // becomes 11 and 15 becomes 12.
    const auto s = [f](int v) { return qRound(v * f); };
    // Pages are placed by their tab widget, labels sized by their text.
    for (const Designed &d : DesignedControls()) {
        if (d.geometry.isNull()) continue;
        SCOPED_TRACE(d.name.toStdString());
        const QWidget *w = form->findChild<QWidget *>(d.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), QPoint(s(d.geometry.x()), s(d.geometry.y())));
        // A label's position is still checked above; only its size is exempt.
        if (!qobject_cast<const QLabel *>(w)) {
            EXPECT_EQ(w->size(), QSize(s(d.geometry.width()), s(d.geometry.height())));
        }
    }
    EXPECT_EQ(form->font().pixelSize(), s(14));
    EXPECT_EQ(ui->TabSheet1->font().pixelSize(), s(15));
    EXPECT_EQ(ui->RichEdit1->font().pixelSize(), s(15));
    EXPECT_EQ(ui->Memo1->font().pixelSize(), s(14));
}

TEST_F(FormLayout, AboutPageHoldsItsTenCentredLines) {
    const QTextDocument *doc = ui->Memo1->document();
    // Fatal, because the lines are read by index up to 9 below.
    ASSERT_EQ(doc->blockCount(), 10);
    QStringList lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        lines << b.text();
        // The mask drops the vertical alignment bits, which may be set beside the horizontal ones.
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
    // Starts at the widget itself and goes outwards, so a control on a page gives its own name
    // before PageControl1 is reached. A widget with no listed ancestor gives "?", which then shows
    // up in the compared order.
    for (; w; w = w->parentWidget())
        if (names.contains(w->objectName())) return w->objectName();
    return QStringLiteral("?");
}

TEST_F(FormLayout, KeyboardOrder) {
    // Serves twice: as the set of names to recognise and as the expected Tab order.
    const QStringList names = {"PageControl1", "RichEdit1", "Button3",   "Button4", "CheckBox1",
                               "ComboBox2",    "Button5",   "Button6",   "Edit1",   "Button1",
                               "ComboBox1",    "Button2",   "ComboBox3"};
    // Everything usable, the test page in front.
    ui->PageControl1->setEnabled(true);
    // Tab passes over disabled widgets, and this button starts disabled.
    ui->Button4->setEnabled(true);
    form->SelectDefaults();
    form->activateWindow();
    QCoreApplication::processEvents();
    // focusWidget() and the Tab handling need an active window, so the test stops here if the
    // activation failed.
    ASSERT_TRUE(form->isActiveWindow());

    ui->PageControl1->setFocus(Qt::TabFocusReason);
    QStringList order;
    // 13 names and one more step: the 14th stop must be PageControl1 again, which proves that the
    // order closes into a ring.
    for (int i = 0; i < names.size() + 1; ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        order << DesignedName(focused, names);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Delivered at once, without the event queue, so the focus has already moved when the next
        // turn reads it.
        QApplication::sendEvent(focused, &tab);
    }
    EXPECT_EQ(order, names + QStringList{"PageControl1"});
}

TEST_F(FormLayout, ActivationSelectsPortSpeedAndTestPageEveryTime) {
    form->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->isActiveWindow());
    EXPECT_EQ(ui->ComboBox3->currentText(), "19200 бод");
    EXPECT_EQ(ui->ComboBox1->currentText(), "COM1");
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1);

    // Another window takes the focus; the user changes the selections; the
    // console comes back to the front.
    ui->ComboBox3->setCurrentIndex(3);
    // Index 7, like speed 3 and TabSheet6, differs from what the activation selects (0, 1 and
    // TabSheet1), so a missing reselection can't go unnoticed.
    ui->ComboBox1->setCurrentIndex(7);
    ui->PageControl1->setCurrentWidget(ui->TabSheet6);
    // A second window of the same application, so the application itself stays active while the
    // form loses its place as active window.
    QWidget other;
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_FALSE(form->isActiveWindow());
    // Losing the focus must leave the selection alone; the change belongs to the activation that
    // follows.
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
