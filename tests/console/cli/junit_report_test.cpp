// SPDX-License-Identifier: MIT
// fprun's JUnit report, produced by whole runs against the in-process
// printer on virtual time, parsed and checked against the schema CI servers
// read (xmllint, with the schema file shipped beside these tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "../../support/temp_folder.h"
#include "capture.h"
#include "fake_window.h"
#include "fpdriver.h"
#include "junit_report.h"
#include "memory_attachment.h"
#include "state.h"
#include "printer_check.h"

namespace {

namespace fs = std::filesystem;
using fpcore::RunEnd;
using fpemu::FaultKind;
using fptest::Capture;

constexpr std::time_t kStartedAt = 1145369109;  // 18.04.2006 14:05:09 UTC

// The ErrorWord written after "ErrorWord 0x" in a text.
uint32_t ErrorWordIn(const std::string &text) {
    const size_t at = text.find("ErrorWord 0x");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str() + at + 12, nullptr, 16));
}

class JUnit : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "xmllint checks the reports on the Linux side";
#endif
        fp::resetDriverState();
        fpcore::SelectSession(&w.Session());
        ASSERT_NE(InitFPport(1, 19200), -1);
        file = (dir / "report.xml").string();
    }
    void TearDown() override {
        CloseFPport();
        fpcore::SelectSession(nullptr);
    }

    // Runs with the report behind the window and writes it as fprun does.
    RunEnd Run() {
        fprun::JUnitReport report(w.noFiscal,
                                  {[] { return static_cast<int64_t>(fp::platform::clockNowMs()); },
                                   [] { return kStartedAt; }},
                                  "rack-7");
        w.report = &report;
        const RunEnd end = fpcore::RunPrinterCheck(w);
        report.End(end, w);
        w.report = nullptr;
        std::string error;
        EXPECT_TRUE(fprun::WriteJUnitFile(file, report.Xml(), &error)) << error;
        return end;
    }

    // The report passes the schema (xmllint names the problem otherwise).
    void ExpectValid() {
        const std::string out =
            Capture("xmllint --noout --schema '" FP_JUNIT_XSD "' '" + file + "' 2>&1; echo \"exit=$?\"");
        EXPECT_NE(out.find("validates"), std::string::npos) << out;
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    }
    // An XPath expression evaluated on the report (xmllint parses it).
    std::string Query(const std::string &xpath) {
        return Capture("xmllint --xpath '" + xpath + "' '" + file + "' 2>/dev/null");
    }
    std::string Case(const std::string &name) { return "//testcase[@name=\"" + name + "\"]"; }

    void Refuse(int cmd, int occurrence, uint32_t bits = ErrGeneral | ErrNotAllowed) {
        printer.emulator.addFault({FaultKind::ErrorBits, cmd, occurrence, bits});
    }

    fpemu::InProcessPrinter printer{1};
    fprun::ReportedWindow<fptest::FakeWindow> w;
    fptest::TempFolder scratch{"junit_test"};
    const fs::path dir = scratch.path();
    std::string file;
};

