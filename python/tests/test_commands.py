# SPDX-License-Identifier: MIT
"""The command methods: their names and arguments against the library, and
what each puts on the line."""

from __future__ import annotations

import inspect
import typing
from typing import Any, Iterator

import pytest
from conftest import data_of, exported_names, header_commands

import fpdriver
from fpdriver import _lib
from fpdriver.emulator import Emulator

# C type and parameter name -> the package's kind of argument.
_KIND_OF_TYPE = {"double": _lib.AMOUNT, "const char *": _lib.TEXT, "uint32_t": _lib.UINT}
_PYTHON_TYPE = {_lib.FLAG: bool, _lib.CHAR: str, _lib.INT: int, _lib.UINT: int,
                _lib.AMOUNT: float, _lib.TEXT: str}


def _kind(ctype: str, name: str) -> str:
    if ctype in _KIND_OF_TYPE:
        return _KIND_OF_TYPE[ctype]
    if name.startswith("flag"):
        return _lib.FLAG
    # The functions whose int32_t is one character (counted by its low byte).
    return _lib.CHAR if name in ("group", "payment", "mode") else _lib.INT


def test_table_matches_header_and_library(lib: _lib.Library) -> None:
    declared = [(name, tuple((p, _kind(t, p)) for t, p in params)) for name, params in header_commands()]
    assert len(declared) == 54
    assert list(_lib.COMMANDS) == declared
    missing = {name for name, _ in declared} - exported_names(lib.path)
    assert not missing, f"not exported by {lib.path}: {sorted(missing)}"


@pytest.mark.parametrize("c_name, method", [
    ("GetDateTime", "get_date_time"),
    ("RegisterItem", "register_item"),
    ("DisplayTextUL", "display_text_ul"),
    ("GetRSId", "get_rs_id"),
    ("SetFMNumber", "set_fm_number"),
    ("SetMulDecCurRF", "set_mul_dec_cur_rf"),
    ("PrintFiscalMemoryByNum", "print_fiscal_memory_by_num"),
    ("HexDump", "hex_dump"),
    ("operatorNo", "operator_no"),
])
def test_snake_case_rule(c_name: str, method: str) -> None:
    assert fpdriver.snake_name(c_name) == method


@pytest.mark.parametrize("c_name, params", _lib.COMMANDS, ids=[c for c, _ in _lib.COMMANDS])
def test_method_signature(c_name: str, params: tuple[tuple[str, str], ...]) -> None:
    method = getattr(fpdriver.Printer, fpdriver.snake_name(c_name))
    signature = inspect.signature(method)
    hints = typing.get_type_hints(method)
    names = [p for p in signature.parameters if p != "self"]
    assert names == [fpdriver.snake_name(p) for p, _ in params]
    assert [hints[n] for n in names] == [_PYTHON_TYPE[k] for _, k in params]
    assert hints["return"] is fpdriver.Result
    assert method.__doc__


# Every command: the method's arguments, the code it sends and the data text
# fpemu receives (as the printer's CP866 bytes).
COMMAND_TABLE: list[tuple[str, tuple[Any, ...], int, str]] = [
    ("open_nonfiscal_receipt", (), 38, ""),
    ("print_nonfiscal_text", ("Привет",), 42, "Привет"),
    ("close_nonfiscal_receipt", (True, False), 39, "10"),
    ("advance_paper", (-3,), 44, "-3"),
    ("set_header_footer", (2, "Шапка"), 43, "2Шапка"),
    ("set_print_options", (False, True, False, True), 43, "P0101"),
    ("set_forward_header", (True,), 43, "H1"),
    ("open_fiscal_receipt", (7, 42), 48, "00001,9173,00000,I"),
    ("register_item", ("Хлеб", "Б", 12.5), 49, "Хлеб\tБ12.50"),
    ("register_and_display", ("Milk", " ", 0.5), 52, "Milk\tP0.50"),
    ("sub_total", (False, True), 51, "01"),
    ("total", ("Нал", "P", 100.0), 53, "Нал\tP100.00"),
    ("print_fiscal_text", ("Спасибо",), 54, "Спасибо"),
    ("print_invoice", (), 55, ""),
    ("close_fiscal_receipt", (True, False, True), 56, "101"),
    ("open_rep_receipt", (True, "x1"), 75, "D,x1"),
    ("print_rep_free_text", ("rep",), 84, "rep"),
    ("close_rep_receipt", ("end",), 77, "end"),
    ("service_input_output", (-20.25,), 70, "-20.25"),
    ("clear_display", (), 33, ""),
    ("display_text_ll", ("низ",), 35, "низ"),
    ("display_text_ul", ("верх",), 47, "верх"),
    ("display_date_time", (), 63, ""),
    ("display_free_text", ("free",), 100, "free"),
    ("set_date_time", ("01-02-27", "10:11:12"), 61, "01-02-27 10:11:12"),
    ("get_date_time", (), 62, ""),
    ("fiscal_closure", ("2",), 69, "2"),
    ("get_fiscal_closure_status", (True,), 76, "T"),
    ("last_fiscal_closure", ("",), 64, ""),
    ("get_current_taxes", ("",), 65, ""),
    ("get_current_sums", ("0",), 67, "0"),
    ("get_free_closures", ("",), 68, ""),
    ("day_info", (), 110, ""),
    ("fiscal_memory_lookup", (12, "t"), 66, "0012,t"),
    ("print_fiscal_memory_by_num", (1, 20, True), 73, "0001,0020S"),
    ("print_fiscal_memory_by_date", ("010126", "311226", False), 94, "010126,311226"),
    ("print_report_by_num", (3, 4, "x"), 95, "0003,0004,x"),
    ("print_report_by_date", ("010126", "020126"), 79, "010126,020126"),
    ("hex_dump", (0xABC, 0x12345678), 88, "00ABC,12345678"),
    ("set_fm_number", ("12345",), 87, "12345"),
    ("get_status", (True,), 74, "X"),
    ("print_diagnostic_info", (), 71, ""),
    ("get_diagnostic_info", (False,), 90, "0"),
    ("program_test_area", (False,), 89, " "),
    ("set_mul_dec_cur_rf", (1, 2, "ГРН", 4), 83, "1,2,ГРН ,4"),
    ("get_mul_dec_cur_rf", (), 83, ""),
    ("set_tax_rates", (20, 7, 0, 5), 96, "20,07,00,05"),
    ("get_current_tax_rates", (), 97, ""),
    ("get_tax_rates", ("010126", "311226"), 50, "010126,311226"),
    ("get_last_tax_rates", ("",), 50, ""),
    ("set_tax_number", ("ИНН77",), 98, "ИНН77"),
    ("get_tax_number", (), 99, ""),
    ("set_country_serial", (804, "KL1"), 91, "804,KL1"),
    ("fiscalise", ("0000012345", "f"), 72, "0000012345,f"),
]


