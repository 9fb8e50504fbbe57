#include "MainForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFont>
#include <QMessageBox>
#include <QPalette>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "text/cp1251.h"
#include "fpdriver.h"
#include "test_run.h"
#include "text_cp1251.h"

using fp::operator""_cp1251;

TForm1 *Form1 = nullptr;

namespace {

QString FromCp1251(std::string_view text) {
    return QString::fromStdString(fpcore::cp1251ToUtf8(text));
}

std::string ToCp1251(const QString &text) {
    return fpcore::utf8ToCp1251(text.toStdString());
}

// The About page's ten lines.
const char *const kAboutLines[] = {
    "",
    "",
    "",
    "QOLVAN26 ver. 1.0",
    "18.04.2006",
    "",
    "Разработка: группа сервисного программного обеспечения",
    "",
    "",
    "Вексан Украина",
};

// A date/time format without its time-zone fields ('t' outside quotes) and
// the blanks in front of them: the long time of a desktop's settings is
// hours, minutes and seconds.
QString WithoutZone(const QString &format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') {
            while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

}  // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
    setupUi(this);

    // A fixed tool window whose title bar has no system menu and no buttons:
    // it is closed with its Закрыть button. A tool window does not end the
    // application when closed unless told so.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_QuitOnClose, true);

    ComboBox1->setCurrentIndex(-1);
    ComboBox3->setCurrentIndex(-1);
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->clearEditText();

    // The log: the system window colour on the window-frame colour. Qt has
    // no frame role; the window text colour is the desktop's frame colour by
    // default (black).
    RichEdit1->setUndoRedoEnabled(false);  // a long log would keep every line twice
    {
        const QPalette system = QApplication::palette();
        QPalette log = RichEdit1->palette();
        log.setColor(QPalette::Base, system.color(QPalette::WindowText));
        log.setColor(QPalette::Text, system.color(QPalette::Base));
        RichEdit1->setPalette(log);
        QPalette memo = Memo1->palette();
        memo.setColor(QPalette::Base, system.color(QPalette::Midlight));  // the scroll-bar grey
        Memo1->setPalette(memo);
    }
    FillAboutPage();

    ApplyDesignScale();
    SetKeyboardOrder();

    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    ::Form1 = this;
    fpcore::Form1 = this;

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
}

TForm1::~TForm1() {
    if (::Form1 == this) ::Form1 = nullptr;
    if (fpcore::Form1 == this) fpcore::Form1 = nullptr;
}

// The .ui holds design pixels; fonts are "MS Sans Serif" 14 px (15 px on the
// test page), with sans fonts of similar width where it is not installed.
void TForm1::ApplyDesignScale() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kDesignDpi;
    scale_ = dpi > 0 ? dpi / kDesignDpi : 1.0;
    const auto scaled = [this](int v) { return qRound(v * scale_); };

    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, scaled(14)));
    setFont(font);
    QFont pageFont = font;
    pageFont.setPixelSize(std::max(1, scaled(15)));
    TabSheet1->setFont(pageFont);

    // The designed controls: those on the window and those on the two pages.
    for (QWidget *holder : {static_cast<QWidget *>(this), TabSheet1, TabSheet6}) {
        for (QWidget *w : holder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect r = w->geometry();
            w->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
        }
    }
    // Labels size themselves to their text.
    Label1->adjustSize();
    Label2->adjustSize();

    RichEdit1->document()->setDocumentMargin(std::max(1, scaled(4)));
    setFixedSize(scaled(660), scaled(528));
}

