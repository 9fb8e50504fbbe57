/* SPDX-License-Identifier: MIT */
/*
 * fpdriver.h - the KL4470M fiscal printer driver.
 *
 * One printer on one serial line per context, one exchange at a time in
 * each. Every command function frames one request, sends it, waits on the
 * calling thread until the reply has ended, fills the context's RetData
 * record and delivers it - to the stored ResultCallback, or as a posted
 * message - before it returns. A program that drives one printer never needs
 * to know about contexts (see "Contexts" below): it uses the default one,
 * from any thread.
 *
 * Every wait ends. It ends with ErrTimeout, without a reply:
 * - after 24 empty reads in a row (24 x 130 ms, about 3.1 s of silence), or
 *   after as long with nothing but noise: bytes outside a frame other than
 *   16h neither reset that count nor keep the wait going. A line that sends
 *   a stray byte now and then, or streams bytes at the wrong speed, ends the
 *   wait within about 3.2 s as silence does. The rest of a frame that began
 *   before this exchange (a reply cut short by a stall) is passed over and
 *   never taken for this exchange's reply;
 * - when bytes that look like frames have kept the wait going for 12 s
 *   without making a reply (12 s after the request or the last 16h);
 * - 10 minutes after the request, whatever arrives. 16h is the printer's
 *   "busy" and keeps the wait going until then: its longest job before it
 *   answers, a detailed print of a full fiscal memory, takes a few minutes;
 * - at once when CancelFP is called.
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
 * driver and stay valid only until the next exchange on the same context
 * starts: copy what you keep.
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

/* ---- Contexts -------------------------------------------------------
 * A context is everything the driver keeps for one printer: the port and
 * its backend, the reply parser, the sequence numbers, the saved request, the
 * RetData record and the texts it points to, the callback, the window, the
 * message number, the fast-end setting and the trace. Every other function in
 * this header acts on the calling thread's current context, but
 * FPCancelContext, which names the context it acts on. Each thread
 * starts with the process-wide default context, so a program that never calls
 * the three functions below sees one printer, from whichever thread it calls.
 *
 * Threading rule: one context is used by one thread at a time; different
 * contexts run in parallel, each exchange waiting on its own thread. A context
 * may change threads: the next thread selects it once the previous one has
 * finished with it. The default context is no exception: two threads that
 * both leave it selected must not call into the driver at the same time.
 * Posted results go to the posting thread's queue (no window) or to the
 * window's, and carry the address of their own context's RetData.
 *
 * The functions that only look up (CmdDescription) or take messages
 * (FPPeekMessage) use no context and may be called from any thread; so may
 * FPCancelContext, the one call on a context whose own thread is inside a
 * command function. */
typedef struct FPContextData *FPContext;

/* A new context, as the default one is at program start: no port, the
 * trace read from FPDRIVER_TRACE at its own InitFPport or OpenFPport (until
 * FPSetTraceFile or FPSetTraceHandler chooses one). NULL when memory ran
 * out. Creating one allocates; exchanges on it do not. */
FPEXPORT FPContext FPAPI FPCreateContext(void);
/* Makes <ctx> the calling thread's current context (NULL: the default one)
 * and returns the context it replaces (NULL for the default one), so that
 * FPSelectContext(previous) restores it. A pointer that is no live context
 * changes nothing and returns the current one. */
FPEXPORT FPContext FPAPI FPSelectContext(FPContext ctx);
/* Frees <ctx> and returns 1. A port it still holds is flushed, purged and
 * closed as by CloseFPport (the trace shows the closing), and its trace file is
 * closed. Where it is the calling thread's current context, the default one
 * becomes current. Returns 0 and changes nothing for NULL, the default
 * context, a pointer that is no live context, or a context that another
 * thread has selected (that thread selects another first). A thread should
 * select NULL before it ends: on POSIX systems its end gives up its
 * selection, but on Windows a context left selected by a thread that has
 * ended still counts as selected and is never freed. Its RetData and every
 * text it pointed to are gone with it, posted results included. */
