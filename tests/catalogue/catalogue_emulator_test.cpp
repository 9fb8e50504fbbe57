// SPDX-License-Identifier: MIT
// The emulator understands every code of the catalogue: each command
// function, called in the order a till would use them, completes its
// exchange and the printer neither calls the command invalid nor its data
// malformed.
#include <set>
#include <string>

#include "catalogue_support.h"

namespace cattest {
namespace {

// One call of the day and the command code its result must carry. The lambdas capture nothing, so
// they convert to the plain function pointer.
struct Step {
    const char *function;
    int code;
    int (*call)(ResultCallback cb);
};

// The optional arguments begin with an empty one, which supplies the comma after the 0:
// STEP(GetStatus, 74, , 0) calls GetStatus(nullptr, cb, 0, 0), while STEP(PrintDiagnosticInfo, 71)
// calls PrintDiagnosticInfo(nullptr, cb, 0).
#define STEP(function, code, ...) \
    Step { #function, code, [](ResultCallback cb) { return function(nullptr, cb, 0 __VA_ARGS__); } }

// The order matters, as all steps run against the same printer: a receipt is opened before its
// lines and closed before the next one opens. Codes may repeat, since several functions can share
// a command, as the three with 43 do.
const Step kDay[] = {
    STEP(GetStatus, 74, , 0),
    STEP(GetDiagnosticInfo, 90, , 1),
    STEP(PrintDiagnosticInfo, 71),
    STEP(GetTaxNumber, 99),
    STEP(GetMulDecCurRF, 83),
    STEP(GetCurrentTaxRates, 97),
    STEP(GetLastTaxRates, 50, , ""),
    STEP(GetTaxRates, 50, , "010124", "311224", ""),
    STEP(SetDateTime, 61, , "15-06-24", "10:30"),
    STEP(GetDateTime, 62),
    STEP(DisplayDateTime, 63),
    STEP(ClearDisplay, 33),
    STEP(DisplayTextUL, 47, , "Upper"),
    STEP(DisplayTextLL, 35, , "Lower"),
    STEP(DisplayFreeText, 100, , "Over both lines of the display"),
    STEP(SetHeaderFooter, 43, , 1, "Shop"),
    STEP(SetPrintOptions, 43, , 0, 1, 0, 0),
    STEP(SetForwardHeader, 43, , 0),
    STEP(OpenNonfiscalReceipt, 38),
    STEP(PrintNonfiscalText, 42, , "Text"),
    STEP(CloseNonfiscalReceipt, 39, , 0, 0),
    STEP(AdvancePaper, 44, , 2),
    STEP(OpenFiscalReceipt, 48, , 1, 1),
    STEP(RegisterItem, 49, , "Bread", 'A', 10),
    STEP(RegisterAndDisplay, 52, , "Milk", 'B', 5.5),
    STEP(PrintFiscalText, 54, , "Thank you"),
    STEP(SubTotal, 51, , 0, 1),
    STEP(Total, 53, , "", 'P', 20),
    STEP(PrintInvoice, 55),
    STEP(CloseFiscalReceipt, 56, , 0, 0, 0),
    STEP(OpenRepReceipt, 75, , 1, ""),
    STEP(PrintRepFreeText, 84, , "Note"),
    STEP(CloseRepReceipt, 77, , ""),
    STEP(ServiceInputOutput, 70, , 100),
    STEP(ServiceInputOutput, 70, , -50),
    STEP(GetFiscalClosureStatus, 76, , 1),
    STEP(DayInfo, 110),
    STEP(GetCurrentSums, 67, , ""),
    STEP(GetCurrentTaxes, 65, , ""),
    STEP(GetFreeClosures, 68, , ""),
    STEP(FiscalClosure, 69, , '2'),
    STEP(FiscalClosure, 69, , '0'),
    STEP(LastFiscalClosure, 64, , ""),
    STEP(FiscalMemoryLookup, 66, , 1, ""),
    STEP(PrintFiscalMemoryByNum, 73, , 1, 1, 1, ""),
    STEP(PrintFiscalMemoryByDate, 94, , "010124", "311299", 0, ""),
    STEP(PrintReportByNum, 95, , 1, 1, ""),
    STEP(PrintReportByDate, 79, , "010124", "311299", ""),
    STEP(HexDump, 88, , 0, 255, ""),
    STEP(ProgramTestArea, 89, , 0),
    STEP(SetTaxRates, 96, , 20, 0, 7, 0),
    STEP(SetMulDecCurRF, 83, , 0, 2, "UAH", 4),
    STEP(SetTaxNumber, 98, , "123456789012"),
    STEP(SetFMNumber, 87, , "0000012345"),
    STEP(SetCountrySerial, 91, , 804, "KL00012345"),
    STEP(Fiscalise, 72, , "1234567890", ""),
};

#undef STEP

class CatalogueAgainstEmulator : public PrinterTest {};

TEST_F(CatalogueAgainstEmulator, EveryCommandIsUnderstood) {
    std::set<std::string> functions;
    for (const Step &s : kDay) {
        SCOPED_TRACE(s.function);
        functions.insert(s.function);
        // Emptied for each step, so that the size check below counts this call's results alone.
        deliveries.clear();
        // ASSERT ends the test here, because later steps build on the state this one leaves; the
        // EXPECT checks let the day go on.
        ASSERT_EQ(s.call(recordResult), 0);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].cmd, s.code);
        // Only these five bits fail a step. Other bits in the error word are tolerated, so this
        // does not prove that the printer carried the command out.
        EXPECT_EQ(deliveries[0].errorWord & (ErrBadCommand | ErrSyntax | ErrTimeout | ErrNak | ErrChecksum), 0u)
            << std::hex << deliveries[0].errorWord;
    }
    // There are 56 steps but 54 names, as ServiceInputOutput and FiscalClosure each appear twice.
    // A function added to the catalogue needs a step above and a new number here.
    EXPECT_EQ(functions.size(), 54u);  // the day covers the whole catalogue
    // One request in the history per step: a repeated or additional one would show up here.
    EXPECT_EQ(printer_->emulator.history().size(), std::size(kDay));
    // Of the two closures in the day, exactly one may count as a Z report.
    EXPECT_EQ(printer_->emulator.state().zReportCount, 1);
}

}  // namespace
}  // namespace cattest
