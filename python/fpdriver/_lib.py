# SPDX-License-Identifier: MIT
"""ctypes declarations of the driver library: types, prototypes, loading."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Optional

WINDOWS = sys.platform == "win32"

# Argument kinds of the command functions, after the three common ones.
FLAG = "flag"      # int32_t, 0 off, anything else on; bool in Python
CHAR = "char"      # int32_t counted by its low byte; a one-character str
INT = "int"        # int32_t
UINT = "uint"      # uint32_t
AMOUNT = "amount"  # double
TEXT = "text"      # const char *, Windows-1251

# The command functions in header order: C name, then (C parameter, kind).
COMMANDS: tuple[tuple[str, tuple[tuple[str, str], ...]], ...] = (
    ("OpenNonfiscalReceipt", ()),
    ("PrintNonfiscalText", (("text", TEXT),)),
    ("CloseNonfiscalReceipt", (("flag1", FLAG), ("flag2", FLAG))),
    ("AdvancePaper", (("lines", INT),)),
    ("SetHeaderFooter", (("line", INT), ("text", TEXT))),
    ("SetPrintOptions", (("flag1", FLAG), ("flag2", FLAG), ("flag3", FLAG), ("flag4", FLAG))),
    ("SetForwardHeader", (("flag", FLAG),)),
    ("OpenFiscalReceipt", (("operatorNo", INT), ("password", INT))),
    ("RegisterItem", (("text", TEXT), ("group", CHAR), ("amount", AMOUNT))),
    ("RegisterAndDisplay", (("text", TEXT), ("group", CHAR), ("amount", AMOUNT))),
    ("SubTotal", (("flag1", FLAG), ("flag2", FLAG))),
    ("Total", (("text", TEXT), ("payment", CHAR), ("amount", AMOUNT))),
    ("PrintFiscalText", (("text", TEXT),)),
    ("PrintInvoice", ()),
    ("CloseFiscalReceipt", (("flag1", FLAG), ("flag2", FLAG), ("flag3", FLAG))),
    ("OpenRepReceipt", (("flag", FLAG), ("tail", TEXT))),
    ("PrintRepFreeText", (("text", TEXT),)),
    ("CloseRepReceipt", (("text", TEXT),)),
    ("ServiceInputOutput", (("amount", AMOUNT),)),
    ("ClearDisplay", ()),
    ("DisplayTextLL", (("text", TEXT),)),
    ("DisplayTextUL", (("text", TEXT),)),
    ("DisplayDateTime", ()),
    ("DisplayFreeText", (("text", TEXT),)),
    ("SetDateTime", (("date", TEXT), ("time", TEXT))),
    ("GetDateTime", ()),
    ("FiscalClosure", (("mode", CHAR),)),
    ("GetFiscalClosureStatus", (("flag", FLAG),)),
    ("LastFiscalClosure", (("text", TEXT),)),
    ("GetCurrentTaxes", (("text", TEXT),)),
    ("GetCurrentSums", (("text", TEXT),)),
    ("GetFreeClosures", (("text", TEXT),)),
    ("DayInfo", ()),
    ("FiscalMemoryLookup", (("number", INT), ("tail", TEXT))),
    ("PrintFiscalMemoryByNum", (("first", INT), ("last", INT), ("flag", FLAG), ("tail", TEXT))),
    ("PrintFiscalMemoryByDate", (("first", TEXT), ("last", TEXT), ("flag", FLAG), ("tail", TEXT))),
    ("PrintReportByNum", (("first", INT), ("last", INT), ("tail", TEXT))),
    ("PrintReportByDate", (("first", TEXT), ("last", TEXT), ("tail", TEXT))),
    ("HexDump", (("start", UINT), ("end", UINT), ("tail", TEXT))),
    ("SetFMNumber", (("number", TEXT),)),
    ("GetStatus", (("flag", FLAG),)),
    ("PrintDiagnosticInfo", ()),
    ("GetDiagnosticInfo", (("flag", FLAG),)),
    ("ProgramTestArea", (("flag", FLAG),)),
    ("SetMulDecCurRF", (("multiplier", INT), ("decimals", INT), ("currency", TEXT), ("taxGroups", INT))),
    ("GetMulDecCurRF", ()),
    ("SetTaxRates", (("rate1", INT), ("rate2", INT), ("rate3", INT), ("rate4", INT))),
    ("GetCurrentTaxRates", ()),
    ("GetTaxRates", (("first", TEXT), ("last", TEXT), ("tail", TEXT))),
    ("GetLastTaxRates", (("text", TEXT),)),
    ("SetTaxNumber", (("number", TEXT),)),
    ("GetTaxNumber", ()),
    ("SetCountrySerial", (("country", INT), ("serial", TEXT))),
    ("Fiscalise", (("text", TEXT), ("tail", TEXT))),
)

_CTYPE = {
    FLAG: ctypes.c_int32,
    CHAR: ctypes.c_int32,
    INT: ctypes.c_int32,
    UINT: ctypes.c_uint32,
    AMOUNT: ctypes.c_double,
    TEXT: ctypes.c_char_p,
}


class RetData(ctypes.Structure):
    _fields_ = [
        ("ItemCount", ctypes.c_int32),
        ("CmdCode", ctypes.c_int32),
        ("UserParam", ctypes.c_int32),
        ("ErrorWord", ctypes.c_uint32),
        ("CmdName", ctypes.c_char_p),
        ("SentData", ctypes.c_char_p),
        ("ReplyText", ctypes.c_char_p),
        ("Items", ctypes.c_char_p * 20),
        ("Status", ctypes.c_uint8 * 6),
    ]


# Both callback types are cdecl on every system (on 32-bit Windows the
# exported functions are stdcall, their callbacks are not).
ResultCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(RetData))
TraceHandler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)

_c_int = ctypes.c_int
_ctx = ctypes.c_void_p
_COMMON = [ctypes.c_void_p, ResultCallback, ctypes.c_int32]

# Functions beside the commands: name, result type, argument types.
_FUNCTIONS: tuple[tuple[str, Any, list[Any]], ...] = (
    ("FPCreateContext", _ctx, []),
    ("FPSelectContext", _ctx, [_ctx]),
    ("FPDestroyContext", _c_int, [_ctx]),
    ("OpenFPport", _c_int, [ctypes.c_char_p, _c_int]),
    ("CloseFPport", _c_int, []),
    ("GetOpenError", _c_int, []),
    ("OpenErrorText", ctypes.c_char_p, [_c_int]),
    ("SendCmdCbk", _c_int, [ResultCallback, ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p]),
    ("SetFastEnd", _c_int, [_c_int]),
    ("CmdDescription", ctypes.c_char_p, [ctypes.c_int32]),
    ("FPSetTraceFile", _c_int, [ctypes.c_char_p]),
    ("FPSetTraceHandler", _c_int, [TraceHandler, ctypes.c_void_p]),
    ("FPCancelContext", _c_int, [_ctx]),
)


# Exports a driver of an earlier version may lack: Printer says so when used.
_NEWER = {"OpenFPport", "FPSetTraceFile", "FPSetTraceHandler", "FPCancelContext"}


class Library:
    """The loaded driver with every prototype the package uses declared."""

    def __init__(self, dll: ctypes.CDLL, path: str) -> None:
        self.dll = dll
        self.path = path
        for name, restype, argtypes in _FUNCTIONS:
            fn: Any = getattr(dll, name, None)
            if fn is None and name in _NEWER:
                setattr(self, name, None)
                continue
            if fn is None:
                fn = getattr(dll, name)  # the loader's own error names it
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
        for name, params in COMMANDS:
            fn = getattr(dll, name)
            fn.restype = ctypes.c_int
            fn.argtypes = _COMMON + [_CTYPE[kind] for _, kind in params]
            setattr(self, name, fn)

    def __getattr__(self, name: str) -> Any:  # every name is set above; for type checkers
        raise AttributeError(name)


def _candidates() -> list[str]:
    override = os.environ.get("FPDRIVER_LIBRARY")
    if override:
        return [override]
    if WINDOWS:
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fpdriver.dll")
        found = ctypes.util.find_library("fpdriver")  # searches PATH
        return [p for p in (beside, found) if p and os.path.exists(p)] or ["fpdriver.dll"]
    # dlopen's own search: LD_LIBRARY_PATH, the loader cache, the system folders.
    return ["libfpdriver.so.1"]


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _file_of(dll: ctypes.CDLL, name: str) -> str:
    """The file the loader took for <name>: what dlopen's search found."""
    if WINDOWS:
        buf = ctypes.create_unicode_buffer(32768)
        if ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(dll._handle), buf, len(buf)):  # type: ignore[attr-defined]
            return buf.value
        return name
    try:
        dladdr = ctypes.CDLL(None).dladdr
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
        info = _DlInfo()
        if dladdr(ctypes.cast(dll.CmdDescription, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
            return os.path.realpath(os.fsdecode(info.dli_fname))
    except (AttributeError, OSError):
        pass
    return name


_loaded: Optional[Library] = None
_loading = threading.Lock()


def library() -> Library:
    """The driver, loaded on first use (so that importing needs no library)."""
    global _loaded
    with _loading:
        if _loaded is None:
            # FPAPI is stdcall on 32-bit Windows; on 64-bit Windows WinDLL and
            # CDLL are the same convention.
            loader = ctypes.WinDLL if WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
            errors = []
            for path in _candidates():
                try:
                    dll = loader(path)
                    _loaded = Library(dll, _file_of(dll, path))
                    break
                except OSError as e:
                    errors.append(f"{path}: {e}")
            else:
                raise OSError("the fpdriver library could not be loaded: " + "; ".join(errors))
        return _loaded