FPEXPORT int FPAPI FPDestroyContext(FPContext ctx);

/* ---- Link ------------------------------------------------------------ */

/* Opens COM<port> at <speed> baud, 8N1, 130 ms read time-out, and stores
 * the handle. Returns the port handle, or -1. Submissions are accepted from
 * the first call on, whatever its outcome (on a port that did not open they
 * end in ErrTimeout).
 *
 * The speed: on Windows every speed the system's mode-text parser takes
 * (14400, 56000, 128000, 256000 and non-standard rates included); elsewhere
 * the speeds termios can set, -1 for any other.
 * The port: COM1 to COM255. The environment variable FPDRIVER_COMn may name
 * what COMn stands for: a network address (socket://host:port,
 * rfc2217://host:port) on every system, and on POSIX a device as well.
 * Without one, COMn is the system's COMn on Windows and /dev/ttyS<n-1> on
 * POSIX. A number that names no COM port (0, negative, above 255) opens
 * only what its variable names (FPDRIVER_COM0, FPDRIVER_COM-1, ...: on
 * Windows a network address only), else gives -1.
 *
 * No opening leaves a port held that no handle reaches:
 * - A port that opened but whose speed or time-outs are refused is closed
 *   again before the -1 returns. GetRSId still shows its (closed) handle,
 *   and the port is free for the next InitFPport.
 * - A port still open from an earlier InitFPport is closed by this call,
 *   after the new opening has been tried. Opening the same port again
 *   without CloseFPport therefore gives -1 (the port is still held when the
 *   new opening is tried) and leaves the port closed and free: the call after
 *   that opens it.
 *
 * FPDRIVER_FAST, when set, chooses the end of the wait (SetFastEnd).
 * FPDRIVER_TRACE, a file or "-" for standard error, receives a trace of every
 * byte on the line and of every port call that failed; results stay the
 * same (unless FPSetTraceFile or FPSetTraceHandler has chosen the context's
 * trace: see "Trace" below). A FIFO or device there is written without blocking: one with no
 * reader is not traced to, and one whose reader stops reading for a second
 * is given up (until the next InitFPport); the exchanges never wait for it.
 * FPDRIVER_TRACE_MAX=MB bounds a trace file: when it would grow past MB
 * megabytes it is renamed to <file>.1 (replacing the one before) and a new
 * one begins, so the newest part is kept in at most twice the bound. */
FPEXPORT int FPAPI InitFPport(int port, int speed);
/* Opens the port named <name> on the current context: "COMn" (as
 * InitFPport(n, ...) takes it, FPDRIVER_COMn included; any case, with or
 * without the "\\.\" prefix), a device path (POSIX), "socket://host:port"
 * or "rfc2217://host:port". Otherwise exactly InitFPport: the handle or -1,
 * GetOpenError, the port held exclusively, an earlier opening released,
 * FPDRIVER_FAST, the trace and its opening line ("open <name> <speed> ...").
 * It reads no environment variable other than the ones InitFPport reads and
 * writes none, so several threads may open ports by name at once, each on
 * its own context. NULL or "" gives -1 with FP_OPEN_MISSING. */
FPEXPORT int FPAPI OpenFPport(const char *name, int speed);
/* Flushes, purges and closes the stored handle: nonzero when the system
 * closed it, 0 when there was nothing open to close (never opened, the
 * opening failed or was refused, or already closed). The handle stays stored
 * and submissions stay accepted (they end in ErrTimeout). */
FPEXPORT int FPAPI CloseFPport(void);
/* The stored port handle: 0 before any opening, -1 after an opening that
 * failed, else the handle of the last opening, also once it is closed. */
FPEXPORT intptr_t FPAPI GetRSId(void);

