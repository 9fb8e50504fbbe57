/*
 * fpdriver.h - the KL4470M fiscal printer driver.
 *
 * One printer on one serial line, one exchange at a time. Every command
 * function frames one request, sends it, waits on the calling thread until
 * the reply has ended (or the line has stayed silent for 24 reads of 130 ms),
 * fills the driver's single RetData record and delivers it - to the stored
 * ResultCallback, or as a posted message - before it returns.
 *
 * Return values: 0 once an exchange has run and its record was delivered,
 * whatever the printer answered; -1 when the driver refused to start one: the
 * port was never opened, the data text is longer than a request frame carries
 * (85 bytes), a composed text would not fit the 95-byte composing buffer, or an
 * amount is not a finite number. Nothing is delivered then. What
 * the printer or the line objected to travels in RetData.ErrorWord.
 *
 * Texts are zero-terminated Windows-1251; the driver converts to and from the
 * printer's CP866 itself. The record and every text it points to belong to the
 * driver and stay valid only until the next exchange starts: copy what you keep.
 *
 * The header is valid C and C++.
 *
 * Calling conventions on Windows. The exported functions (FPAPI) are
 * __stdcall and exported under their plain names (InitFPport, RegisterItem),
 * on 32-bit and 64-bit Windows alike; on 32-bit the import library maps the
 * names a compiler makes of these declarations (RegisterItem@28) to them, so
 * link against it, or load by plain name with GetProcAddress. FPtimer has the
 * convention and argument sizes of a TIMERPROC and may be given to SetTimer.
 * A ResultCallback (FPCALLBACK) is __cdecl on 32-bit Windows: the caller
 * removes the argument. Hosts in other languages declare it so (Delphi:
 * cdecl; C#: [UnmanagedFunctionPointer(CallingConvention.Cdecl)]), and a
 * callback of the wrong convention corrupts the stack. 64-bit Windows and
 * other systems have a single convention: there these keywords change nothing.
 */
#ifndef FPDRIVER_H
#define FPDRIVER_H

#include <stdint.h>

#if defined(_WIN32)
#  define FPAPI __stdcall
   /* Spelled out, so that a host compiled with another default convention
    * (/Gz, -mrtd) still calls and is called the way the DLL expects. */
#  define FPCALLBACK __cdecl
#  if defined(FPDRIVER_BUILD)
#    define FPEXPORT __declspec(dllexport)
#  elif defined(FPDRIVER_STATIC)
     /* Plain declarations: they link to the static library, and to the DLL
      * through its import library as well. */
