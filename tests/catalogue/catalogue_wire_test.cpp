// SPDX-License-Identifier: MIT
// Every command function, called with no window and a callback against the
// emulator: the code and the exact data bytes that reach the wire (after the
// Windows-1251 -> CP866 conversion), and the record delivered for it.
#include <string>

#include "catalogue_support.h"
#include "text/cp1251.h"

namespace cattest {
namespace {

using fp::operator""_cp1251;

// A table of calls drives one parameterised test, and gtest runs each row as a test of its own
// with a fresh driver and emulator, so no row depends on what another left behind. The row's
// lambda gets the callback and a user parameter, the driver writes its frames to the in-memory
// port, and requestFrames splits them back into code and data. Only the last frame is compared
// with the row, because some rows first send a long header line to leave old text in the buffer.
// The collected records are then matched with the frames in number, and the last one in content.
struct WireCase {
    const char *name;
    int code;
    std::string wire;  // the data bytes of the last request frame
    int (*call)(ResultCallback cb, int32_t up);
};

// gtest finds this function through the namespace of WireCase and uses it to show the parameter of
// a failed test. Without it the struct would be printed as raw bytes.
void PrintTo(const WireCase &c, std::ostream *os) { *os << c.name; }

// FP3 stands for the three common arguments inside a row's call.
#define FP3 nullptr, cb, up
// The names cb and up inside a row's call are the lambda's own parameters, which FP3 relies on.
// The lambda captures nothing, so that it converts to the function pointer in WireCase; kLongLine
// is usable there because it is static. A row that needs two commands puts them in parentheses
// with a comma between: they run from left to right and only the last result is returned.
#define ROW(name, code, wire, ...) \
    WireCase { name, code, wire, [](ResultCallback cb, int32_t up) { return __VA_ARGS__; } }

// A header line long enough to fill much of CmdDataBuf.
const char kLongLine[] = "0123456789012345678901234567890123456789012345678901234567890123456789";

const WireCase kCases[] = {
    // Non-fiscal receipt and paper
    ROW("OpenNonfiscalReceipt", 38, "", OpenNonfiscalReceipt(FP3)),
    ROW("PrintNonfiscalText", 42, "\x92\xA5\xE1\xE2 1", PrintNonfiscalText(FP3, "Тест 1"_cp1251)),
    ROW("PrintNonfiscalText_percent_not_a_format", 42, "50% %s", PrintNonfiscalText(FP3, "50% %s")),
    ROW("CloseNonfiscalReceipt_off", 39, "00", CloseNonfiscalReceipt(FP3, 0, 0)),
    ROW("CloseNonfiscalReceipt_any_nonzero_is_on", 39, "11", CloseNonfiscalReceipt(FP3, 7, -1)),
    ROW("CloseNonfiscalReceipt_flag2", 39, "01", CloseNonfiscalReceipt(FP3, 0, 1)),
    ROW("AdvancePaper", 44, "3", AdvancePaper(FP3, 3)),
    ROW("AdvancePaper_zero", 44, "0", AdvancePaper(FP3, 0)),
    ROW("AdvancePaper_negative", 44, "-2", AdvancePaper(FP3, -2)),

    // Header, footer and print options
    ROW("SetHeaderFooter", 43, "3ABC", SetHeaderFooter(FP3, 3, "ABC")),
    ROW("SetHeaderFooter_empty_text", 43, "3", SetHeaderFooter(FP3, 3, "")),
    ROW("SetHeaderFooter_line_mod_256", 43, "3x", SetHeaderFooter(FP3, 0x103, "x")),
    ROW("SetHeaderFooter_cyrillic", 43, "0\x8A\xA0\xE1\xE1\xA0", SetHeaderFooter(FP3, 0, "Касса"_cp1251)),
    ROW("SetPrintOptions_flag3", 43, "P0010", SetPrintOptions(FP3, 0, 0, 1, 0)),
    ROW("SetPrintOptions_any_nonzero_is_on", 43, "P1101", SetPrintOptions(FP3, 7, -1, 0, INT32_MIN)),
    ROW("SetForwardHeader_off", 43, "H0", SetForwardHeader(FP3, 0)),
    ROW("SetForwardHeader_on", 43, "H1", SetForwardHeader(FP3, 2)),

    // Fiscal receipt
    ROW("OpenFiscalReceipt", 48, "00001,9173,00000,I", OpenFiscalReceipt(FP3, 1, 2)),
    ROW("OpenFiscalReceipt_arguments_ignored", 48, "00001,9173,00000,I", OpenFiscalReceipt(FP3, 99, -5)),
    ROW("RegisterItem", 49, "\x95\xAB\xA5\xA1\tB12.50", RegisterItem(FP3, "Хлеб"_cp1251, 'B', 12.5)),
    ROW("RegisterItem_group_0_is_P", 49, "ABC\tP1.25", RegisterItem(FP3, "ABC", 0, 1.25)),
    ROW("RegisterItem_group_blank_is_P", 49, "ABC\tP1.25", RegisterItem(FP3, "ABC", ' ', 1.25)),
    ROW("RegisterItem_group_cyrillic", 49, "ABC\t\x80" "1.25", RegisterItem(FP3, "ABC", 0xC0, 1.25)),
    ROW("RegisterItem_group_low_byte", 49, "ABC\tA1.25", RegisterItem(FP3, "ABC", 0x141, 1.25)),
    ROW("RegisterItem_negative", 49, "ABC\tA-0.50", RegisterItem(FP3, "ABC", 'A', -0.5)),
    ROW("RegisterAndDisplay", 52, "ABC\tB1.25", RegisterAndDisplay(FP3, "ABC", 'B', 1.25)),
    ROW("RegisterAndDisplay_group_0_is_P", 52, "ABC\tP2.00", RegisterAndDisplay(FP3, "ABC", 0, 2)),
    ROW("SubTotal", 51, "10", SubTotal(FP3, 1, 0)),
    ROW("SubTotal_after_long_header", 51, "01",
        (SetHeaderFooter(FP3, 1, kLongLine), SubTotal(FP3, 0, 1))),
    ROW("Total", 53, "ABC\tP10.00", Total(FP3, "ABC", 'P', 10)),
    ROW("Total_payment_0_is_P", 53, "ABC\tP5.00", Total(FP3, "ABC", 0, 5)),
    ROW("Total_payment_blank_stays", 53, "ABC\t 5.00", Total(FP3, "ABC", ' ', 5)),
    ROW("Total_payment_other", 53, "\tC0.01", Total(FP3, "", 'C', 0.005)),
    ROW("PrintFiscalText", 54, "Text", PrintFiscalText(FP3, "Text")),
    ROW("PrintInvoice", 55, "", PrintInvoice(FP3)),
    ROW("CloseFiscalReceipt", 56, "010", CloseFiscalReceipt(FP3, 0, 1, 0)),
    ROW("CloseFiscalReceipt_all_on", 56, "111", CloseFiscalReceipt(FP3, 1, -1, 9)),

    // Service receipt and cash movements
    ROW("OpenRepReceipt_on_no_tail", 75, "D", OpenRepReceipt(FP3, 1, "")),
    ROW("OpenRepReceipt_off_with_tail", 75, "P,X", OpenRepReceipt(FP3, 0, "X")),
    ROW("PrintRepFreeText", 84, "Free text", PrintRepFreeText(FP3, "Free text")),
    ROW("CloseRepReceipt", 77, "", CloseRepReceipt(FP3, "")),
    ROW("ServiceInputOutput_in", 70, "10.00", ServiceInputOutput(FP3, 10)),
    ROW("ServiceInputOutput_out", 70, "-10.00", ServiceInputOutput(FP3, -10)),
    ROW("ServiceInputOutput_zero", 70, "0.00", ServiceInputOutput(FP3, 0)),
    ROW("ServiceInputOutput_quarter", 70, "1.25", ServiceInputOutput(FP3, 1.25)),
    ROW("ServiceInputOutput_no_grouping", 70, "1234567.89", ServiceInputOutput(FP3, 1234567.891)),
    // Rounded as printf rounds: the binary value of 2.675 lies below it.
    ROW("ServiceInputOutput_binary_rounding", 70, "2.67", ServiceInputOutput(FP3, 2.675)),
    // printf's sign for a negative value that rounds to zero is kept.
    ROW("ServiceInputOutput_negative_zero", 70, "-0.00", ServiceInputOutput(FP3, -0.001)),

    // Customer display
    ROW("ClearDisplay", 33, "", ClearDisplay(FP3)),
    ROW("DisplayTextLL", 35, "Lower", DisplayTextLL(FP3, "Lower")),
    ROW("DisplayTextUL", 47, "\x82\xA5\xE0\xE5", DisplayTextUL(FP3, "Верх"_cp1251)),
    ROW("DisplayDateTime", 63, "", DisplayDateTime(FP3)),
    ROW("DisplayFreeText", 100, "Both lines", DisplayFreeText(FP3, "Both lines")),

    // Clock
    ROW("SetDateTime", 61, "01-02-24 10:30", SetDateTime(FP3, "01-02-24", "10:30")),
    ROW("SetDateTime_empty_texts", 61, " ", SetDateTime(FP3, "", "")),
    ROW("GetDateTime", 62, "", GetDateTime(FP3)),

    // Closures and day information
    ROW("FiscalClosure_X", 69, "2", FiscalClosure(FP3, '2')),
    ROW("FiscalClosure_Z", 69, "0", FiscalClosure(FP3, '0')),
    ROW("FiscalClosure_character_0", 69, "", FiscalClosure(FP3, 0)),
    ROW("GetFiscalClosureStatus_on", 76, "T", GetFiscalClosureStatus(FP3, 5)),
    ROW("GetFiscalClosureStatus_off", 76, "", GetFiscalClosureStatus(FP3, 0)),
    ROW("LastFiscalClosure", 64, "0", LastFiscalClosure(FP3, "0")),
    ROW("GetCurrentTaxes", 65, "", GetCurrentTaxes(FP3, "")),
    ROW("GetCurrentSums", 67, "1", GetCurrentSums(FP3, "1")),
    ROW("GetFreeClosures", 68, "", GetFreeClosures(FP3, "")),
    ROW("DayInfo", 110, "", DayInfo(FP3)),

    // Fiscal memory
    ROW("FiscalMemoryLookup", 66, "0005", FiscalMemoryLookup(FP3, 5, "")),
    ROW("FiscalMemoryLookup_wide_with_tail", 66, "12345,X", FiscalMemoryLookup(FP3, 12345, "X")),
    ROW("PrintFiscalMemoryByNum_S", 73, "0001,0025S", PrintFiscalMemoryByNum(FP3, 1, 25, 1, "")),
    ROW("PrintFiscalMemoryByNum_no_S", 73, "0001,0025", PrintFiscalMemoryByNum(FP3, 1, 25, 0, "")),
    ROW("PrintFiscalMemoryByNum_no_S_tail", 73, "0001,0025,X", PrintFiscalMemoryByNum(FP3, 1, 25, 0, "X")),
    ROW("PrintFiscalMemoryByNum_S_tail", 73, "0001,0025S,X", PrintFiscalMemoryByNum(FP3, 1, 25, -1, "X")),
    ROW("PrintFiscalMemoryByDate_S", 94, "010124,311224S", PrintFiscalMemoryByDate(FP3, "010124", "311224", 1, "")),
    ROW("PrintFiscalMemoryByDate_no_S", 94, "010124,311224", PrintFiscalMemoryByDate(FP3, "010124", "311224", 0, "")),
    ROW("PrintFiscalMemoryByDate_short_date_padded", 94, " 10124,311224S",
        PrintFiscalMemoryByDate(FP3, "10124", "311224", 1, "")),
    ROW("PrintFiscalMemoryByDate_no_S_tail", 94, "010124,311224,X",
        PrintFiscalMemoryByDate(FP3, "010124", "311224", 0, "X")),
    // Longer dates are not cut by %6s, but the flag's cut at 13 takes them.
    ROW("PrintFiscalMemoryByDate_long_dates_cut_at_13", 94, "01-01-24,31-1",
        PrintFiscalMemoryByDate(FP3, "01-01-24", "31-12-24", 0, "")),
    ROW("PrintFiscalMemoryByDate_long_dates_with_S", 94, "01-01-24,31-12-24S",
        PrintFiscalMemoryByDate(FP3, "01-01-24", "31-12-24", 1, "")),
    ROW("PrintReportByNum_minimum_width", 95, "12345,0007", PrintReportByNum(FP3, 12345, 7, "")),
    ROW("PrintReportByNum_tail", 95, "0001,0002,X", PrintReportByNum(FP3, 1, 2, "X")),
    ROW("PrintReportByDate", 79, "010124,311224", PrintReportByDate(FP3, "010124", "311224", "")),
    ROW("PrintReportByDate_tail", 79, "010124,311224,X", PrintReportByDate(FP3, "010124", "311224", "X")),
    ROW("HexDump", 88, "000FF,01000", HexDump(FP3, 255, 4096, "")),
    ROW("HexDump_six_digits_and_tail", 88, "100000,FFFFFFFF,X", HexDump(FP3, 0x100000, 0xFFFFFFFF, "X")),
    ROW("SetFMNumber", 87, "0000012345", SetFMNumber(FP3, "0000012345")),

    // Diagnostics and status
    ROW("GetStatus_on", 74, "X", GetStatus(FP3, -1)),
    ROW("GetStatus_off", 74, "W", GetStatus(FP3, 0)),
    ROW("PrintDiagnosticInfo", 71, "", PrintDiagnosticInfo(FP3)),
    ROW("GetDiagnosticInfo_on", 90, "1", GetDiagnosticInfo(FP3, 7)),
    ROW("GetDiagnosticInfo_off", 90, "0", GetDiagnosticInfo(FP3, 0)),
    ROW("ProgramTestArea_on", 89, "T", ProgramTestArea(FP3, 1)),
    ROW("ProgramTestArea_off_blank", 89, " ", ProgramTestArea(FP3, 0)),

    // Settings
    ROW("SetMulDecCurRF_blank_after_currency", 83, "1,2,XYZ ,4", SetMulDecCurRF(FP3, 1, 2, "XYZ", 4)),
    ROW("GetMulDecCurRF", 83, "", GetMulDecCurRF(FP3)),
    ROW("SetTaxRates", 96, "20,00,07,100", SetTaxRates(FP3, 20, 0, 7, 100)),
    ROW("GetCurrentTaxRates", 97, "", GetCurrentTaxRates(FP3)),
    ROW("GetTaxRates", 50, "010124,311224", GetTaxRates(FP3, "010124", "311224", "")),
    ROW("GetTaxRates_tail", 50, "010124,311224,X", GetTaxRates(FP3, "010124", "311224", "X")),
    ROW("GetLastTaxRates", 50, "1", GetLastTaxRates(FP3, "1")),
    ROW("SetTaxNumber", 98, "123456789012", SetTaxNumber(FP3, "123456789012")),
    ROW("GetTaxNumber", 99, "", GetTaxNumber(FP3)),
    ROW("SetCountrySerial", 91, "380,AB123", SetCountrySerial(FP3, 380, "AB123")),
    ROW("Fiscalise", 72, "1234567890", Fiscalise(FP3, "1234567890", "")),
    ROW("Fiscalise_text_and_tail", 72, "12,X", Fiscalise(FP3, "12", "X")),
    ROW("Fiscalise_tail_alone", 72, "X", (SetHeaderFooter(FP3, 1, kLongLine), Fiscalise(FP3, "", "X"))),
    ROW("Fiscalise_both_empty", 72, "", Fiscalise(FP3, "", "")),
};

#undef ROW
#undef FP3

// PrinterTest brings SetUp and TearDown, which run around each row, and WithParamInterface brings
// GetParam. Both bases are needed for TEST_P.
class WireTest : public PrinterTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, SendsItsCodeAndDataAndDeliversTheRecord) {
    const WireCase &c = GetParam();
    // A negative value beyond 16 bits shows that the whole number comes back with its sign: cut to
    // 16 bits, -123456 would return as 7616.
    const int32_t userParam = -123456;