/* Whether the line behind the open port is gone for good: a device hung up
 * or unplugged, a network server that closed or reset the connection. Asks
 * the port in its own way (a socket as a socket, a serial line as a serial
 * line) and reads no byte an exchange awaits. Returns 1 when it is gone,
 * with a short reason (ASCII, naming the server for a network port) in
 * <reason>, cut to <size> bytes and terminated; <reason> may be NULL. Returns
 * 0 while the line is usable, and when no port is open. Every exchange on a
 * gone port ends at once in ErrTimeout; InitFPport opens (reconnects) again.
 * Call it on the thread that runs the exchanges, between them. */
FPEXPORT int FPAPI PortGone(char *reason, int size);

/* Why the last InitFPport or OpenFPport returned -1. */
enum {
    FP_OPEN_OK           = 0,  /* it opened (or no InitFPport yet) */
    FP_OPEN_MISSING      = 1,  /* no such device; nothing behind the COM number */
    FP_OPEN_BUSY         = 2,  /* held by another program, or still by this one */
    FP_OPEN_DENIED       = 3,  /* no permission (on Debian: the dialout group) */
    FP_OPEN_NOT_SERIAL   = 4,  /* it opened, but is no serial line: also the system
                                  console, or an rfc2217:// server that answers no
                                  Telnet within 2 s */
    FP_OPEN_BAD_ADDRESS  = 5,  /* a socket:// or rfc2217:// address that is malformed */
    FP_OPEN_REFUSED      = 6,  /* the server refused the connection */
    FP_OPEN_NO_ANSWER    = 7,  /* the server did not answer within 3 s */
    FP_OPEN_UNRESOLVED   = 8,  /* the server's name did not resolve */
    FP_OPEN_BAD_SETTINGS = 9,  /* the speed (or line settings) refused */
    FP_OPEN_FAILED       = 10  /* any other system error */
};
/* The FP_OPEN_* cause of the last InitFPport or OpenFPport: FP_OPEN_OK
 * after one that returned a handle. Set by each opening and by nothing else;
 * read it on the thread that opened, before the next opening. */
FPEXPORT int FPAPI GetOpenError(void);
/* A short English text (ASCII) for an FP_OPEN_* code, never NULL; "unknown
 * cause" for any other value. Static text: do not free. */
FPEXPORT const char *FPAPI OpenErrorText(int code);

/* ---- Trace -----------------------------------------------------------
 * Each context's trace goes to one target: the one FPDRIVER_TRACE names at
 * each opening (see InitFPport), or, once the program has chosen one with
 * either function below, that one for good: from then on FPDRIVER_TRACE is
 * no longer read at this context's openings (FPDRIVER_TRACE_MAX still
 * bounds a file). A target that failed (disk full, a reader that went away)
 * is tried again at the context's next opening. */

/* One trace line, zero-terminated, without its line end: exactly the bytes
 * the trace file gets for that line (UTF-8), its time stamp included, taken
 * when the event happened.
 *
 * It runs on the exchanging thread, inside the exchange (and inside
 * InitFPport, OpenFPport, CloseFPport and FPDestroyContext for their lines),
 * outside every lock of the driver. It must not call into the driver on the
 * same context nor select another one on this thread (CmdDescription,
 * FPPeekMessage and FPCancelContext are fine), and <line> is valid only
 * during the call: copy what you keep. It may take locks of its own, write
 * to a log or hand the line to another thread.
 *
 * While it runs the exchange waits, but loses nothing: the bytes that
 * arrive meanwhile wait in the system's input buffer (a few kilobytes:
 * seconds of a line at 19200 baud) and are read after it returns, so a
 * handler that takes longer than a read time-out leaves the result as it
 * would be without it. The lines show when the driver read each byte, so
 * their times (and the empty reads between pieces of a reply) follow the
 * handler's pace. Return within milliseconds all the same: the wait's bounds
 * are times, so a handler that blocks for seconds on every line delays the
 * exchange by as long and can end it early at one of them (12 s without a
 * reply, 3.1 s of noise). The lines of an exchange all come before its
 * result is delivered. */