#    define FPEXPORT
#  else
#    define FPEXPORT __declspec(dllimport)
#  endif
#else
#  define FPAPI
#  define FPCALLBACK
#  if defined(FPDRIVER_BUILD)
#    define FPEXPORT __attribute__((visibility("default")))
#  else
#    define FPEXPORT
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A window handle: HWND on Windows; on other systems an opaque token that
 * names the queue a posted result goes to (NULL: the calling thread's). */
typedef void *FPWindow;

/* ErrorWord bits. Err* are errors, St* printer states. */
enum {
    ErrSyntax          = 0x00000001, /* S0 bit 0 */
    ErrBadCommand      = 0x00000002, /* S0 bit 1 */
    ErrDateTime        = 0x00000004, /* S0 bit 2 */
    ErrPrinting        = 0x00000008, /* S0 bit 4 */
    ErrOverflow        = 0x00000010, /* S1 bit 0 */
    ErrNotAllowed      = 0x00000020, /* S1 bit 1 */
    ErrRamCleared      = 0x00000040, /* S1 bit 2 */
    StRefund           = 0x00000080, /* S1 bit 3 */
    ErrRamCleared2     = 0x00000100, /* S1 bit 4 */
    ErrNoPaper         = 0x00000200, /* S2 bit 0 */
    StFiscalOpen       = 0x00000400, /* S2 bit 3 */
    StNonfiscalOpen    = 0x00000800, /* S2 bit 5 */
    Status1Bit5        = 0x00001000, /* S1 bit 5 */
    ErrNoFiscalMemory  = 0x00002000, /* S4 bit 2 */
    StFiscalNumberSet  = 0x00004000, /* S5 bit 5 */
    ErrFmWrite         = 0x00010000, /* S4 bit 0 */
    ErrFmFull          = 0x00020000, /* S4 bit 4 */
    ErrFmWriteLocked   = 0x00040000, /* S5 bit 0 */
    ErrLastZReport     = 0x00080000, /* S5 bit 2 */
    ErrFmLowSpace      = 0x00100000, /* S4 bit 3 */
    StFmFormatted      = 0x00200000, /* S5 bit 1 */
    Status5Bit3        = 0x00400000, /* S5 bit 3 */
    StSerialNumberSet  = 0x00800000, /* S5 bit 4 */
    ErrChecksum        = 0x01000000, /* link: reply checksum wrong, or frame cut short */
    ErrNak             = 0x02000000, /* link: the printer answered NAK */
    ErrTimeout         = 0x04000000, /* link: no reply ended before the line fell silent */
    ErrGeneral         = 0x08000000, /* S0 bit 5 */
    ErrFmGeneral       = 0x10000000  /* S4 bit 5 */
};

/* Message number of posted results unless SetMessageNum changes it. */
#define FP_DEFAULT_MESSAGE_NUM 4249

/* Command codes as they travel in a request and come back in RetData.CmdCode.
 * A code can serve several functions (43: header, footer and print options). */
enum {
    FP_CMD_CLEAR_DISPLAY          = 33,  /* ClearDisplay */
    FP_CMD_DISPLAY_LOWER          = 35,  /* DisplayTextLL */
    FP_CMD_OPEN_NONFISCAL         = 38,  /* OpenNonfiscalReceipt */
    FP_CMD_CLOSE_NONFISCAL        = 39,  /* CloseNonfiscalReceipt */
    FP_CMD_PRINT_NONFISCAL_TEXT   = 42,  /* PrintNonfiscalText */
    FP_CMD_HEADER_FOOTER_OPTIONS  = 43,  /* SetHeaderFooter, SetPrintOptions, SetForwardHeader */
    FP_CMD_ADVANCE_PAPER          = 44,  /* AdvancePaper */
    FP_CMD_DISPLAY_UPPER          = 47,  /* DisplayTextUL */
    FP_CMD_OPEN_FISCAL            = 48,  /* OpenFiscalReceipt */
    FP_CMD_REGISTER_ITEM          = 49,  /* RegisterItem */
    FP_CMD_TAX_RATES_FOR_PERIOD   = 50,  /* GetTaxRates, GetLastTaxRates */
    FP_CMD_SUBTOTAL               = 51,  /* SubTotal */
    FP_CMD_REGISTER_AND_DISPLAY   = 52,  /* RegisterAndDisplay */
    FP_CMD_TOTAL                  = 53,  /* Total */
    FP_CMD_PRINT_FISCAL_TEXT      = 54,  /* PrintFiscalText */
    FP_CMD_PRINT_INVOICE          = 55,  /* PrintInvoice */
    FP_CMD_CLOSE_FISCAL           = 56,  /* CloseFiscalReceipt */
    FP_CMD_SET_DATE_TIME          = 61,  /* SetDateTime */
    FP_CMD_GET_DATE_TIME          = 62,  /* GetDateTime */
    FP_CMD_DISPLAY_DATE_TIME      = 63,  /* DisplayDateTime */
    FP_CMD_LAST_FISCAL_CLOSURE    = 64,  /* LastFiscalClosure */
    FP_CMD_CURRENT_TAXES          = 65,  /* GetCurrentTaxes */
    FP_CMD_FISCAL_MEMORY_LOOKUP   = 66,  /* FiscalMemoryLookup */
    FP_CMD_CURRENT_SUMS           = 67,  /* GetCurrentSums */
    FP_CMD_FREE_CLOSURES          = 68,  /* GetFreeClosures */
    FP_CMD_FISCAL_CLOSURE         = 69,  /* FiscalClosure */
    FP_CMD_SERVICE_IN_OUT         = 70,  /* ServiceInputOutput */
    FP_CMD_PRINT_DIAGNOSTIC       = 71,  /* PrintDiagnosticInfo */
    FP_CMD_FISCALISE              = 72,  /* Fiscalise */
    FP_CMD_PRINT_FM_BY_NUMBER     = 73,  /* PrintFiscalMemoryByNum */
    FP_CMD_GET_STATUS             = 74,  /* GetStatus */
    FP_CMD_OPEN_SERVICE_RECEIPT   = 75,  /* OpenRepReceipt */
    FP_CMD_FISCAL_CLOSURE_STATUS  = 76,  /* GetFiscalClosureStatus */
    FP_CMD_CLOSE_SERVICE_RECEIPT  = 77,  /* CloseRepReceipt */
    FP_CMD_REPORT_BY_DATE         = 79,  /* PrintReportByDate */
    FP_CMD_MUL_DEC_CUR_RF         = 83,  /* SetMulDecCurRF, GetMulDecCurRF */
    FP_CMD_PRINT_SERVICE_TEXT     = 84,  /* PrintRepFreeText */
    FP_CMD_SET_FM_NUMBER          = 87,  /* SetFMNumber */
    FP_CMD_HEX_DUMP               = 88,  /* HexDump */
    FP_CMD_PROGRAM_TEST_AREA      = 89,  /* ProgramTestArea */
    FP_CMD_GET_DIAGNOSTIC         = 90,  /* GetDiagnosticInfo */
    FP_CMD_SET_COUNTRY_SERIAL     = 91,  /* SetCountrySerial */
    FP_CMD_PRINT_FM_BY_DATE       = 94,  /* PrintFiscalMemoryByDate */
    FP_CMD_REPORT_BY_NUMBER       = 95,  /* PrintReportByNum */
    FP_CMD_SET_TAX_RATES          = 96,  /* SetTaxRates */
    FP_CMD_GET_CURRENT_TAX_RATES  = 97,  /* GetCurrentTaxRates */
    FP_CMD_SET_TAX_NUMBER         = 98,  /* SetTaxNumber */
    FP_CMD_GET_TAX_NUMBER         = 99,  /* GetTaxNumber */
    FP_CMD_DISPLAY_FREE_TEXT      = 100, /* DisplayFreeText */
    FP_CMD_DAY_INFO               = 110  /* DayInfo */
};

/* The result record of one exchange. */
typedef struct RetData {
    int32_t     ItemCount;   /* fields in the reply text; 0 for an empty text */
    int32_t     CmdCode;     /* command code of the exchange */
    int32_t     UserParam;   /* the caller's value, passed through */
    uint32_t    ErrorWord;   /* link outcome and printer state, bits above */
    const char *CmdName;     /* CmdDescription(CmdCode) */
    const char *SentData;    /* the data text as the caller gave it */
    const char *ReplyText;   /* the whole reply text, before splitting */
    char       *Items[20];   /* the reply's fields; the first ItemCount count */
    uint8_t     Status[6];   /* status bytes S0..S5, bit 7 cleared */
} RetData;

typedef void (FPCALLBACK *ResultCallback)(RetData *result);

/* ---- Link ------------------------------------------------------------ */

/* Opens COM<port> at <speed> baud, 8N1, 130 ms read time-out. Returns the
 * port handle, or -1. On POSIX, COMn is the device named by the environment
 * variable FPDRIVER_COMn, else /dev/ttyS<n-1>. FPDRIVER_FAST, when set,
 * chooses the end of the wait (SetFastEnd). */
FPEXPORT int FPAPI InitFPport(int port, int speed);
/* Flushes, purges and closes the port: nonzero when the system closed it. */
FPEXPORT int FPAPI CloseFPport(void);
/* The stored port handle: 0 before any opening, -1 after a failed one. */
FPEXPORT intptr_t FPAPI GetRSId(void);

/* ---- Submission ------------------------------------------------------ */

/* One exchange; the result is posted to <window> (or delivered to the stored
 * callback, when one was set by SendCmdCbk). */
FPEXPORT int FPAPI SendCmdMsg(FPWindow window, int32_t userParam, int32_t cmd, const char *data);
/* Stores <callback> (NULL: results are posted again), then one exchange. */
FPEXPORT int FPAPI SendCmdCbk(ResultCallback callback, int32_t userParam, int32_t cmd, const char *data);
/* Resends the last request; newNumber 0 keeps its sequence number. */
FPEXPORT int FPAPI SendLast(int newNumber);
/* Message number for posted results; returns it. */
FPEXPORT int FPAPI SetMessageNum(int messageNum);
/* The end of the wait for a reply. Off (0, the default): an exchange ends at
 * the first empty read after the reply's closing 03h or NAK, so it lasts one
 * read time-out (130 ms) beyond the reply. On (nonzero): it ends at that
 * byte. Silence, filler bytes and split replies are waited for as before;
 * only bytes that would arrive within those 130 ms after a complete reply are
 * no longer read (the next exchange's purge discards them). InitFPport also
 * sets it from the environment variable FPDRIVER_FAST when that is set ("1"
 * on, any other value off). Returns the previous setting, 0 or 1. */
FPEXPORT int FPAPI SetFastEnd(int on);
/* Timer procedure for a caller that drives the wait from timer ticks: stops
 * the timer <timerId> of <window> once the reply has ended or 15 ticks passed
 * in silence, then delivers the result. */
FPEXPORT void FPAPI FPtimer(FPWindow window, uint32_t message, uintptr_t timerId, uint32_t time);

/* A posted result as a host program takes it from its queue. On Windows the
 * driver posts real window messages (take them with GetMessage/PeekMessage);
 * FPPeekMessage is the portable way that works everywhere. */
typedef struct FPMessage {
    FPWindow  window;
    uint32_t  message;   /* MessageNum at the time of posting */
    uintptr_t wParam;    /* command code */
    intptr_t  lParam;    /* address of the driver's RetData */
} FPMessage;
/* Takes the oldest result posted to <window> (NULL: to this thread's queue)
 * into *msg and returns 1; returns 0 when there is none. Never blocks. */
FPEXPORT int FPAPI FPPeekMessage(FPWindow window, FPMessage *msg);

/* ---- Names and settings --------------------------------------------- */

/* The command's name (Windows-1251), never NULL; "Неверная команда" for a
 * code without one. Static text: do not free. */
FPEXPORT const char *FPAPI CmdDescription(int32_t code);
/* Decimals setting 0..3: returns 0; anything else returns -1 and keeps it. */
FPEXPORT int FPAPI SetDecimals(int32_t count);

/* ---- Commands --------------------------------------------------------
 * Every command takes (window, callback, userParam) first: with a window the
 * result is posted to it, without one it goes to <callback>. Flags: 0 off,
 * anything else on. Characters count by their low byte. Amounts go out with
 * two decimals and a point whatever the process locale. Texts are never NULL.
 */
#define FP_COMMON FPWindow window, ResultCallback callback, int32_t userParam

/* Receipts, printing and display */
FPEXPORT int FPAPI OpenNonfiscalReceipt(FP_COMMON);
FPEXPORT int FPAPI PrintNonfiscalText(FP_COMMON, const char *text);
FPEXPORT int FPAPI CloseNonfiscalReceipt(FP_COMMON, int32_t flag1, int32_t flag2);
FPEXPORT int FPAPI AdvancePaper(FP_COMMON, int32_t lines);
FPEXPORT int FPAPI SetHeaderFooter(FP_COMMON, int32_t line, const char *text);
FPEXPORT int FPAPI SetPrintOptions(FP_COMMON, int32_t flag1, int32_t flag2, int32_t flag3, int32_t flag4);
FPEXPORT int FPAPI SetForwardHeader(FP_COMMON, int32_t flag);
FPEXPORT int FPAPI OpenFiscalReceipt(FP_COMMON, int32_t operatorNo, int32_t password);
FPEXPORT int FPAPI RegisterItem(FP_COMMON, const char *text, int32_t group, double amount);
FPEXPORT int FPAPI RegisterAndDisplay(FP_COMMON, const char *text, int32_t group, double amount);
FPEXPORT int FPAPI SubTotal(FP_COMMON, int32_t flag1, int32_t flag2);
FPEXPORT int FPAPI Total(FP_COMMON, const char *text, int32_t payment, double amount);
FPEXPORT int FPAPI PrintFiscalText(FP_COMMON, const char *text);
FPEXPORT int FPAPI PrintInvoice(FP_COMMON);
FPEXPORT int FPAPI CloseFiscalReceipt(FP_COMMON, int32_t flag1, int32_t flag2, int32_t flag3);
FPEXPORT int FPAPI OpenRepReceipt(FP_COMMON, int32_t flag, const char *tail);
FPEXPORT int FPAPI PrintRepFreeText(FP_COMMON, const char *text);
FPEXPORT int FPAPI CloseRepReceipt(FP_COMMON, const char *text);
FPEXPORT int FPAPI ServiceInputOutput(FP_COMMON, double amount);
FPEXPORT int FPAPI ClearDisplay(FP_COMMON);
FPEXPORT int FPAPI DisplayTextLL(FP_COMMON, const char *text);
FPEXPORT int FPAPI DisplayTextUL(FP_COMMON, const char *text);
FPEXPORT int FPAPI DisplayDateTime(FP_COMMON);
FPEXPORT int FPAPI DisplayFreeText(FP_COMMON, const char *text);

/* Clock */
FPEXPORT int FPAPI SetDateTime(FP_COMMON, const char *date, const char *time);
FPEXPORT int FPAPI GetDateTime(FP_COMMON);

/* Closures and day information */
FPEXPORT int FPAPI FiscalClosure(FP_COMMON, int32_t mode);
FPEXPORT int FPAPI GetFiscalClosureStatus(FP_COMMON, int32_t flag);
FPEXPORT int FPAPI LastFiscalClosure(FP_COMMON, const char *text);
FPEXPORT int FPAPI GetCurrentTaxes(FP_COMMON, const char *text);
FPEXPORT int FPAPI GetCurrentSums(FP_COMMON, const char *text);
FPEXPORT int FPAPI GetFreeClosures(FP_COMMON, const char *text);
FPEXPORT int FPAPI DayInfo(FP_COMMON);

/* Fiscal memory */
FPEXPORT int FPAPI FiscalMemoryLookup(FP_COMMON, int32_t number, const char *tail);
FPEXPORT int FPAPI PrintFiscalMemoryByNum(FP_COMMON, int32_t first, int32_t last, int32_t flag, const char *tail);
FPEXPORT int FPAPI PrintFiscalMemoryByDate(FP_COMMON, const char *first, const char *last, int32_t flag, const char *tail);
FPEXPORT int FPAPI PrintReportByNum(FP_COMMON, int32_t first, int32_t last, const char *tail);
FPEXPORT int FPAPI PrintReportByDate(FP_COMMON, const char *first, const char *last, const char *tail);
FPEXPORT int FPAPI HexDump(FP_COMMON, uint32_t start, uint32_t end, const char *tail);
FPEXPORT int FPAPI SetFMNumber(FP_COMMON, const char *number);

/* Diagnostics and status */
FPEXPORT int FPAPI GetStatus(FP_COMMON, int32_t flag);
FPEXPORT int FPAPI PrintDiagnosticInfo(FP_COMMON);
FPEXPORT int FPAPI GetDiagnosticInfo(FP_COMMON, int32_t flag);
FPEXPORT int FPAPI ProgramTestArea(FP_COMMON, int32_t flag);

/* Settings */
FPEXPORT int FPAPI SetMulDecCurRF(FP_COMMON, int32_t multiplier, int32_t decimals, const char *currency, int32_t taxGroups);
FPEXPORT int FPAPI GetMulDecCurRF(FP_COMMON);
FPEXPORT int FPAPI SetTaxRates(FP_COMMON, int32_t rate1, int32_t rate2, int32_t rate3, int32_t rate4);
FPEXPORT int FPAPI GetCurrentTaxRates(FP_COMMON);
FPEXPORT int FPAPI GetTaxRates(FP_COMMON, const char *first, const char *last, const char *tail);
FPEXPORT int FPAPI GetLastTaxRates(FP_COMMON, const char *text);
FPEXPORT int FPAPI SetTaxNumber(FP_COMMON, const char *number);
FPEXPORT int FPAPI GetTaxNumber(FP_COMMON);
FPEXPORT int FPAPI SetCountrySerial(FP_COMMON, int32_t country, const char *serial);
FPEXPORT int FPAPI Fiscalise(FP_COMMON, const char *text, const char *tail);

#undef FP_COMMON

#ifdef __cplusplus
}
#endif

#endif /* FPDRIVER_H */
