// SPDX-License-Identifier: MIT
#include "MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QFont>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "ClockText.h"
#include "date_time_line.h"
#include "ConsoleApplication.h"
#include "text/cp1251.h"
#include "fpdriver.h"
#include "log_file.h"
#include "printer_check.h"
#include "text_cp1251.h"
#include "ui_MainForm.h"

using fp::operator""_cp1251;

namespace {

QString FromCp1251(std::string_view text) {
    return QString::fromStdString(fpcore::cp1251ToUtf8(text));
}

std::string ToCp1251(const QString &text) {
    return fpcore::utf8ToCp1251(text.toStdString());
}

}  // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);

    // A fixed-size window whose title bar has no system menu and no buttons:
    // it is closed with its Закрыть button. A normal top-level window rather
    // than a tool window, so that window managers list it in the taskbar and
    // the window switcher.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // COM1 to COM20 first; a device or a network serial server is typed in.
    ui->ComboBox1->setEditable(true);
    ui->ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ui->ComboBox1->setCurrentIndex(-1);
    ui->ComboBox3->setCurrentIndex(-1);
    ui->ComboBox2->setCurrentIndex(-1);
    ui->ComboBox2->clearEditText();

    // The log: the system window colour on the window-frame colour. Qt has
    // no frame role; the window text colour is the desktop's frame colour by
    // default (black).
    ui->RichEdit1->setUndoRedoEnabled(false);  // a long log would keep every line twice
    {
        const QPalette system = QApplication::palette();
        QPalette log = ui->RichEdit1->palette();
        log.setColor(QPalette::Base, system.color(QPalette::WindowText));
        log.setColor(QPalette::Text, system.color(QPalette::Base));
        ui->RichEdit1->setPalette(log);
        QPalette memo = ui->Memo1->palette();
        memo.setColor(QPalette::Base, system.color(QPalette::Midlight));  // the scroll-bar grey
        ui->Memo1->setPalette(memo);
    }
    FillAboutPage();
    BuildMonitorPage();

    ApplyDesignScale();
    SetKeyboardOrder();

    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::ToggleConnection);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::StartRun);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::StopRun);
    connect(ui->Button6, &QPushButton::clicked, this, &TForm1::ClearLog);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::SaveLog);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::EndApplication);

    fpcore::SelectSession(&Session());  // the handlers report here outside a check too
    Session().OpenMonitor();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
}

TForm1::~TForm1() {
    Session().CloseMonitor();
    if (fpcore::CurrentSession() == &Session()) fpcore::SelectSession(nullptr);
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
    ui->TabSheet1->setFont(pageFont);

    // The designed controls: those on the window and those on the two pages.
    for (QWidget *holder : {static_cast<QWidget *>(this), ui->TabSheet1, ui->TabSheet6, monitorPage_}) {
        for (QWidget *w : holder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect r = w->geometry();
            w->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
        }
    }
    // Labels size themselves to their text.
    ui->Label1->adjustSize();
    ui->Label2->adjustSize();

    ui->RichEdit1->document()->setDocumentMargin(std::max(1, scaled(4)));
    // The monitor's hex columns line up in a fixed-pitch font.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(std::max(1, scaled(13)));
    monitorView_->setFont(fixed);
    setFixedSize(scaled(660), scaled(528));
}