typedef void (FPCALLBACK *FPTraceHandler)(void *user, const char *line);
/* The trace of the current context to the file <path> (appended; "-":
 * standard error; a FIFO or device as FPDRIVER_TRACE takes one; NULL: off),
 * replacing a handler. Returns 1 when the target is open (or for NULL), 0
 * when it could not be opened: the trace is off then. */
FPEXPORT int FPAPI FPSetTraceFile(const char *path);
/* The trace of the current context to <handler> with <user> (NULL handler:
 * off), replacing a file target, which is closed. Returns 1. */
FPEXPORT int FPAPI FPSetTraceHandler(FPTraceHandler handler, void *user);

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
 * the timer <timerId> of <window> once the reply has ended, 15 ticks passed
 * in silence or CancelFP was called, then delivers the result.
 *
 * A host that starts a timer with it while no wait is in progress - every
 * command function has delivered its result before it returns, so after any
 * of them none is - gets nothing from the tick: FPtimer stops that timer,
 * delivers nothing and leaves the record as it was delivered.
 *
 * One thread at a time works on a context's exchange. A tick that comes
 * while another thread is inside a command function on the same context is
 * refused: it reads nothing, delivers nothing and leaves the timer running;
 * a command function (or SendLast) called while another thread is inside
 * one, or inside a tick, on that context returns -1 and sends nothing. */
FPEXPORT void FPAPI FPtimer(FPWindow window, uint32_t message, uintptr_t timerId, uint32_t time);
/* Ends the exchange in progress: its wait stops within one read time-out
 * (130 ms), its result is delivered with ErrTimeout, and the command function
 * returns 0 as after any exchange; the driver is ready for the next command.
 * Returns 1 when an exchange was waiting, 0 when none was (the call then
 * changes nothing: a later exchange is not affected).
 *
 * Safe to call from any thread while another one is inside a command
 * function, and from a signal handler (it only stores to a lock-free atomic
 * flag). It neither waits nor closes the port. It acts on the calling
 * thread's current context: to end an exchange that another thread runs on a
 * created context, use FPCancelContext. */
FPEXPORT int FPAPI CancelFP(void);
/* CancelFP for the context <ctx> (NULL: the default context), whichever
 * thread runs its exchange: from any thread or from a signal handler, since
 * it only stores to the context's lock-free flag. <ctx> must be a live
 * context (one FPDestroyContext has not freed); it is not looked up, so that
 * the call takes no lock. Returns 1 when an exchange was waiting on it, else
 * 0 (a later exchange is not affected). */
FPEXPORT int FPAPI FPCancelContext(FPContext ctx);

/* A posted result as a host program takes it from its queue. On Windows the
 * driver posts real window messages (take them with GetMessage/PeekMessage);
 * FPPeekMessage is the portable way that works everywhere. */
typedef struct FPMessage {
    FPWindow  window;
    uint32_t  message;   /* MessageNum at the time of posting */
    uintptr_t wParam;    /* command code */
    intptr_t  lParam;    /* address of the context's RetData */
} FPMessage;
/* Takes the oldest result posted to <window> (NULL: to this thread's queue)
 * into *msg and returns 1; returns 0 when there is none. Never blocks.
 * On Windows it takes the messages numbered from WM_USER (400h) to FFFFh -
 * private, WM_APP and registered numbers (RegisterWindowMessage) - and
 * leaves the system's own messages below 400h in the queue: a MessageNum
 * below 400h is taken only by GetMessage/PeekMessage. Elsewhere only
 * results are ever posted, and every one of them is taken. */
FPEXPORT int FPAPI FPPeekMessage(FPWindow window, FPMessage *msg);

/* ---- Names and settings --------------------------------------------- */

/* The command's name (Windows-1251), never NULL; "Неверная команда" for a
 * code without one. Static text: do not free. */