def test_command_table_covers_every_command() -> None:
    assert sorted(m for m, *_ in COMMAND_TABLE) == sorted(fpdriver.snake_name(c) for c, _ in _lib.COMMANDS)


@pytest.fixture(scope="module")
def line() -> Iterator[tuple[Emulator, fpdriver.Printer]]:
    with Emulator(verbose=True) as emu, fpdriver.Printer(emu.port, fast=True) as printer:
        yield emu, printer


@pytest.mark.parametrize("method, args, code, data", COMMAND_TABLE, ids=[m for m, *_ in COMMAND_TABLE])
def test_command_on_the_line(line: tuple[Emulator, fpdriver.Printer], method: str, args: tuple[Any, ...],
                             code: int, data: str) -> None:
    emu, printer = line
    before = len(emu.received())
    result = getattr(printer, method)(*args)
    frames = emu.received()[before:]
    assert len(frames) == 1
    assert frames[0][3] == code
    assert data_of(frames[0]) == data.encode("cp866")
    assert (result.code, result.sent) == (code, data)
    assert result.name == fpdriver.command_name(code)
    assert not result.error & fpdriver.ErrorWord.ErrTimeout


# The record's fields as the emulator answers, from its state at start.
@pytest.mark.parametrize("options, calls, fields", [
    ((), [("get_diagnostic_info", (False,))],
     ["KL4470M", "3.50", "18-04-06 1A2B", "00000", "804", "KL00012345", "0000012345"]),
    ((), [("set_date_time", ("01-02-27", "10:11:12")), ("get_date_time", ())], ["01-02-27", "10:11:12"]),
    ((), [("open_fiscal_receipt", (1, 1)), ("register_item", ("A", "A", 12.5)),
          ("register_item", ("B", "B", 0.5)), ("total", ("", "P", 20.0))], ["R", "7.00"]),
    ((), [("get_current_tax_rates", ())], ["20.00", "0.00", "7.00", "0.00"]),
    (("--no-fiscal-number",), [("set_mul_dec_cur_rf", (1, 2, "ГРН", 4)), ("get_mul_dec_cur_rf", ())],
     ["1", "2", "ГРН", "4"]),
])
def test_record_fields(options: tuple[str, ...], calls: list[tuple[str, tuple[Any, ...]]],
                       fields: list[str]) -> None:
    with Emulator(*options) as emu, fpdriver.Printer(emu.port, fast=True) as printer:
        results = [getattr(printer, m)(*a) for m, a in calls]
    assert all(r.ok for r in results), results
    assert results[-1].fields == fields


def test_command_sends_any_code(line: tuple[Emulator, fpdriver.Printer]) -> None:
    emu, printer = line
    before = len(emu.received())
    result = printer.command(90, "1")
    assert data_of(emu.received()[before]) == b"1"
    assert result.code == 90 and result.fields[0] == "KL4470M"
    assert printer.command(90).sent == ""


def test_result_is_immutable(line: tuple[Emulator, fpdriver.Printer]) -> None:
    result = line[1].get_status(False)
    with pytest.raises(AttributeError):
        result.code = 1  # type: ignore[misc]
    result.fields.append("x")
    assert "x" not in result.fields
    assert len(result.status) == 6 and isinstance(result.status, bytes)