// On the window: the page control, Закрыть, the port list, Connect, the
// speed list; inside the page control, the active page's controls. Set here
// rather than in the form file: the page control passes its focus to its tab
// bar, and the chain must run through that bar.
void TForm1::SetKeyboardOrder() {
    QWidget *tabs = ui->PageControl1->findChild<QTabBar *>();
    const QList<QWidget *> order = {tabs ? tabs : ui->PageControl1,
                                    ui->RichEdit1, ui->Button3, ui->Button4, ui->CheckBox1, ui->ComboBox2,
                                    ui->Button5, ui->Button6, ui->Edit1,
                                    ui->Memo1,
                                    monitorView_, monitorClear_, monitorSave_,
                                    ui->Button1, ui->ComboBox1, ui->Button2, ui->ComboBox3};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TForm1::FillAboutPage() {
    QStringList lines;
    for (const char *line : fpcore::kAboutLines) lines << QString::fromUtf8(line);
    ui->Memo1->setPlainText(lines.join(u'\n'));
    QTextCursor all(ui->Memo1->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
}

// The third page: the exchange as the driver's trace has it, in design
// pixels like the form file's pages (ApplyDesignScale scales it with them).
void TForm1::BuildMonitorPage() {
    monitorPage_ = new QWidget;
    monitorPage_->setObjectName(QStringLiteral("TabSheetMonitor"));
    monitorView_ = new QPlainTextEdit(monitorPage_);
    monitorView_->setObjectName(QStringLiteral("MonitorView"));
    monitorView_->setGeometry(10, 10, 612, 366);
    monitorView_->setReadOnly(true);
    monitorView_->setUndoRedoEnabled(false);
    monitorView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    monitorView_->setTabChangesFocus(true);
    monitorView_->setMaximumBlockCount(static_cast<int>(fpcore::kMonitorLines));
    monitorView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    monitorHold_ = new QLabel(monitorPage_);
    monitorHold_->setObjectName(QStringLiteral("MonitorHold"));
    monitorHold_->setGeometry(10, 386, 410, 36);
    monitorHold_->setWordWrap(true);
    monitorClear_ = new QPushButton(QStringLiteral("Очистить"), monitorPage_);
    monitorClear_->setObjectName(QStringLiteral("MonitorClear"));
    monitorClear_->setGeometry(433, 384, 93, 31);
    monitorSave_ = new QPushButton(QStringLiteral("Сохранить"), monitorPage_);
    monitorSave_->setObjectName(QStringLiteral("MonitorSave"));
    monitorSave_->setGeometry(532, 384, 92, 31);
    ui->PageControl1->addTab(monitorPage_, QStringLiteral("Монитор обмена"));

    connect(monitorClear_, &QPushButton::clicked, this, &TForm1::ClearMonitor);
    connect(monitorSave_, &QPushButton::clicked, this, &TForm1::SaveMonitor);
    // Scrolled back by the technician: hold still; back at the end: follow.
    connect(monitorView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const bool atEnd = value >= monitorView_->verticalScrollBar()->maximum();
        if (atEnd == monitorFollows_) return;
        monitorFollows_ = atEnd;
        ShowMonitorFollowing();
    });
    monitorTimer_ = new QTimer(this);
    connect(monitorTimer_, &QTimer::timeout, this, &TForm1::DrainMonitor);
    monitorTimer_->start(100);
    ShowMonitorFollowing();
}

void TForm1::ShowMonitorFollowing() {
    monitorHold_->setText(monitorFollows_ ? QString()
                                          : QStringLiteral("Прокрутка остановлена: новые строки добавляются "
                                                           "в конец. Прокрутите вниз, чтобы следить за обменом."));
}

namespace {

QTextCharFormat MonitorFormat(fpcore::MonitorLineKind kind) {
    QTextCharFormat format;
    switch (kind) {
        case fpcore::MonitorLineKind::Request: format.setForeground(QColor(0, 0, 170)); break;
        case fpcore::MonitorLineKind::Reply: format.setForeground(QColor(0, 110, 0)); break;
        case fpcore::MonitorLineKind::Refused:
            format.setForeground(QColor(190, 0, 0));
            format.setFontWeight(QFont::Bold);
            break;
        case fpcore::MonitorLineKind::LinkError:
            format.setForeground(QColor(170, 70, 0));
            format.setBackground(QColor(255, 236, 200));
            format.setFontWeight(QFont::Bold);
            break;
        case fpcore::MonitorLineKind::Other: format.setForeground(QColor(90, 90, 90)); break;
    }
    return format;
}

}  // namespace

// Runs on the window's timer, between exchanges: the handler only queued.
void TForm1::DrainMonitor() {
    fpcore::MonitorQueue *queue = Session().Monitor();
    if (!queue) return;
    std::vector<fpcore::MonitorLine> lines = queue->Take();
    if (lines.empty()) return;
    QTextCursor end(monitorView_->document());
    end.beginEditBlock();
    for (const fpcore::MonitorLine &line : lines) {
        end.movePosition(QTextCursor::End);
        if (!monitorLog_.Lines().empty() || &line != &lines.front()) end.insertBlock();
        end.insertText(QString::fromStdString(fpcore::MonitorClockText(line.arrivedMs)) + QStringLiteral("  ") +
                           QString::fromStdString(line.text),
                       MonitorFormat(line.kind));
    }
    end.endEditBlock();
    monitorLog_.Add(std::move(lines));
    if (monitorFollows_) {
        QScrollBar *bar = monitorView_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void TForm1::ClearMonitor() {
    DrainMonitor();
    monitorView_->clear();
    monitorLog_.Clear();
    monitorFollows_ = true;
    ShowMonitorFollowing();
}

QByteArray TForm1::MonitorFileBytes() const { return QByteArray::fromStdString(monitorLog_.FileText()); }

// The lines the page holds, as the trace file has them; a failure shows
// in the application's error box.
void TForm1::SaveMonitor() {
    DrainMonitor();
    QString fileName;
    if (MonitorSaveHook) {
        fileName = MonitorSaveHook();
    } else {
        fileName = QFileDialog::getSaveFileName(this, QString(), QString(), TSaveDialog::Filter, nullptr,
                                                TSaveDialog::Options);
    }
    if (fileName.isEmpty()) return;
    QFile file(fileName);
    const QByteArray bytes = MonitorFileBytes();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw std::runtime_error(
            QStringLiteral("Ошибка записи в файл \"%1\". %2").arg(fileName, file.errorString()).toStdString());
}

// The activation handler runs when this window becomes the application's
// active window: at the first activation and when one of the application's
// own boxes or dialogs closes, not when the user comes back from another
// program (the application as a whole was inactive meanwhile).
bool TForm1::event(QEvent *e) {
    switch (e->type()) {
    case QEvent::WindowActivate:
        if (!applicationsActiveWindow_) {
            applicationsActiveWindow_ = true;
            SelectDefaults();
        }
        break;
    case QEvent::WindowDeactivate:
        // No active window left: another program has the focus.
        if (QApplication::activeWindow() != nullptr) applicationsActiveWindow_ = false;
        break;
    case QEvent::WindowBlocked:
        // A modal box or dialog of the application, even one shown while
        // another program has the focus.
        applicationsActiveWindow_ = false;
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

// The window manager's close (Alt+F4 and the like) is Закрыть: during a run
// the window stays up, painted and stoppable, until the run returns.
void TForm1::closeEvent(QCloseEvent *e) {
    if (RunInProgress())
        e->ignore();
    else
        e->accept();
    EndApplication();
}

// ---- Handlers ----------------------------------------------------------

// Every activation, not only the first: the same three selections again;
// while connected the disabled lists keep showing the port and speed that
// are open. A name typed into the port list stays: the list cannot give it
// back, and every box (a refused Connect's among them) would otherwise make
// the technician type it again.
void TForm1::SelectDefaults() {
    if (!IsConnected()) {
        ui->ComboBox3->setCurrentIndex(1);
        if (!PortNameTyped()) ui->ComboBox1->setCurrentIndex(0);
    }
    ui->PageControl1->setCurrentWidget(ui->TabSheet1);
}

// The field shows something other than the list's selected item.
bool TForm1::PortNameTyped() const {
    const QString text = ui->ComboBox1->currentText();
    const int index = ui->ComboBox1->currentIndex();
    return index < 0 ? !text.trimmed().isEmpty() : text != ui->ComboBox1->itemText(index);
}

void TForm1::ToggleConnection() {
    const std::string port = ui->ComboBox1->currentText().trimmed().toStdString();
    switch (ChangeConnection(IsConnected(), port, ui->ComboBox3->currentIndex())) {
        case ConnectionChange::None: break;
        case ConnectionChange::Refused: ShowMessage("Невозможно подключить порт"_cp1251); break;
        case ConnectionChange::Connected: ShowConnected(); break;
        case ConnectionChange::Disconnected: ShowDisconnected(); break;
    }
}

void TForm1::ShowConnected() {
    connected_ = true;
    ui->Shape1->setBrushColor(QColor(0, 255, 0));
    ui->Button2->setText(QStringLiteral("Отключить"));
    ui->PageControl1->setEnabled(true);
    // Whatever was selected or typed before: an index that is already
    // 0 would leave a typed text in place.
    ui->ComboBox2->setCurrentIndex(0);
    ui->ComboBox2->setEditText(ui->ComboBox2->itemText(0));
    ui->ComboBox1->setEnabled(false);
    ui->ComboBox3->setEnabled(false);
}

void TForm1::ShowDisconnected() {
    connected_ = false;
    ui->Shape1->setBrushColor(QColor(Qt::red));
    ui->Button2->setText(QStringLiteral("Подключить"));
    ui->PageControl1->setEnabled(false);
    ui->ComboBox1->setEnabled(true);
    ui->ComboBox3->setEnabled(true);
}

// A request to end the application made during the run (Закрыть at a stop
// check or in a message box, or the check's own) is carried out once the run
// has returned to the loop that started it.
void TForm1::StartRun() {
    Rules().Start([this] {
        try {
            fpcore::RunPrinterCheck(*this);
        } catch (...) {
            if (!Rules().EndRequested()) throw;  // the application's error box, and it goes on
            // The application ends next: show the error while it can be seen.
            ConsoleApplication::ShowException(ConsoleApplication::CurrentExceptionText());
        }
    });
    EndApplicationIfIdle();
}

void TForm1::StopRun() { fpcore::RunRules::Stop(*this); }

void TForm1::ClearLog() {
    ui->RichEdit1->clear();
    logHasLines_ = false;
}

void TForm1::SaveLog() {
    if (!SaveDialog1.Execute(this)) return;
    SaveLogTo(SaveDialog1.FileName);
}

// A failed save leaves the old file as it was (see WriteLogFile); the
// failure propagates to the application's exception display.
void TForm1::SaveLogTo(const QString &fileName) const {
    const fpcore::LogFileResult written =
        fpcore::WriteLogFile(QFile::encodeName(fileName).toStdString(), LogLinesCp1251());
    if (written.ok()) return;
    const QString what = written.error == fpcore::LogFileError::CannotCreate
                             ? QStringLiteral("Невозможно создать файл \"%1\". %2")
                             : QStringLiteral("Ошибка записи в файл \"%1\". %2");
    throw std::runtime_error(what.arg(fileName, QString::fromLocal8Bit(written.reason)).toStdString());
}

// ---- The log -------------------------------------------------------------

QStringList TForm1::LogLines() const {
    QStringList lines;
    if (!logHasLines_) return lines;
    for (QTextBlock b = ui->RichEdit1->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

std::vector<std::string> TForm1::LogLinesCp1251() const {
    std::vector<std::string> lines;
    for (const QString &line : LogLines()) lines.push_back(ToCp1251(line));
    return lines;
}

QByteArray TForm1::LogFileBytes() const {
    return QByteArray::fromStdString(fpcore::LogFileBytes(LogLinesCp1251()));
}

// A new block at the end, unless the log is empty: an empty document already
// has its one block, which takes the first line (even an empty one).
void TForm1::AppendLog(std::string_view line) {
    QTextCursor end(ui->RichEdit1->document());
    end.movePosition(QTextCursor::End);
    if (logHasLines_) end.insertBlock();
    end.insertText(FromCp1251(line));
    logHasLines_ = true;
}

void TForm1::ScrollLogToEnd() {
    QScrollBar *bar = ui->RichEdit1->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TForm1::RepaintLog() { ui->RichEdit1->repaint(); }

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

// The check returns at once after asking; the application ends then.
void TForm1::Terminate() {
    Rules().Terminate();
    EndApplicationIfIdle();
}

// Ending is a flag of the window's own, not a quit event: a message box's
// loop inside the run would take such an event and the main loop would never
// see it. The window stays up until the run is over.
void TForm1::EndApplication() {
    Rules().End();
    EndApplicationIfIdle();
}

// Releases the port and ends every event loop; main() returns from exec().
void TForm1::EndApplicationIfIdle() {
    if (!Rules().EndNow()) return;
    if (IsConnected() && CloseFPport() != 0) ShowDisconnected();
    QCoreApplication::exit(0);
}

std::string TForm1::CycleText() { return ToCp1251(ui->ComboBox2->currentText()); }
std::string TForm1::PauseText() { return ToCp1251(ui->Edit1->text()); }
bool TForm1::NoFiscalChecked() { return ui->CheckBox1->isChecked(); }
void TForm1::SetStartEnabled(bool enabled) { ui->Button3->setEnabled(enabled); }
void TForm1::SetStopEnabled(bool enabled) { ui->Button4->setEnabled(enabled); }

// The pause lets the window's events run (paint, tabs, Стоп, Закрыть), so
// that a minute's wait never leaves a window that does not answer. It ends
// early once Стоп or Отключить asked the run to stop: the run's next stop
// check then ends it as usual. Закрыть pressed during the wait stops the run
// the same way, so that the window ends at once rather than a minute later;
// one taken before the wait (at a stop check) keeps its meaning, the run
// goes on to its end. The wait sleeps in the event dispatcher until the
// deadline on the monotonic clock.
void TForm1::Sleep(uint32_t ms) {
    if (SleepHook) {
        SleepHook(ms);
        return;
    }
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    const bool endAlreadyRequested = EndRequested();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        wake.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (EndRequested() && !endAlreadyRequested) State().StopRequested = true;
        if (State().StopRequested) return;
    }
}

// ---- The clock ---------------------------------------------------------

std::string TForm1::DateTimeLine() {
    return fpcore::DateTimeLineNow();
}
std::string TForm1::ClockDateText() { return ToCp1251(clocktext::ClockDate(QDate::currentDate())); }
std::string TForm1::ClockTimeText() { return ToCp1251(clocktext::ClockTime(QTime::currentTime(), QLocale::system())); }