FPEXPORT const char *FPAPI CmdDescription(int32_t code);
/* Stores the decimals setting 0..3 and returns 0; anything else returns -1
 * and keeps the setting (0 at start). Starts no exchange, and changes no
 * amount a command sends: those always have two decimals. */
FPEXPORT int FPAPI SetDecimals(int32_t count);

/* ---- Commands --------------------------------------------------------
 * Every command takes (window, callback, userParam) first: with a window the
 * result is posted to it, without one it goes to <callback>; userParam comes
 * back as RetData.UserParam. Each comment below names the code sent (the
 * FP_CMD_* name, also RetData.CmdCode), the data text the arguments make,
 * and what the printer's reply leaves in Items (fields split at commas, in
 * order; an empty reply leaves ItemCount 0). Whatever the printer refuses
 * comes back as error bits in ErrorWord, usually with an empty reply.
 *
 * Flags: 0 off, anything else on. Characters count by their low byte.
 * Amounts go out as fixed point with two decimals and a point ("10.00",
 * "-0.50") whatever the process locale and SetDecimals. Texts are never
 * NULL. A "tail" is an optional last field: empty adds nothing, otherwise it
 * follows the composed text after a comma (alone when that text is empty).
 * Nothing is range-checked: the printer judges the values.
 */
#define FP_COMMON FPWindow window, ResultCallback callback, int32_t userParam

/* Non-fiscal receipt and paper */

/* FP_CMD_OPEN_NONFISCAL, no data. Items: the receipt number. */
FPEXPORT int FPAPI OpenNonfiscalReceipt(FP_COMMON);
/* FP_CMD_PRINT_NONFISCAL_TEXT: <text> as it is, one line of the open
 * non-fiscal receipt. Items: none. */
FPEXPORT int FPAPI PrintNonfiscalText(FP_COMMON, const char *text);
/* FP_CMD_CLOSE_NONFISCAL: "00", flag1 turns the 1st character to 1, flag2
 * the 2nd. Items: the receipt number. */
FPEXPORT int FPAPI CloseNonfiscalReceipt(FP_COMMON, int32_t flag1, int32_t flag2);
/* FP_CMD_ADVANCE_PAPER: <lines> in decimal ("%d", a negative value too).
 * Items: none. */
FPEXPORT int FPAPI AdvancePaper(FP_COMMON, int32_t lines);

/* Header, footer and print options: one code, told apart by the first
 * character of the data. */

/* FP_CMD_HEADER_FOOTER_OPTIONS: the character '0' + <line> (modulo 256: the
 * digits for lines 0..9), then <text>, which may be empty. Items: none. */
FPEXPORT int FPAPI SetHeaderFooter(FP_COMMON, int32_t line, const char *text);
/* FP_CMD_HEADER_FOOTER_OPTIONS: "P0000", flag n turns character n+1 to 1.
 * Items: none. */
FPEXPORT int FPAPI SetPrintOptions(FP_COMMON, int32_t flag1, int32_t flag2, int32_t flag3, int32_t flag4);
/* FP_CMD_HEADER_FOOTER_OPTIONS: "H0", or "H1" with the flag on. Items: none. */
FPEXPORT int FPAPI SetForwardHeader(FP_COMMON, int32_t flag);

/* Fiscal receipt */

/* FP_CMD_OPEN_FISCAL: always "00001,9173,00000,I"; <operatorNo> and
 * <password> are accepted and not sent. Items: receipt number, fiscal
 * receipt number. */
FPEXPORT int FPAPI OpenFiscalReceipt(FP_COMMON, int32_t operatorNo, int32_t password);
/* FP_CMD_REGISTER_ITEM: <text>, TAB, the <group> character, the amount; a
 * group of 0 or a blank goes as 'P'. Items: none. */
