/* SPDX-License-Identifier: MIT */
// A fresh window per test with its message boxes, error boxes and pauses
// replaced: boxes are recorded in Unicode, pauses advance virtual time (real
// time when a test switched it off). The driver starts from "program start".
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>

#include <memory>
#include <optional>
#include <string>

#include "ConsoleApplication.h"
#include "MainForm.h"
#include "Shape.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "platform/clock.h"
#include "fptesting/memory_port.h"
#include "state.h"
#include "text_cp1251.h"

namespace guitest {

inline const QColor kRed(255, 0, 0);
inline const QColor kLime(0, 255, 0);

// A control's own enabled state, whatever its page control's: a button on
// the disabled page keeps the state it was given.
inline bool SelfEnabled(const QWidget *w) { return !w->testAttribute(Qt::WA_ForceDisabled); }

inline std::string Cp(const QString &text) { return fpcore::utf8ToCp1251(text.toStdString()); }

// The window's controls under their designer names, found as the form file
// names them (the window keeps its generated form private).
struct Controls {
    template <typename T>
    static T *Find(const QWidget &form, const char *name) {
        T *control = form.findChild<T *>(QString::fromLatin1(name));
        if (!control) ADD_FAILURE() << "no control " << name;
        return control;
    }

    explicit Controls(const QWidget &form)
        : PageControl1(Find<QTabWidget>(form, "PageControl1")),
          TabSheet1(Find<QWidget>(form, "TabSheet1")),
          TabSheet6(Find<QWidget>(form, "TabSheet6")),
          RichEdit1(Find<QPlainTextEdit>(form, "RichEdit1")),
          Edit1(Find<QLineEdit>(form, "Edit1")),
          Label1(Find<QLabel>(form, "Label1")),
          Label2(Find<QLabel>(form, "Label2")),
          CheckBox1(Find<QCheckBox>(form, "CheckBox1")),
          ComboBox1(Find<QComboBox>(form, "ComboBox1")),
          ComboBox2(Find<QComboBox>(form, "ComboBox2")),
          ComboBox3(Find<QComboBox>(form, "ComboBox3")),
          Button1(Find<QPushButton>(form, "Button1")),
          Button2(Find<QPushButton>(form, "Button2")),
          Button3(Find<QPushButton>(form, "Button3")),
          Button4(Find<QPushButton>(form, "Button4")),
          Button5(Find<QPushButton>(form, "Button5")),
          Button6(Find<QPushButton>(form, "Button6")),
          Memo1(Find<QTextEdit>(form, "Memo1")),
          Shape1(Find<TShape>(form, "Shape1")) {}

    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet6;
    QPlainTextEdit *RichEdit1;
    QLineEdit *Edit1;
    QLabel *Label1;
    QLabel *Label2;
    QCheckBox *CheckBox1;
    QComboBox *ComboBox1;
    QComboBox *ComboBox2;
    QComboBox *ComboBox3;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;
    QPushButton *Button5;
    QPushButton *Button6;
    QTextEdit *Memo1;
    TShape *Shape1;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fp::resetDriverState();
        form = std::make_unique<TForm1>();
        ui.emplace(*form);
        form->MessageHook = [this](const QString &text) { messages << text; };
        form->SleepHook = [](uint32_t ms) { fp::platform::clockSleepMs(ms); };
        ConsoleApplication::ExceptionHook = [this](const QString &text) { errors << text; };
    }

    void TearDown() override {
        if (form && form->IsConnected()) CloseFPport();
        ui.reset();
        form.reset();
        ConsoleApplication::ExceptionHook = nullptr;
    }

    // A printer on COM<n> in this process, on virtual time.
    fpemu::InProcessPrinter &Printer(int com = 1) {
        printer.emplace(com);
        return *printer;
    }

    // The selections that the window's activation makes, then Connect.
    void Connect() {
        form->SelectDefaults();
        ui->Button2->click();
    }

    void AppendLog(const QString &line) { form->AppendLog(Cp(line)); }

    std::optional<fpemu::InProcessPrinter> printer;  // outlives the port's closing in TearDown
    std::unique_ptr<TForm1> form;
    std::optional<Controls> ui;
    QStringList messages;
    QStringList errors;
};

}  // namespace guitest
