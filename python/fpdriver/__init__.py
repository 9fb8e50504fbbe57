# SPDX-License-Identifier: MIT
"""The KL4470M fiscal printer from Python, over the fpdriver library.

    import fpdriver

    with fpdriver.Printer("/dev/ttyUSB0") as printer:
        result = printer.get_date_time()
        print(result.fields)

Each :class:`Printer` owns a driver context of its own: one port, one exchange
at a time. A Printer may be used from any thread (its calls take turns), and
Printers on different threads exchange in parallel. Every command waits until
the printer's reply has ended and returns a :class:`Result`; what the printer
or the line objected to is in ``Result.error``, not raised.
"""

from __future__ import annotations

import enum
import re
import logging
import math
import os
import threading
import types
import weakref
from typing import Any, Callable, Optional, Union

from . import _lib

__all__ = [
    "ERRORS",
    "Error",
    "ErrorWord",
    "OpenCause",
    "OpenError",
    "Printer",
    "Refused",
    "Result",
    "TRACE_LOGGER",
    "command_name",
    "snake_name",
]

# The driver's texts and the arguments it takes are Windows-1251.
_CODEPAGE = "cp1251"
# Longest data text one request carries.
MAX_DATA = 85
TRACE_LOGGER = "fpdriver.trace"


class ErrorWord(enum.IntFlag):
    """RetData.ErrorWord: Err* bits are errors, St* bits printer states."""

    ErrSyntax = 0x00000001
    ErrBadCommand = 0x00000002
    ErrDateTime = 0x00000004
    ErrPrinting = 0x00000008
    ErrOverflow = 0x00000010
    ErrNotAllowed = 0x00000020
    ErrRamCleared = 0x00000040
    StRefund = 0x00000080
    ErrRamCleared2 = 0x00000100
    ErrNoPaper = 0x00000200
    StFiscalOpen = 0x00000400
    StNonfiscalOpen = 0x00000800
    Status1Bit5 = 0x00001000
    ErrNoFiscalMemory = 0x00002000
    StFiscalNumberSet = 0x00004000
    ErrFmWrite = 0x00010000
    ErrFmFull = 0x00020000
    ErrFmWriteLocked = 0x00040000
    ErrLastZReport = 0x00080000
    ErrFmLowSpace = 0x00100000
    StFmFormatted = 0x00200000
    Status5Bit3 = 0x00400000
    StSerialNumberSet = 0x00800000
    ErrChecksum = 0x01000000
    ErrNak = 0x02000000
    ErrTimeout = 0x04000000
    ErrGeneral = 0x08000000
    ErrFmGeneral = 0x10000000


#: Every error bit of the ErrorWord; a result is ``ok`` with none of them.
ERRORS = ErrorWord(0)
for _bit in ErrorWord:
    if _bit.name and _bit.name.startswith("Err"):
        ERRORS |= _bit
del _bit


class OpenCause(enum.IntEnum):
    """Why a port did not open (the driver's FP_OPEN_* codes)."""

    OK = 0
    MISSING = 1
    BUSY = 2
    DENIED = 3
    NOT_SERIAL = 4
    BAD_ADDRESS = 5
    REFUSED = 6
    NO_ANSWER = 7
    UNRESOLVED = 8
    BAD_SETTINGS = 9
    FAILED = 10


class Error(Exception):
    """Base of the package's own exceptions."""


class OpenError(Error):
    """The port could not be opened; ``cause`` says why."""

    def __init__(self, port: str, cause: OpenCause, text: str) -> None:
        super().__init__(f"{port}: {text}")
        self.port = port
        self.cause = cause


class Refused(Error):
    """The driver refused to start an exchange: nothing was sent."""