// On the window: the page control, Закрыть, the port list, Connect, the
// speed list; inside the page control, the active page's controls. Set here
// rather than in the form file: the page control passes its focus to its tab
// bar, and the chain must run through that bar.
void TForm1::SetKeyboardOrder() {
    QWidget *tabs = PageControl1->findChild<QTabBar *>();
    const QList<QWidget *> order = {tabs ? tabs : PageControl1,
                                    RichEdit1, Button3, Button4, CheckBox1, ComboBox2, Button5, Button6, Edit1,
                                    Memo1,
                                    Button1, ComboBox1, Button2, ComboBox3};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TForm1::FillAboutPage() {
    QStringList lines;
    for (const char *line : kAboutLines) lines << QString::fromUtf8(line);
    Memo1->setPlainText(lines.join(u'\n'));
    QTextCursor all(Memo1->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
}

bool TForm1::event(QEvent *e) {
    if (e->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(e);
}

bool TForm1::IsConnected() const { return Shape1->brushColor() != QColor(Qt::red); }

// ---- Handlers ----------------------------------------------------------

// Every activation, not only the first: the same three selections again.
void TForm1::FormActivate() {
    ComboBox3->setCurrentIndex(1);
    ComboBox1->setCurrentIndex(0);
    PageControl1->setCurrentWidget(TabSheet1);
}

// The lamp's colour is the connection state: red is not connected.
void TForm1::Button2Click() {
    if (!IsConnected()) {
        const int speed = fpcore::BaudForIndex(ComboBox3->currentIndex());
        if (speed == 0) return;  // no speed selected: the click does nothing
        const int port = ComboBox1->currentIndex() + 1;
        if (InitFPport(port, speed) == -1) {
            ShowMessage("Невозможно подключить порт"_cp1251);
            return;
        }
        Shape1->setBrushColor(QColor(0, 255, 0));
        Button2->setText(QStringLiteral("Отключить"));
        PageControl1->setEnabled(true);
        // Whatever was selected or typed before: an index that is already
        // 0 would leave a typed text in place.
        ComboBox2->setCurrentIndex(0);
        ComboBox2->setEditText(ComboBox2->itemText(0));
        ComboBox1->setEnabled(false);
        ComboBox3->setEnabled(false);
        StopRequested = false;
    } else {
        if (CloseFPport() == 0) return;  // still connected; pressing again retries
        Shape1->setBrushColor(QColor(Qt::red));
        Button2->setText(QStringLiteral("Подключить"));
        PageControl1->setEnabled(false);
        ComboBox1->setEnabled(true);
        ComboBox3->setEnabled(true);
        StopRequested = true;
    }
}

void TForm1::Button3Click() { fpcore::RunTest(*this); }

void TForm1::Button4Click() {
    Button4->setEnabled(false);
    Button3->setEnabled(true);
    StopRequested = true;
}

void TForm1::Button6Click() {
    RichEdit1->clear();
    logHasLines_ = false;
}

void TForm1::Button5Click() {
    if (!SaveDialog1.Execute(this)) return;
    SaveLogTo(SaveDialog1.FileName);
}

void TForm1::Button1Click() { close(); }

// Written to a temporary file beside the target and renamed over it only
// when complete, so a failed save leaves the old file as it was. The
// failure propagates to the application's exception display.
void TForm1::SaveLogTo(const QString &fileName) const {
    const QByteArray bytes = LogFileBytes();
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error(
            QStringLiteral("Невозможно создать файл \"%1\". %2").arg(fileName, file.errorString()).toStdString());
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(
            QStringLiteral("Ошибка записи в файл \"%1\". %2").arg(fileName, file.errorString()).toStdString());
    }
}

// ---- The log -------------------------------------------------------------

QStringList TForm1::LogLines() const {
    QStringList lines;
    if (!logHasLines_) return lines;
    for (QTextBlock b = RichEdit1->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

QByteArray TForm1::LogFileBytes() const {
    QByteArray out;
    if (!logHasLines_) return out;
    for (QTextBlock b = RichEdit1->document()->begin(); b.isValid(); b = b.next()) {
        out += QByteArray::fromStdString(ToCp1251(b.text()));
        out += "\r\n";
    }
    return out;
}

// A new block at the end, unless the log is empty: an empty document already
// has its one block, which takes the first line (even an empty one).
void TForm1::AppendLog(std::string_view line) {
    QTextCursor end(RichEdit1->document());
    end.movePosition(QTextCursor::End);
    if (logHasLines_) end.insertBlock();
    end.insertText(FromCp1251(line));
    logHasLines_ = true;
}

void TForm1::ScrollLogToEnd() {
    QScrollBar *bar = RichEdit1->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TForm1::RepaintLog() { RichEdit1->repaint(); }

// ---- The application -------------------------------------------------

void TForm1::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TForm1::ShowMessage(std::string_view text) {
    const QString shown = FromCp1251(text);
    if (MessageHook) {
        MessageHook(shown);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), shown,
                    QMessageBox::Ok, this);
    box.exec();
}

// The main loop ends once control is back in it; a run that asked for this
// returns first.
void TForm1::Terminate() {
    terminateRequested_ = true;
    QCoreApplication::exit(0);
}

std::string TForm1::CycleText() { return ToCp1251(ComboBox2->currentText()); }
std::string TForm1::PauseText() { return ToCp1251(Edit1->text()); }
bool TForm1::NoFiscalChecked() { return CheckBox1->isChecked(); }
void TForm1::SetStartEnabled(bool enabled) { Button3->setEnabled(enabled); }
void TForm1::SetStopEnabled(bool enabled) { Button4->setEnabled(enabled); }

// The pause keeps the window painted (paint and timer events run) but takes
// no input: clicks and keys wait for the next stop check. The wait sleeps in
// the event dispatcher until the deadline on the monotonic clock.
void TForm1::Sleep(uint32_t ms) {
    if (SleepHook) {
        SleepHook(ms);
        return;
    }
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        wake.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
}

// ---- The clock ---------------------------------------------------------

QString TForm1::DateTimeLineFor(const QDateTime &moment, const QLocale &locale) {
    QString line = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0)) return line;  // exactly midnight: the date alone
    return line + u' ' + locale.toString(moment.time(), WithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

QString TForm1::ClockDateTextFor(const QDate &date) { return date.toString(QStringLiteral("dd-MM-yy")); }

// What the locale writes between hours and minutes.
QString TForm1::TimeSeparator(const QLocale &locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format.at(i) != u'h' && format.at(i) != u'H') ++i;
    while (i < format.size() && (format.at(i) == u'h' || format.at(i) == u'H')) ++i;
    QString separator;
    for (; i < format.size() && !format.at(i).isLetter(); ++i)
        if (format.at(i) != u'\'') separator += format.at(i);
    return separator.isEmpty() ? QStringLiteral(":") : separator;
}

QString TForm1::ClockTimeTextFor(const QTime &time, const QLocale &locale) {
    return QStringLiteral("%1").arg(time.hour(), 2, 10, QChar(u'0')) + TimeSeparator(locale) +
           QStringLiteral("%1").arg(time.minute(), 2, 10, QChar(u'0'));
}

std::string TForm1::DateTimeLine() { return ToCp1251(DateTimeLineFor(QDateTime::currentDateTime(), QLocale::system())); }
std::string TForm1::ClockDateText() { return ToCp1251(ClockDateTextFor(QDate::currentDate())); }
std::string TForm1::ClockTimeText() { return ToCp1251(ClockTimeTextFor(QTime::currentTime(), QLocale::system())); }
