// A fresh window per test with its message boxes, error boxes and pauses
// replaced: boxes are recorded in Unicode, pauses advance virtual time (real
// time when a test switched it off). The driver starts from "program start".
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "ConsoleApplication.h"
#include "MainForm.h"
#include "fpdriver.h"
#include "memory_attachment.h"
#include "platform/clock.h"
#include "platform/memory_port.h"
#include "state.h"
#include "text_cp1251.h"

namespace guitest {

inline const QColor kRed(255, 0, 0);
inline const QColor kLime(0, 255, 0);

// A control's own enabled state, whatever its page control's: a button on
// the disabled page keeps the state it was given.
inline bool SelfEnabled(const QWidget *w) { return !w->testAttribute(Qt::WA_ForceDisabled); }

inline std::string Cp(const QString &text) { return fpcore::utf8ToCp1251(text.toStdString()); }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fp::resetDriverState();
        form = std::make_unique<TForm1>();
        form->MessageHook = [this](const QString &text) { messages << text; };
        form->SleepHook = [](uint32_t ms) { fp::platform::clockSleepMs(ms); };
        ConsoleApplication::ExceptionHook = [this](const QString &text) { errors << text; };
    }

    void TearDown() override {
        if (form && form->IsConnected()) CloseFPport();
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
        form->FormActivate();
        form->Button2->click();
    }

    void AppendLog(const QString &line) { form->AppendLog(Cp(line)); }

    std::optional<fpemu::InProcessPrinter> printer;  // outlives the port's closing in TearDown
    std::unique_ptr<TForm1> form;
    QStringList messages;
    QStringList errors;
};

}  // namespace guitest