FPEXPORT int FPAPI RegisterItem(FP_COMMON, const char *text, int32_t group, double amount);
/* FP_CMD_REGISTER_AND_DISPLAY: as RegisterItem (0 or a blank also go as
 * 'P'); the printer shows the sale on the customer display as well.
 * Items: none. */
FPEXPORT int FPAPI RegisterAndDisplay(FP_COMMON, const char *text, int32_t group, double amount);
/* FP_CMD_SUBTOTAL: "00", flag1 turns the 1st character to 1, flag2 the 2nd
 * (the printer shows the subtotal on the display when the 2nd is 1).
 * Items: the receipt total so far. */
FPEXPORT int FPAPI SubTotal(FP_COMMON, int32_t flag1, int32_t flag2);
/* FP_CMD_TOTAL: <text>, TAB, the <payment> character ('P' for 0; a blank
 * stays a blank), the amount. Items: the reply's first character alone
 * (D: still due, R: change), then the amount. */
FPEXPORT int FPAPI Total(FP_COMMON, const char *text, int32_t payment, double amount);
/* FP_CMD_PRINT_FISCAL_TEXT: <text> as it is, one line of the open fiscal
 * receipt. Items: none. */
FPEXPORT int FPAPI PrintFiscalText(FP_COMMON, const char *text);
/* FP_CMD_PRINT_INVOICE, no data. Items: none. */
FPEXPORT int FPAPI PrintInvoice(FP_COMMON);
/* FP_CMD_CLOSE_FISCAL: "000", flag n turns the n-th character to 1.
 * Items: receipt number, fiscal receipt number. */
FPEXPORT int FPAPI CloseFiscalReceipt(FP_COMMON, int32_t flag1, int32_t flag2, int32_t flag3);

/* Service receipt and cash movements */

/* FP_CMD_OPEN_SERVICE_RECEIPT: 'D' with the flag on, 'P' off, + <tail>.
 * Items: the receipt number. */
FPEXPORT int FPAPI OpenRepReceipt(FP_COMMON, int32_t flag, const char *tail);
/* FP_CMD_PRINT_SERVICE_TEXT: <text> as it is. Items: none. */
FPEXPORT int FPAPI PrintRepFreeText(FP_COMMON, const char *text);
/* FP_CMD_CLOSE_SERVICE_RECEIPT: <text> as it is. Items: the receipt number. */
FPEXPORT int FPAPI CloseRepReceipt(FP_COMMON, const char *text);
/* FP_CMD_SERVICE_IN_OUT: the amount; positive puts cash in, negative takes
 * it out. Items: cash in the drawer, day's cash in, day's cash out. */
FPEXPORT int FPAPI ServiceInputOutput(FP_COMMON, double amount);

/* Customer display: two lines of 20 characters */

/* FP_CMD_CLEAR_DISPLAY, no data. Items: none. */
FPEXPORT int FPAPI ClearDisplay(FP_COMMON);
/* FP_CMD_DISPLAY_LOWER: <text> as it is, for the lower line. Items: none. */
FPEXPORT int FPAPI DisplayTextLL(FP_COMMON, const char *text);
/* FP_CMD_DISPLAY_UPPER: <text> as it is, for the upper line. Items: none. */
FPEXPORT int FPAPI DisplayTextUL(FP_COMMON, const char *text);
/* FP_CMD_DISPLAY_DATE_TIME, no data: the printer's clock on the display.
 * Items: none. */
FPEXPORT int FPAPI DisplayDateTime(FP_COMMON);
/* FP_CMD_DISPLAY_FREE_TEXT: <text> as it is, over both lines, upper first.
 * Items: none. */
FPEXPORT int FPAPI DisplayFreeText(FP_COMMON, const char *text);

/* Clock */

/* FP_CMD_SET_DATE_TIME: <date>, one blank, <time>, neither checked nor
 * reshaped (the printer takes "dd-mm-yy" and "hh:mm[:ss]"). Items: none. */