TEST_F(JUnit, FailedCommandAndTheStepsTheNoFiscalOptionLeavesOut) {
    w.noFiscal = true;
    Refuse(99, 1);  // the tax number, with a message box
    Refuse(35, 5);  // one lower-line display window, quiet
    ASSERT_EQ(Run(), RunEnd::Completed);
    ExpectValid();

    EXPECT_EQ(Query("count(//testsuite)"), "1");
    EXPECT_EQ(Query("string(//testsuite/@name)"), "Проход теста 1");
    EXPECT_EQ(Query("string(//testsuite/@timestamp)").size(), 19u);
    EXPECT_EQ(Query("string(//testsuite/@hostname)"), "rack-7");
    EXPECT_EQ(Query("count(//testcase)"), "17");
    // Totals on both levels.
    for (const char *level : {"/testsuites", "//testsuite"}) {
        EXPECT_EQ(Query(std::string("string(") + level + "/@tests)"), "17") << level;
        EXPECT_EQ(Query(std::string("string(") + level + "/@failures)"), "2") << level;
        EXPECT_EQ(Query(std::string("string(") + level + "/@skipped)"), "7") << level;
        EXPECT_EQ(Query(std::string("string(") + level + "/@errors)"), "0") << level;
    }

    // The failure on the tax number's case: failure line, box, command, ErrorWord.
    const std::string tax = Case("05 Получить налоговый номер");
    EXPECT_EQ(Query("string(" + tax + "/failure/@message)"), "Ошибка получения налогового номера");
    const std::string type = Query("string(" + tax + "/failure/@type)");
    EXPECT_EQ(type.rfind(fpcore::cp1251ToUtf8(CmdDescription(99)) + ", ErrorWord 0x", 0), 0u) << type;
    EXPECT_EQ(ErrorWordIn(type) & (ErrGeneral | ErrNotAllowed), ErrGeneral | ErrNotAllowed) << type;
    const std::string body = Query("string(" + tax + "/failure)");
    EXPECT_NE(body.find("Сообщение: Команда не разрешена"), std::string::npos) << body;
    EXPECT_EQ(Query("count(//testcase[failure])"), "2");
    // The quiet display step fails too, without a box, named by its command.
    const std::string lower = Case("08 Тест индикаторов клиента - строка 2");
    EXPECT_EQ(Query("count(" + lower + "/failure)"), "1");
    const std::string lowerType = Query("string(" + lower + "/failure/@type)");
    EXPECT_EQ(lowerType.rfind(fpcore::cp1251ToUtf8(CmdDescription(35)), 0), 0u) << lowerType;
    EXPECT_EQ(ErrorWordIn(lowerType) & ErrNotAllowed, ErrNotAllowed) << lowerType;

    // Skipped: steps 10 to 16, in order, between the upper display line and the timer.
    EXPECT_EQ(Query("count(//testcase[skipped])"), "7");
    std::string skipped;
    for (int i = 1; i <= 7; ++i)
        skipped += Query("string((//testcase[skipped])[" + std::to_string(i) + "]/@name)") + "|";
    EXPECT_EQ(skipped,
              "10 Z-отчет|11 Служебный внос|12 Служебный вынос|13 Фискальный чек|14 Чек возврата|15 Отчет проданных товаров|16 Z-отчет|");
    EXPECT_EQ(Query("string(//testcase[10]/@name)"), "10 Z-отчет");
    EXPECT_EQ(Query("string(//testcase[17]/@name)"), "17 Тест таймера");
    EXPECT_NE(Query("string(//testcase[10]/skipped/@message)").find("--no-fiscal"), std::string::npos);

    // Durations follow the run's clock: the timer step waits a minute.
    EXPECT_GE(std::atof(Query("string(" + Case("17 Тест таймера") + "/@time)").c_str()), 60.0);
    EXPECT_LT(std::atof(Query("string(" + Case("01 Установка времени") + "/@time)").c_str()), 5.0);
    // The step's log lines go with it.
    EXPECT_NE(Query("string(" + Case("01 Установка времени") + "/system-out)").find("Установка времени - успешно"),
              std::string::npos);
}

// The report as an independent reader (Debian's junitparser) takes it, held
// against the run's log: unique names in run order, the log's steps and
// failures, totals that add up.
class JUnitRead : public JUnit, public ::testing::WithParamInterface<bool> {};

TEST_P(JUnitRead, AgreesWithTheLog) {
    w.noFiscal = GetParam();
    Refuse(99, 1);
    ASSERT_EQ(Run(), RunEnd::Completed);
    const std::string log = (dir / "log.txt").string();
    {
        std::ofstream out(log, std::ios::binary);
        for (const std::string &line : w.log) out << line << "\n";
    }
    const std::string verdict = Capture(FP_DEBIAN_PYTHON " '" FP_JUNIT_CHECK "' '" + file + "' '" + log + "' 2>&1");
    EXPECT_EQ(verdict.rfind("ok", 0), 0u) << verdict;
    EXPECT_EQ(Query("string(/testsuites/@failures)"), "1");
    EXPECT_EQ(Query("string(/testsuites/@tests)"), "17");
    // Steps that send this model nothing are skipped, saying so.
    const std::string refund = Query("string(" + Case("14 Чек возврата") + "/skipped/@message)");
    EXPECT_NE(refund.find(w.noFiscal ? "--no-fiscal" : "не посылает"), std::string::npos) << refund;
    EXPECT_EQ(Query("string(/testsuites/@skipped)"), w.noFiscal ? "7" : "2");
}

INSTANTIATE_TEST_SUITE_P(Cycles, JUnitRead, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "NoFiscal" : "Full"; });

TEST_F(JUnit, AbortedRunEndsOnTheFailedReceipt) {
    Refuse(53, 1);  // the payment
    ASSERT_EQ(Run(), RunEnd::Aborted);
    ExpectValid();
    EXPECT_EQ(Query("string(//testcase[last()]/@name)"), "13 Фискальный чек");
    EXPECT_EQ(Query("string(//testcase[last()]/failure/@message)"), "Ошибка оплаты");
    EXPECT_NE(Query("string(//testcase[last()]/system-out)").find("Конец теста"), std::string::npos);
    EXPECT_EQ(Query("string(/testsuites/@failures)"), "1");
    EXPECT_EQ(Query("string(/testsuites/@tests)"), "13");
}

