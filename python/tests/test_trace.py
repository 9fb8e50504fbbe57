# SPDX-License-Identifier: MIT
"""A printer's line trace to a callable, to logging and to a file."""

from __future__ import annotations

import logging
import re
from pathlib import Path
from typing import Any

import pytest

import fpdriver
from fpdriver.emulator import Emulator


@pytest.fixture(autouse=True)
def _needs_trace_handler(lib: Any) -> None:
    if lib.FPSetTraceHandler is None:
        pytest.skip(f"{lib.path} cannot trace to a handler")


def _exchanges(p: fpdriver.Printer) -> None:
    p.get_date_time()  # NAK'd by the emulator
    p.get_date_time()
    p.display_text_ul("Привет")
    p.get_diagnostic_info(False)


def _comparable(lines: list[str]) -> list[str]:
    """The lines without what differs from run to run: times, handles, the
    terminal's name, and how the reply bytes happened to split into reads."""
    out: list[str] = []
    rx: list[str] = []
    for line in lines:
        line = re.sub(r"^\s*\d+ ", "", line)
        line = re.sub(r"^begin \S+", "begin", line)
        line = re.sub(r" \d+ms$", "", line)
        line = re.sub(r"handle=\S+", "handle", line)
        line = re.sub(r"/dev/pts/\d+", "PTY", line)
        if line.startswith("idle "):
            continue
        if line.startswith("rx "):
            rx.append(line[3:51].strip())
            continue
        if rx:
            out.append("rx " + " ".join(rx))
            rx = []
        out.append(line)
    return out


def test_handler_lines_equal_the_file_trace(workdir: Path) -> None:
    path = workdir / "line.trace"
    with Emulator("--fault", "nak:62:1") as emu:
        with fpdriver.Printer(emu.port, fast=True, trace=str(path)) as p:
            _exchanges(p)
    from_file = path.read_text(encoding="utf-8").splitlines()

    lines: list[str] = []
    with Emulator("--fault", "nak:62:1") as emu:
        with fpdriver.Printer(emu.port, fast=True, trace=lines.append) as p:
            _exchanges(p)
    assert lines and all(isinstance(line, str) and "\n" not in line for line in lines)
    assert any(" open " in line for line in lines), "the opening is not traced"
    assert any(line.split()[1] == "tx" and "Привет" in line for line in lines)
    assert any(" nak " in line for line in lines)
    assert _comparable(lines) == _comparable(from_file)


def test_trace_to_logging(caplog: pytest.LogCaptureFixture) -> None:
    seen: list[str] = []
    with Emulator() as emu, fpdriver.Printer(emu.port, fast=True, trace=seen.append) as p:
        p.get_status(False)
    with caplog.at_level(logging.DEBUG, logger=fpdriver.TRACE_LOGGER):
        with Emulator() as emu, fpdriver.Printer(emu.port, fast=True, trace=logging) as p:
            p.get_status(False)
            assert p.trace is logging
    logged = [r.getMessage() for r in caplog.records if r.name == fpdriver.TRACE_LOGGER]
    assert logged and _comparable(logged) == _comparable(seen)


def test_trace_off_and_a_failing_handler(printer: fpdriver.Printer, caplog: pytest.LogCaptureFixture) -> None:
    def broken(line: str) -> None:
        raise RuntimeError("handler fault")

    printer.trace = broken
    with caplog.at_level(logging.ERROR, logger="fpdriver"):
        result = printer.get_date_time()
    assert result.ok and len(result.fields) == 2
    assert any("trace handler" in r.getMessage() for r in caplog.records)

    seen: list[str] = []
    printer.trace = seen.append
    printer.trace = None
    printer.get_status(False)
    assert seen == [] and printer.trace is None


def test_trace_file_that_cannot_open(printer: fpdriver.Printer, workdir: Path) -> None:
    with pytest.raises(OSError):
        printer.trace = workdir / "no-such-folder" / "line.trace"
    assert printer.get_status(False).ok