FPEXPORT int FPAPI SetDateTime(FP_COMMON, const char *date, const char *time);
/* FP_CMD_GET_DATE_TIME, no data. Items: the date "dd-mm-yy" and the time
 * "hh:mm:ss" (the driver splits the reply after its 8th character). */
FPEXPORT int FPAPI GetDateTime(FP_COMMON);

/* Closures and day information */

/* FP_CMD_FISCAL_CLOSURE: the one <mode> character ("%c"; a low byte of 0
 * sends empty data): '0' Z report, '2' X report. Items: report number, day
 * total, the totals of groups A..D. */
FPEXPORT int FPAPI FiscalClosure(FP_COMMON, int32_t mode);
/* FP_CMD_FISCAL_CLOSURE_STATUS: "T" with the flag on, empty off. Items:
 * receipt open (1/0), items sold, receipt total, amount paid. */
FPEXPORT int FPAPI GetFiscalClosureStatus(FP_COMMON, int32_t flag);
/* FP_CMD_LAST_FISCAL_CLOSURE: <text> as it is. Items: Z report number,
 * its total, its date and time "dd-mm-yy hh:mm". */
FPEXPORT int FPAPI LastFiscalClosure(FP_COMMON, const char *text);
/* FP_CMD_CURRENT_TAXES: <text> as it is. Items: the day's tax in groups
 * A..D. */
FPEXPORT int FPAPI GetCurrentTaxes(FP_COMMON, const char *text);
/* FP_CMD_CURRENT_SUMS: <text> as it is. Items: day total, the totals of
 * groups A..D. */
FPEXPORT int FPAPI GetCurrentSums(FP_COMMON, const char *text);
/* FP_CMD_FREE_CLOSURES: <text> as it is. Items: the Z reports the fiscal
 * memory still holds. */
FPEXPORT int FPAPI GetFreeClosures(FP_COMMON, const char *text);
/* FP_CMD_DAY_INFO, no data. Items: fiscal receipts of the day, day total,
 * cash in, cash out, Z reports so far. */
FPEXPORT int FPAPI DayInfo(FP_COMMON);

/* Fiscal memory */

/* FP_CMD_FISCAL_MEMORY_LOOKUP: <number> "%04d" + <tail>. Items: as
 * LastFiscalClosure, for that Z report. */
FPEXPORT int FPAPI FiscalMemoryLookup(FP_COMMON, int32_t number, const char *tail);
/* FP_CMD_PRINT_FM_BY_NUMBER: "%04d,%04d" of the Z report numbers, then 'S'
 * (a detailed print) with the flag on, + <tail>. Items: none. */
FPEXPORT int FPAPI PrintFiscalMemoryByNum(FP_COMMON, int32_t first, int32_t last, int32_t flag, const char *tail);
/* FP_CMD_PRINT_FM_BY_DATE: "%6s,%6s" of the dates ("ddmmyy", right-aligned
 * in six), then 'S' with the flag on (off: the text ends after 13
 * characters, which cuts a longer date too), + <tail>. Items: none. */
FPEXPORT int FPAPI PrintFiscalMemoryByDate(FP_COMMON, const char *first, const char *last, int32_t flag, const char *tail);
/* FP_CMD_REPORT_BY_NUMBER: "%04d,%04d" of the Z report numbers + <tail>.
 * Items: Z reports in the range, their total. */
FPEXPORT int FPAPI PrintReportByNum(FP_COMMON, int32_t first, int32_t last, const char *tail);
/* FP_CMD_REPORT_BY_DATE: "<first>,<last>" (dates "ddmmyy") + <tail>.
 * Items: Z reports in the period, their total. */
FPEXPORT int FPAPI PrintReportByDate(FP_COMMON, const char *first, const char *last, const char *tail);
/* FP_CMD_HEX_DUMP: the addresses in upper-case hexadecimal, at least five
 * digits each, "start,end", + <tail>. Items: none. */
