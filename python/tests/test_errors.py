# SPDX-License-Identifier: MIT
"""What the printer and the line object to, what the driver refuses, and
ports that do not open."""

from __future__ import annotations

import math
import socket
from pathlib import Path

import pytest

import fpdriver
from fpdriver import ErrorWord, OpenCause
from fpdriver.emulator import Emulator

LINK_BITS = ErrorWord.ErrChecksum | ErrorWord.ErrNak | ErrorWord.ErrTimeout
STATUS_BITS = [bit for bit in ErrorWord if not bit & LINK_BITS]


@pytest.mark.parametrize("bit", STATUS_BITS, ids=lambda b: b.name)
def test_status_bit(bit: ErrorWord) -> None:
    with Emulator("--fault", f"error-bits:62:1:{int(bit):#x}") as emu, fpdriver.Printer(emu.port, fast=True) as p:
        result = p.get_date_time()
    assert bit in result.error
    assert result.ok == (not bit.name.startswith("Err"))
    assert not result.error & LINK_BITS


@pytest.mark.parametrize("fault, bit", [
    ("nak", ErrorWord.ErrNak),
    ("bad-checksum", ErrorWord.ErrChecksum),
    ("early-etx", ErrorWord.ErrChecksum),
    ("silence", ErrorWord.ErrTimeout),
], ids=lambda v: v.name if isinstance(v, ErrorWord) else v)
def test_link_bit(fault: str, bit: ErrorWord) -> None:
    with Emulator("--fault", f"{fault}:62:1") as emu, fpdriver.Printer(emu.port, fast=True) as p:
        result = p.get_date_time()
        after = p.get_date_time()
    assert result.error & LINK_BITS == bit
    assert not result.ok
    assert after.ok and len(after.fields) == 2


def test_printer_states_as_bits() -> None:
    with Emulator("--fiscal-open") as emu, fpdriver.Printer(emu.port, fast=True) as p:
        status = p.get_status(False)
    assert ErrorWord.StFiscalOpen in status.error and status.ok
    with Emulator("--fiscal-open", "--no-paper") as emu, fpdriver.Printer(emu.port, fast=True) as p:
        sale = p.register_item("Хлеб", "A", 1.0)
    assert ErrorWord.ErrNoPaper in sale.error and not sale.ok
    assert set(ErrorWord.__members__) >= {"ErrTimeout", "StFiscalOpen", "ErrNoPaper"}


def _free_tcp_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("port, cause", [
    ("/nonexistent/ttyFP0", OpenCause.MISSING),
    ("socket://127.0.0.1", OpenCause.BAD_ADDRESS),
    ("socket://:99999", OpenCause.BAD_ADDRESS),
    (None, OpenCause.REFUSED),
    ("", OpenCause.MISSING),
])
def test_open_error(port: "str | None", cause: OpenCause) -> None:
    name = port if port is not None else f"socket://127.0.0.1:{_free_tcp_port()}"
    with pytest.raises(fpdriver.OpenError) as caught:
        fpdriver.Printer(name)
    assert caught.value.cause is cause
    assert caught.value.port == name
    assert fpdriver.command_name(0) not in str(caught.value)
    assert str(caught.value).startswith(f"{name}: ") and len(str(caught.value)) > len(name) + 2


def test_open_error_busy_then_free(fpemu: Emulator) -> None:
    with fpdriver.Printer(fpemu.port):
        with pytest.raises(fpdriver.OpenError) as caught:
            fpdriver.Printer(fpemu.port)
        assert caught.value.cause is OpenCause.BUSY
    with fpdriver.Printer(fpemu.port, fast=True) as again:
        assert again.get_status(False).ok


def test_open_error_not_serial(workdir: Path) -> None:
    plain = workdir / "file"
    plain.write_text("")
    with pytest.raises(fpdriver.OpenError) as caught:
        fpdriver.Printer(plain)
    assert caught.value.cause is OpenCause.NOT_SERIAL


@pytest.mark.parametrize("call", [
    lambda p: p.command(42, "x" * 86),
    lambda p: p.print_fiscal_text("x" * 86),
    lambda p: p.register_item("x" * 90, "A", 1.0),
    lambda p: p.register_item("Хлеб", "A", math.nan),
    lambda p: p.service_input_output(math.inf),
], ids=["data-86", "text-86", "composed-too-long", "nan", "inf"])
def test_refused_sends_nothing(call: "object") -> None:
    with Emulator(verbose=True) as emu, fpdriver.Printer(emu.port, fast=True) as p:
        with pytest.raises(fpdriver.Refused) as caught:
            call(p)  # type: ignore[operator]
        assert str(caught.value)
        assert emu.received() == []
        assert p.get_status(False).ok


def test_closed_printer_refuses(fpemu: Emulator) -> None:
    p = fpdriver.Printer(fpemu.port)
    p.close()
    p.close()
    assert p.closed and not p.cancel()
    with pytest.raises(fpdriver.Refused, match="closed"):
        p.get_status(False)


@pytest.mark.parametrize("call, error", [
    (lambda p: p.print_fiscal_text("€ ok, but ☃ is not"), ValueError),
    (lambda p: p.print_fiscal_text("nul\0inside"), ValueError),
    (lambda p: p.register_item("x", "AB", 1.0), ValueError),
    (lambda p: p.register_item("x", "", 1.0), ValueError),
    (lambda p: p.register_item("x", 65, 1.0), TypeError),
    (lambda p: p.register_item(b"x", "A", 1.0), TypeError),
    (lambda p: p.register_item("x", "A", "1.0"), TypeError),
    (lambda p: p.advance_paper(2**31), OverflowError),
    (lambda p: p.hex_dump(-1, 0), OverflowError),
    (lambda p: p.advance_paper(1.0), TypeError),
    (lambda p: p.get_status(), TypeError),
], ids=["snowman", "nul", "two-chars", "no-char", "char-as-int", "bytes", "amount-str",
        "int-range", "uint-range", "int-float", "missing-arg"])
def test_bad_argument_sends_nothing(call: "object", error: type) -> None:
    with Emulator(verbose=True) as emu, fpdriver.Printer(emu.port, fast=True) as p:
        with pytest.raises(error):
            call(p)  # type: ignore[operator]
        assert emu.received() == []