TEST_F(JUnit, CyclesAreSuitesAndPrinterTextIsEscaped) {
    w.cycles = "2";
    w.noFiscal = true;
    // A reply text with markup, logged as it came.
    printer.emulator.state().taxNumber = "1<2&3>\"4'";
    int checks = 0;
    w.onCheck = [&](fptest::FakeWindow &win, int) {
        // Stop in the second cycle after its X report.
        if (std::count(win.log.begin(), win.log.end(), "X-отчет - успешно") == 2 && !win.State().StopRequested &&
            ++checks == 1)
            win.PressStop();
    };
    ASSERT_EQ(Run(), RunEnd::Stopped);
    ExpectValid();
    EXPECT_EQ(Query("count(//testsuite)"), "2");
    EXPECT_EQ(Query("string(//testsuite[2]/@name)"), "Проход теста 2");
    EXPECT_EQ(Query("count(//testsuite[2]/testcase)"), "6");
    EXPECT_NE(Query("string(//testsuite[2]/testcase[6]/system-out)").find("Тест остановлен"), std::string::npos);
    EXPECT_EQ(Query("string(//testsuite[1]/testcase[5]/system-out)"), "1<2&3>\"4'\nПолучить налоговый номер - успешно\n \n");
}

// Bytes XML cannot carry at all (control characters) become '?', so a
// strange line or reply never makes the report unreadable.
TEST_F(JUnit, ControlCharactersInTheLogKeepTheReportReadable) {
    fprun::JUnitReport report(false, {[] { return int64_t{0}; }, [] { return kStartedAt; }}, "h");
    auto event = [&](fpcore::RunEventKind kind, int step = 0) {
        fpcore::RunEvent e;
        e.kind = kind;
        e.cycle = 1;
        e.step = step;
        return e;
    };
    report.Event(event(fpcore::RunEventKind::CycleStarted));
    report.Event(event(fpcore::RunEventKind::StepStarted, 5));
    report.LogLine(fpcore::utf8ToCp1251("Шаг\x01\x1B"));
    fpcore::RunEvent failure = event(fpcore::RunEventKind::FailureLogged, 5);
    const std::string line = fpcore::utf8ToCp1251("Ошибка <\x07>");
    failure.text = line;
    report.Event(failure);
    report.End(RunEnd::Stopped);
    std::string error;
    ASSERT_TRUE(fprun::WriteJUnitFile(file, report.Xml(), &error)) << error;
    ExpectValid();
    EXPECT_EQ(Query("string(//testcase/@name)"), "05 Получить налоговый номер");
    EXPECT_EQ(Query("string(//testcase/system-out)"), "Шаг??\n");
    EXPECT_EQ(Query("string(//testcase/failure/@message)"), "Ошибка <?>");
}

TEST_F(JUnit, PrinterNotFitIsAnErrorBeforeAnyCycle) {
    printer.emulator.state().serialNumberSet = false;
    ASSERT_EQ(Run(), RunEnd::ApplicationEnded);
    ExpectValid();
    EXPECT_EQ(Query("string(/testsuites/@errors)"), "1");
    EXPECT_EQ(Query("string(//testcase/error/@message)"), "Фатальная ошибка!");
    EXPECT_EQ(Query("count(//testcase)"), "1");
}

}  // namespace

namespace {

// Every text the report takes is Windows-1251, the port's name and the
// cause of a lost port included; the XML has them all in UTF-8. A step
// that lost its port is an error even with failures logged before.
TEST_F(JUnit, EveryTextComesInOneEncoding) {
    fprun::JUnitReport report(false, {[] { return int64_t{0}; }, [] { return kStartedAt; }}, "h",
                              fpcore::utf8ToCp1251("/dev/принтер"));
    fpcore::RunEvent e;
    e.cycle = 1;
    e.kind = fpcore::RunEventKind::CycleStarted;
    report.Event(e);
    e.step = 5;
    e.kind = fpcore::RunEventKind::StepStarted;
    report.Event(e);
    e.kind = fpcore::RunEventKind::FailureLogged;
    e.text = fpcore::utf8ToCp1251("Ошибка");
    report.Event(e);
    report.PortLost(fpcore::utf8ToCp1251("Порт потерян: /dev/принтер: нет устройства"));
    report.End(RunEnd::Stopped);
    std::string error;
    ASSERT_TRUE(fprun::WriteJUnitFile(file, report.Xml(), &error)) << error;
    ExpectValid();
    EXPECT_EQ(Query("string(//testcase/@classname)"), "KL4470M./dev/принтер.cycle1");
    EXPECT_EQ(Query("string(//property[@name=\"port\"]/@value)"), "/dev/принтер");
    EXPECT_EQ(Query("string(//testcase/error/@message)"), "Порт потерян: /dev/принтер: нет устройства");
    EXPECT_EQ(Query("count(//testcase/failure)"), "0");
    EXPECT_EQ(Query("string(/testsuites/@errors)"), "1");
    EXPECT_EQ(Query("string(/testsuites/@failures)"), "0");
}

}  // namespace