    // A failure here does not end the test, so the checks below can still show what was sent. They
    // read the port and the records without waiting, which relies on the exchange being over when
    // the call returns.
    EXPECT_EQ(c.call(recordResult, userParam), 0);

    const std::vector<Request> sent = requests();
    // Ends the test if nothing was sent, since back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    // In SubTotal_after_long_header the first frame has code 43 and the last one 51; the row
    // describes the last.
    EXPECT_EQ(sent.back().cmd, c.code);
    // The lengths must agree too, so leftovers of the long header line behind a short text would
    // fail here.
    EXPECT_EQ(sent.back().data, c.wire);

    // One record is due for each frame, two in the rows that send two commands. As sent is not
    // empty, passing this also makes the back() calls below valid.
    ASSERT_EQ(deliveries.size(), sent.size());
    EXPECT_EQ(deliveries.back().cmd, c.code);
    EXPECT_EQ(deliveries.back().userParam, userParam);
    // Only these four bits have to be clear. Rows send commands out of their usual order, such as
    // CloseFiscalReceipt with no receipt opened, and the other bits of the error word are not
    // judged here.
    EXPECT_EQ(deliveries.back().errorWord & (ErrTimeout | ErrNak | ErrChecksum | ErrBadCommand), 0u);
}

// The last argument names each test after its row instead of its index, so a single row can be
// picked with a gtest filter. gtest accepts only letters, digits and underscores in such a name
// and stops on a duplicate, so a new row needs a name of its own in that form.
INSTANTIATE_TEST_SUITE_P(Catalogue, WireTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cattest