class Result:
    """The outcome of one exchange, copied out of the driver's record."""

    __slots__ = ("code", "name", "sent", "text", "_fields", "error", "status")

    code: int
    name: str
    sent: str
    text: str
    _fields: "tuple[str, ...]"
    error: ErrorWord
    status: bytes

    def __init__(self, code: int, name: str, sent: str, text: str, fields: "tuple[str, ...] | list[str]",
                 error: int, status: bytes) -> None:
        setter = object.__setattr__
        setter(self, "code", code)
        setter(self, "name", name)
        setter(self, "sent", sent)
        setter(self, "text", text)
        setter(self, "_fields", tuple(fields))
        setter(self, "error", ErrorWord(error))
        setter(self, "status", bytes(status))

    @property
    def fields(self) -> list[str]:
        """The reply's fields, split at commas (a new list each time)."""
        return list(self._fields)

    @property
    def ok(self) -> bool:
        """True when no Err* bit is set (printer-state St* bits may be)."""
        return not (self.error & ERRORS)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("Result is immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("Result is immutable")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Result):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def _key(self) -> tuple[Any, ...]:
        return (self.code, self.name, self.sent, self.text, self._fields, int(self.error), self.status)

    def __repr__(self) -> str:
        return (f"Result(code={self.code}, name={self.name!r}, sent={self.sent!r}, text={self.text!r}, "
                f"fields={list(self._fields)!r}, error={self.error!r}, status={self.status!r})")


def snake_name(c_name: str) -> str:
    """The method name of a C command function: GetRSId -> get_rs_id."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", c_name).lower()


def command_name(code: int) -> str:
    """The driver's name of a command code (its text for an unknown one)."""
    raw = _lib.library().CmdDescription(code)
    return _decode(raw)


def _decode(raw: Optional[bytes]) -> str:
    return raw.decode(_CODEPAGE, errors="replace") if raw else ""


def _encode(text: str, what: str) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{what} holds a NUL character")
    try:
        return text.encode(_CODEPAGE)
    except UnicodeEncodeError as e:
        raise ValueError(f"{what}: {text[e.start:e.end]!r} has no Windows-1251 code") from None


def _char(value: str, what: str) -> int:
    raw = _encode(value, what)
    if len(raw) != 1:
        raise ValueError(f"{what} must be one character, not {value!r}")
    return raw[0]


def _int(value: int, what: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise OverflowError(f"{what} {value} is outside {low}..{high}")
    return value


def _convert(c_name: str, params: tuple[tuple[str, str], ...], args: tuple[Any, ...]) -> list[Any]:
    if len(args) != len(params):
        raise TypeError(f"{snake_name(c_name)}() takes {len(params)} arguments, {len(args)} given")
    out: list[Any] = []
    for (name, kind), value in zip(params, args):
        what = snake_name(name)
        if kind == _lib.FLAG:
            out.append(1 if value else 0)
        elif kind == _lib.CHAR:
            out.append(_char(value, what))
        elif kind == _lib.INT:
            out.append(_int(value, what, -2**31, 2**31 - 1))
        elif kind == _lib.UINT:
            out.append(_int(value, what, 0, 2**32 - 1))
        elif kind == _lib.AMOUNT:
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"{what} must be a float, not {type(value).__name__}")
            out.append(float(value))
        else:
            out.append(_encode(value, what))
    return out


_SIGNATURES = dict(_lib.COMMANDS)

TraceTarget = Union[None, str, "os.PathLike[str]", Callable[[str], Any], logging.Logger, types.ModuleType]


class _Selected:
    """The printer's context selected on this thread for one call."""

    __slots__ = ("lib", "ctx", "previous")

    def __init__(self, lib: _lib.Library, ctx: int) -> None:
        self.lib = lib
        self.ctx = ctx

    def __enter__(self) -> None:
        self.previous = self.lib.FPSelectContext(self.ctx)

    def __exit__(self, *exc: object) -> None:
        self.lib.FPSelectContext(self.previous)


class _Slot:
    """Where the result callback leaves the record's copy."""

    __slots__ = ("result",)

    def __init__(self) -> None:
        self.result: Optional[Result] = None

    def deliver(self, record: Any) -> None:
        # Runs inside the command function, on the calling thread: the record
        # and its texts are valid only now.
        r = record.contents
        count = max(0, min(r.ItemCount, len(r.Items)))
        self.result = Result(
            code=r.CmdCode,
            name=_decode(r.CmdName),
            sent=_decode(r.SentData),
            text=_decode(r.ReplyText),
            fields=tuple(_decode(r.Items[i]) for i in range(count)),
            error=r.ErrorWord,
            status=bytes(r.Status),
        )


def _destroy(lib: _lib.Library, ctx: int, *keep: object) -> None:
    # <keep> holds the callbacks the context may call until it is gone.
    lib.FPDestroyContext(ctx)


class Printer:
    """One printer on one port, with a driver context of its own.

    ``port`` is ``"COMn"``, a device path (POSIX) or ``socket://host:port`` /
    ``rfc2217://host:port``. The port is opened at once and held exclusively
    until :meth:`close`; :class:`OpenError` tells why it would not open.
    ``fast=True`` ends each exchange at the reply's last byte instead of one
    read time-out (130 ms) later; False leaves the driver's choice (the
    environment variable FPDRIVER_FAST). ``trace`` is as :attr:`trace`, set
    before the opening so that it sees the opening line.
    """

    def __init__(self, port: Union[str, "os.PathLike[str]"], baud: int = 19200, fast: bool = False,
                 trace: TraceTarget = None) -> None:
        self._lib = lib = _lib.library()
        if lib.OpenFPport is None:
            raise Error(f"{lib.path} is too old: it cannot open a port by name")
        self._port = os.fspath(port)
        name = os.fsencode(self._port)
        if b"\0" in name:
            raise ValueError("port holds a NUL character")
        # _lock: one exchange (or setting) at a time. _life: the context's
        # end against cancel(), which must not wait for the exchange.
        self._lock = threading.Lock()
        self._life = threading.Lock()
        # The callback holds the slot, not the Printer, so that a Printer
        # dropped unclosed is still collected (and its context freed).
        self._slot = slot = _Slot()
        self._callback = _lib.ResultCallback(slot.deliver)
        self._trace_target: TraceTarget = None
        self._trace_handler: Any = None
        self._held: list[Any] = [self._callback]
        ctx = lib.FPCreateContext()
        if not ctx:
            raise MemoryError("no driver context could be created")
        self._ctx: Optional[int] = ctx
        self._finalizer = weakref.finalize(self, _destroy, lib, ctx, self._held)
        try:
            if trace is not None:
                self.trace = trace
            with self._lock, _Selected(lib, ctx):
                handle = lib.OpenFPport(name, _int(baud, "baud", -2**31, 2**31 - 1))
                cause = lib.GetOpenError()
                if handle != -1 and fast:
                    lib.SetFastEnd(1)
            if handle == -1:
                code = cause if cause in OpenCause._value2member_map_ else OpenCause.FAILED
                raise OpenError(self._port, OpenCause(code), _decode(lib.OpenErrorText(cause)))
        except BaseException:
            self.close()
            raise

    @property
    def port(self) -> str:
        """The port as it was given."""
        return self._port

    @property
    def closed(self) -> bool:
        return self._ctx is None

    def close(self) -> None:
        """Closes the port and frees the context. Calling it again does nothing."""
        with self._lock:
            with self._life:
                if self._ctx is None:
                    return
                self._ctx = None
                self._finalizer()

    def __enter__(self) -> "Printer":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<fpdriver.Printer {self._port!r}{' closed' if self._ctx is None else ''}>"

    # ---- cancel and trace --------------------------------------------------

    def cancel(self) -> bool:
        """Ends the exchange in progress on this printer, from any thread.

        Its wait stops within one read time-out (130 ms) and its command
        returns a Result with ErrTimeout; the next command works as usual.
        True when an exchange was waiting, False when none was.
        """
        with self._life:
            ctx = self._ctx
            if ctx is None:
                return False
            return bool(self._lib.FPCancelContext(ctx))

    @property
    def trace(self) -> TraceTarget:
        """Where this printer's line trace goes.

        ``None``: off. A ``str`` or path: that file, appended to (``"-"``:
        standard error). A callable: called with each trace line (a ``str``,
        without its line end) on the exchanging thread, inside the exchange:
        it must not use this Printer. A :class:`logging.Logger`, or the
        :mod:`logging` module itself for the logger ``fpdriver.trace``: each
        line logged at DEBUG level. Once set, FPDRIVER_TRACE no longer applies
        to this printer.
        """
        return self._trace_target

    @trace.setter
    def trace(self, target: TraceTarget) -> None:
        lib = self._lib
        if lib.FPSetTraceHandler is None:
            raise Error(f"{lib.path} is too old: it cannot trace to a handler")
        sink: Optional[Callable[[str], Any]] = None
        path: Optional[bytes] = None
        if target is logging:
            logger = logging.getLogger(TRACE_LOGGER)
            sink = lambda line: logger.debug("%s", line)  # noqa: E731
        elif isinstance(target, logging.Logger):
            logger_ = target
            sink = lambda line: logger_.debug("%s", line)  # noqa: E731
        elif isinstance(target, (str, os.PathLike)):
            path = os.fsencode(target)
            if b"\0" in path:
                raise ValueError("trace path holds a NUL character")
        elif target is not None and callable(target):
            sink = target
        elif target is not None:
            raise TypeError("trace must be None, a path, a callable or a logging.Logger")
        handler = _lib.TraceHandler(_trace_line(sink)) if sink is not None else None
        with self._lock:
            ctx = self._live()
            with _Selected(lib, ctx):
                if path is not None:
                    if not lib.FPSetTraceFile(path):
                        raise OSError(f"the trace file {os.fsdecode(path)!r} could not be opened")
                elif handler is not None:
                    lib.FPSetTraceHandler(handler, None)
                else:
                    lib.FPSetTraceFile(None)
            # The context calls the handler until it is replaced or gone; the
            # one replaced can go (no exchange runs while _lock is held).
            if self._trace_handler is not None:
                self._held.remove(self._trace_handler)
            if handler is not None:
                self._held.append(handler)
            self._trace_handler = handler
            self._trace_target = target

    # ---- commands ------------------------------------------------------------

    def command(self, code: int, data: str = "") -> Result:
        """Sends command <code> with the data text <data> as it is."""
        raw = _encode(data, "data")
        if len(raw) > MAX_DATA:
            raise Refused(f"the data is {len(raw)} bytes; a request carries at most {MAX_DATA}")
        code = _int(code, "code", -2**31, 2**31 - 1)
        return self._exchange(lambda lib: int(lib.SendCmdCbk(self._callback, 0, code, raw)), [])

    def _run(self, c_name: str, *args: Any) -> Result:
        params = _SIGNATURES[c_name]
        values = _convert(c_name, params, args)
        fn = getattr(self._lib, c_name)
        return self._exchange(lambda lib: int(fn(None, self._callback, 0, *values)), values)

    def _exchange(self, call: Callable[[_lib.Library], int], values: list[Any]) -> Result:
        with self._lock:
            ctx = self._live()
            self._slot.result = None
            with _Selected(self._lib, ctx):
                rc = call(self._lib)
            result, self._slot.result = self._slot.result, None
        if rc == -1 or result is None:
            raise Refused(_refusal(values))
        return result

    def _live(self) -> int:
        if self._ctx is None:
            raise Refused("the printer is closed")
        return self._ctx

    # ---- the command functions, in the header's order ----------------------------

    def open_nonfiscal_receipt(self) -> Result:
        """Code 38 (FP_CMD_OPEN_NONFISCAL), no data. Fields: the receipt number."""
        return self._run("OpenNonfiscalReceipt")

    def print_nonfiscal_text(self, text: str) -> Result:
        """Code 42 (FP_CMD_PRINT_NONFISCAL_TEXT): text as it is, one line of the open non-fiscal
        receipt. Fields: none."""
        return self._run("PrintNonfiscalText", text)

    def close_nonfiscal_receipt(self, flag1: bool, flag2: bool) -> Result:
        """Code 39 (FP_CMD_CLOSE_NONFISCAL): "00", flag1 turns the 1st character to 1, flag2 the
        2nd. Fields: the receipt number."""
        return self._run("CloseNonfiscalReceipt", flag1, flag2)

    def advance_paper(self, lines: int) -> Result:
        """Code 44 (FP_CMD_ADVANCE_PAPER): lines in decimal ("%d", a negative value too).
        Fields: none."""
        return self._run("AdvancePaper", lines)

    def set_header_footer(self, line: int, text: str) -> Result:
        """Code 43 (FP_CMD_HEADER_FOOTER_OPTIONS): the character '0' + line (modulo 256: the
        digits for lines 0..9), then text, which may be empty. Fields: none."""
        return self._run("SetHeaderFooter", line, text)

    def set_print_options(self, flag1: bool, flag2: bool, flag3: bool, flag4: bool) -> Result:
        """Code 43 (FP_CMD_HEADER_FOOTER_OPTIONS): "P0000", flag n turns character n+1 to 1.
        Fields: none."""
        return self._run("SetPrintOptions", flag1, flag2, flag3, flag4)

    def set_forward_header(self, flag: bool) -> Result:
        """Code 43 (FP_CMD_HEADER_FOOTER_OPTIONS): "H0", or "H1" with the flag on. Fields: none."""
        return self._run("SetForwardHeader", flag)

    def open_fiscal_receipt(self, operator_no: int, password: int) -> Result:
        """Code 48 (FP_CMD_OPEN_FISCAL): always "00001,9173,00000,I"; operator_no and password
        are accepted and not sent. Fields: receipt number, fiscal receipt
        number."""
        return self._run("OpenFiscalReceipt", operator_no, password)

    def register_item(self, text: str, group: str, amount: float) -> Result:
        """Code 49 (FP_CMD_REGISTER_ITEM): text, TAB, the group character, the amount; a group
        of 0 or a blank goes as 'P'. Fields: none."""
        return self._run("RegisterItem", text, group, amount)

    def register_and_display(self, text: str, group: str, amount: float) -> Result:
        """Code 52 (FP_CMD_REGISTER_AND_DISPLAY): as RegisterItem (0 or a blank also go as 'P');
        the printer shows the sale on the customer display as well. Fields:
        none."""
        return self._run("RegisterAndDisplay", text, group, amount)

    def sub_total(self, flag1: bool, flag2: bool) -> Result:
        """Code 51 (FP_CMD_SUBTOTAL): "00", flag1 turns the 1st character to 1, flag2 the 2nd
        (the printer shows the subtotal on the display when the 2nd is 1).
        Fields: the receipt total so far."""
        return self._run("SubTotal", flag1, flag2)

    def total(self, text: str, payment: str, amount: float) -> Result:
        """Code 53 (FP_CMD_TOTAL): text, TAB, the payment character ('P' for 0; a blank stays a
        blank), the amount. Fields: the reply's first character alone (D: still
        due, R: change), then the amount."""
        return self._run("Total", text, payment, amount)

    def print_fiscal_text(self, text: str) -> Result:
        """Code 54 (FP_CMD_PRINT_FISCAL_TEXT): text as it is, one line of the open fiscal
        receipt. Fields: none."""
        return self._run("PrintFiscalText", text)

    def print_invoice(self) -> Result:
        """Code 55 (FP_CMD_PRINT_INVOICE), no data. Fields: none."""
        return self._run("PrintInvoice")

    def close_fiscal_receipt(self, flag1: bool, flag2: bool, flag3: bool) -> Result:
        """Code 56 (FP_CMD_CLOSE_FISCAL): "000", flag n turns the n-th character to 1. Fields:
        receipt number, fiscal receipt number."""
        return self._run("CloseFiscalReceipt", flag1, flag2, flag3)

    def open_rep_receipt(self, flag: bool, tail: str = "") -> Result:
        """Code 75 (FP_CMD_OPEN_SERVICE_RECEIPT): 'D' with the flag on, 'P' off, + tail. Fields:
        the receipt number."""
        return self._run("OpenRepReceipt", flag, tail)

    def print_rep_free_text(self, text: str) -> Result:
        """Code 84 (FP_CMD_PRINT_SERVICE_TEXT): text as it is. Fields: none."""
        return self._run("PrintRepFreeText", text)

    def close_rep_receipt(self, text: str) -> Result:
        """Code 77 (FP_CMD_CLOSE_SERVICE_RECEIPT): text as it is. Fields: the receipt number."""
        return self._run("CloseRepReceipt", text)

    def service_input_output(self, amount: float) -> Result:
        """Code 70 (FP_CMD_SERVICE_IN_OUT): the amount; positive puts cash in, negative takes it
        out. Fields: cash in the drawer, day's cash in, day's cash out."""
        return self._run("ServiceInputOutput", amount)

    def clear_display(self) -> Result:
        """Code 33 (FP_CMD_CLEAR_DISPLAY), no data. Fields: none."""
        return self._run("ClearDisplay")

    def display_text_ll(self, text: str) -> Result:
        """Code 35 (FP_CMD_DISPLAY_LOWER): text as it is, for the lower line. Fields: none."""
        return self._run("DisplayTextLL", text)

    def display_text_ul(self, text: str) -> Result:
        """Code 47 (FP_CMD_DISPLAY_UPPER): text as it is, for the upper line. Fields: none."""
        return self._run("DisplayTextUL", text)

    def display_date_time(self) -> Result:
        """Code 63 (FP_CMD_DISPLAY_DATE_TIME), no data: the printer's clock on the display.
        Fields: none."""
        return self._run("DisplayDateTime")

    def display_free_text(self, text: str) -> Result:
        """Code 100 (FP_CMD_DISPLAY_FREE_TEXT): text as it is, over both lines, upper first.
        Fields: none."""
        return self._run("DisplayFreeText", text)

    def set_date_time(self, date: str, time: str) -> Result:
        """Code 61 (FP_CMD_SET_DATE_TIME): date, one blank, time, neither checked nor reshaped
        (the printer takes "dd-mm-yy" and "hh:mm[:ss]"). Fields: none."""
        return self._run("SetDateTime", date, time)

    def get_date_time(self) -> Result:
        """Code 62 (FP_CMD_GET_DATE_TIME), no data. Fields: the date "dd-mm-yy" and the time
        "hh:mm:ss" (the driver splits the reply after its 8th character)."""
        return self._run("GetDateTime")

    def fiscal_closure(self, mode: str) -> Result:
        """Code 69 (FP_CMD_FISCAL_CLOSURE): the one mode character ("%c"; a low byte of 0 sends
        empty data): '0' Z report, '2' X report. Fields: report number, day
        total, the totals of groups A..D."""
        return self._run("FiscalClosure", mode)

    def get_fiscal_closure_status(self, flag: bool) -> Result:
        """Code 76 (FP_CMD_FISCAL_CLOSURE_STATUS): "T" with the flag on, empty off. Fields:
        receipt open (1/0), items sold, receipt total, amount paid."""
        return self._run("GetFiscalClosureStatus", flag)

    def last_fiscal_closure(self, text: str) -> Result:
        """Code 64 (FP_CMD_LAST_FISCAL_CLOSURE): text as it is. Fields: Z report number, its
        total, its date and time "dd-mm-yy hh:mm"."""
        return self._run("LastFiscalClosure", text)

    def get_current_taxes(self, text: str) -> Result:
        """Code 65 (FP_CMD_CURRENT_TAXES): text as it is. Fields: the day's tax in groups A..D."""
        return self._run("GetCurrentTaxes", text)

    def get_current_sums(self, text: str) -> Result:
        """Code 67 (FP_CMD_CURRENT_SUMS): text as it is. Fields: day total, the totals of groups
        A..D."""
        return self._run("GetCurrentSums", text)

    def get_free_closures(self, text: str) -> Result:
        """Code 68 (FP_CMD_FREE_CLOSURES): text as it is. Fields: the Z reports the fiscal
        memory still holds."""
        return self._run("GetFreeClosures", text)

    def day_info(self) -> Result:
        """Code 110 (FP_CMD_DAY_INFO), no data. Fields: fiscal receipts of the day, day total,
        cash in, cash out, Z reports so far."""
        return self._run("DayInfo")

    def fiscal_memory_lookup(self, number: int, tail: str = "") -> Result:
        """Code 66 (FP_CMD_FISCAL_MEMORY_LOOKUP): number "%04d" + tail. Fields: as
        LastFiscalClosure, for that Z report."""
        return self._run("FiscalMemoryLookup", number, tail)

    def print_fiscal_memory_by_num(self, first: int, last: int, flag: bool, tail: str = "") -> Result:
        """Code 73 (FP_CMD_PRINT_FM_BY_NUMBER): "%04d,%04d" of the Z report numbers, then 'S' (a
        detailed print) with the flag on, + tail. Fields: none."""
        return self._run("PrintFiscalMemoryByNum", first, last, flag, tail)

    def print_fiscal_memory_by_date(self, first: str, last: str, flag: bool, tail: str = "") -> Result:
        """Code 94 (FP_CMD_PRINT_FM_BY_DATE): "%6s,%6s" of the dates ("ddmmyy", right-aligned in
        six), then 'S' with the flag on (off: the text ends after 13 characters,
        which cuts a longer date too), + tail. Fields: none."""
        return self._run("PrintFiscalMemoryByDate", first, last, flag, tail)

    def print_report_by_num(self, first: int, last: int, tail: str = "") -> Result:
        """Code 95 (FP_CMD_REPORT_BY_NUMBER): "%04d,%04d" of the Z report numbers + tail.
        Fields: Z reports in the range, their total."""
        return self._run("PrintReportByNum", first, last, tail)

    def print_report_by_date(self, first: str, last: str, tail: str = "") -> Result:
        """Code 79 (FP_CMD_REPORT_BY_DATE): "first,last" (dates "ddmmyy") + tail. Fields: Z
        reports in the period, their total."""
        return self._run("PrintReportByDate", first, last, tail)

    def hex_dump(self, start: int, end: int, tail: str = "") -> Result:
        """Code 88 (FP_CMD_HEX_DUMP): the addresses in upper-case hexadecimal, at least five
        digits each, "start,end", + tail. Fields: none."""
        return self._run("HexDump", start, end, tail)

    def set_fm_number(self, number: str) -> Result:
        """Code 87 (FP_CMD_SET_FM_NUMBER): number as it is (the fiscal memory module's number;
        before fiscalisation only). Fields: none."""
        return self._run("SetFMNumber", number)

    def get_status(self, flag: bool) -> Result:
        """Code 74 (FP_CMD_GET_STATUS): "X" with the flag on, "W" off. Fields: none; the status
        is in Status and ErrorWord."""
        return self._run("GetStatus", flag)

    def print_diagnostic_info(self) -> Result:
        """Code 71 (FP_CMD_PRINT_DIAGNOSTIC), no data. Fields: none."""
        return self._run("PrintDiagnosticInfo")

    def get_diagnostic_info(self, flag: bool) -> Result:
        """Code 90 (FP_CMD_GET_DIAGNOSTIC): "1" with the flag on, "0" off. Fields: model,
        firmware version, then firmware date and checksum in one field (the
        driver splits only the blanks among the first 20 characters), print
        options with the forward-header flag, country, serial number, fiscal
        memory number."""
        return self._run("GetDiagnosticInfo", flag)

    def program_test_area(self, flag: bool) -> Result:
        """Code 89 (FP_CMD_PROGRAM_TEST_AREA): "T" with the flag on (write a test record), one
        blank off. Fields: test records written."""
        return self._run("ProgramTestArea", flag)

    def set_mul_dec_cur_rf(self, multiplier: int, decimals: int, currency: str, tax_groups: int) -> Result:
        """Code 83 (FP_CMD_MUL_DEC_CUR_RF): "%d,%d,%s ,%d" of multiplier, decimal places,
        currency and number of tax groups (the blank after the currency is part
        of the format). Fields: none."""
        return self._run("SetMulDecCurRF", multiplier, decimals, currency, tax_groups)

    def get_mul_dec_cur_rf(self) -> Result:
        """Code 83 (FP_CMD_MUL_DEC_CUR_RF), no data. Fields: multiplier, decimal places,
        currency, number of tax groups."""
        return self._run("GetMulDecCurRF")

    def set_tax_rates(self, rate1: int, rate2: int, rate3: int, rate4: int) -> Result:
        """Code 96 (FP_CMD_SET_TAX_RATES): "%02d,%02d,%02d,%02d" of the four rates (groups
        A..D). Fields: none."""
        return self._run("SetTaxRates", rate1, rate2, rate3, rate4)

    def get_current_tax_rates(self) -> Result:
        """Code 97 (FP_CMD_GET_CURRENT_TAX_RATES), no data. Fields: the rates of groups A..D."""
        return self._run("GetCurrentTaxRates")

    def get_tax_rates(self, first: str, last: str, tail: str = "") -> Result:
        """Code 50 (FP_CMD_TAX_RATES_FOR_PERIOD): "first,last" (the period's bounds) + tail.
        Fields: the reply's first character alone ('P': rates found), then the
        rates of groups A..D."""
        return self._run("GetTaxRates", first, last, tail)

    def get_last_tax_rates(self, text: str) -> Result:
        """Code 50 (FP_CMD_TAX_RATES_FOR_PERIOD): text as it is. Fields: as GetTaxRates."""
        return self._run("GetLastTaxRates", text)

    def set_tax_number(self, number: str) -> Result:
        """Code 98 (FP_CMD_SET_TAX_NUMBER): number as it is. Fields: none."""
        return self._run("SetTaxNumber", number)

    def get_tax_number(self) -> Result:
        """Code 99 (FP_CMD_GET_TAX_NUMBER), no data. Fields: the tax number."""
        return self._run("GetTaxNumber")

    def set_country_serial(self, country: int, serial: str) -> Result:
        """Code 91 (FP_CMD_SET_COUNTRY_SERIAL): "country,serial" (the printer takes them once).
        Fields: none."""
        return self._run("SetCountrySerial", country, serial)

    def fiscalise(self, text: str, tail: str = "") -> Result:
        """Code 72 (FP_CMD_FISCALISE): text (the fiscal number) + tail. Fields: none."""
        return self._run("Fiscalise", text, tail)


def _refusal(values: list[Any]) -> str:
    if any(isinstance(v, float) and not math.isfinite(v) for v in values):
        return "an amount is not a finite number"
    return (f"the data text would be too long: a request carries at most {MAX_DATA} bytes, "
            "a composed text at most 95")


def _trace_line(sink: Callable[[str], Any]) -> Callable[[Any, Optional[bytes]], None]:
    log = logging.getLogger("fpdriver")

    def handler(user: Any, line: Optional[bytes]) -> None:
        # An exception cannot cross the driver: it is logged and the
        # exchange goes on as if the line had been written.
        try:
            sink(line.decode("utf-8", errors="replace") if line else "")
        except Exception:  # noqa: BLE001
            log.exception("the trace handler raised")

    return handler