FPEXPORT int FPAPI HexDump(FP_COMMON, uint32_t start, uint32_t end, const char *tail);
/* FP_CMD_SET_FM_NUMBER: <number> as it is (the fiscal memory module's
 * number; before fiscalisation only). Items: none. */
FPEXPORT int FPAPI SetFMNumber(FP_COMMON, const char *number);

/* Diagnostics and status */

/* FP_CMD_GET_STATUS: "X" with the flag on, "W" off. Items: none; the
 * status is in Status and ErrorWord. */
FPEXPORT int FPAPI GetStatus(FP_COMMON, int32_t flag);
/* FP_CMD_PRINT_DIAGNOSTIC, no data. Items: none. */
FPEXPORT int FPAPI PrintDiagnosticInfo(FP_COMMON);
/* FP_CMD_GET_DIAGNOSTIC: "1" with the flag on, "0" off. Items: model,
 * firmware version, then firmware date and checksum in one field (the
 * driver splits only the blanks among the first 20 characters), print
 * options with the forward-header flag, country, serial number, fiscal
 * memory number. */
FPEXPORT int FPAPI GetDiagnosticInfo(FP_COMMON, int32_t flag);
/* FP_CMD_PROGRAM_TEST_AREA: "T" with the flag on (write a test record),
 * one blank off. Items: test records written. */
FPEXPORT int FPAPI ProgramTestArea(FP_COMMON, int32_t flag);

/* Settings */

/* FP_CMD_MUL_DEC_CUR_RF: "%d,%d,%s ,%d" of multiplier, decimal places,
 * currency and number of tax groups (the blank after the currency is part
 * of the format). Items: none. */
FPEXPORT int FPAPI SetMulDecCurRF(FP_COMMON, int32_t multiplier, int32_t decimals, const char *currency, int32_t taxGroups);
/* FP_CMD_MUL_DEC_CUR_RF, no data. Items: multiplier, decimal places,
 * currency, number of tax groups. */
FPEXPORT int FPAPI GetMulDecCurRF(FP_COMMON);
/* FP_CMD_SET_TAX_RATES: "%02d,%02d,%02d,%02d" of the four rates (groups
 * A..D). Items: none. */
FPEXPORT int FPAPI SetTaxRates(FP_COMMON, int32_t rate1, int32_t rate2, int32_t rate3, int32_t rate4);
/* FP_CMD_GET_CURRENT_TAX_RATES, no data. Items: the rates of groups A..D. */
FPEXPORT int FPAPI GetCurrentTaxRates(FP_COMMON);
/* FP_CMD_TAX_RATES_FOR_PERIOD: "<first>,<last>" (the period's bounds) +
 * <tail>. Items: the reply's first character alone ('P': rates found),
 * then the rates of groups A..D. */
FPEXPORT int FPAPI GetTaxRates(FP_COMMON, const char *first, const char *last, const char *tail);
/* FP_CMD_TAX_RATES_FOR_PERIOD: <text> as it is. Items: as GetTaxRates. */
FPEXPORT int FPAPI GetLastTaxRates(FP_COMMON, const char *text);
/* FP_CMD_SET_TAX_NUMBER: <number> as it is. Items: none. */
FPEXPORT int FPAPI SetTaxNumber(FP_COMMON, const char *number);
/* FP_CMD_GET_TAX_NUMBER, no data. Items: the tax number. */
FPEXPORT int FPAPI GetTaxNumber(FP_COMMON);
/* FP_CMD_SET_COUNTRY_SERIAL: "<country>,<serial>" (the printer takes them
 * once). Items: none. */
FPEXPORT int FPAPI SetCountrySerial(FP_COMMON, int32_t country, const char *serial);
/* FP_CMD_FISCALISE: <text> (the fiscal number) + <tail>. Items: none. */
FPEXPORT int FPAPI Fiscalise(FP_COMMON, const char *text, const char *tail);

#undef FP_COMMON

#ifdef __cplusplus
}
#endif

#endif /* FPDRIVER_H */
