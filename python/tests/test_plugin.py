# SPDX-License-Identifier: MIT
"""The pytest fixtures as an integrator's test suite uses them, and the
integrator's script of the README."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import PLUGIN_ARGS, plugin_registered

from fpdriver.emulator import Emulator

INTEGRATOR_TESTS = '''
import fpdriver
import pytest

def test_clock(printer, fpemu):
    assert fpemu.running and printer.port == fpemu.port
    assert len(printer.get_date_time().fields) == 2

@pytest.mark.fpemu("--no-paper")
def test_marker_options_reach_the_emulator(printer):
    printer.open_fiscal_receipt(1, 1)
    assert fpdriver.ErrorWord.ErrNoPaper in printer.register_item("Хлеб", "A", 1.0).error

@pytest.mark.fpemu("--fault", "nak:62:1")
def test_fault(printer):
    assert not printer.get_date_time().ok
    assert printer.get_date_time().ok
'''


def test_fixtures_in_an_integrators_suite(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_receipts=INTEGRATOR_TESTS)
    result = pytester.runpytest_subprocess(*PLUGIN_ARGS, timeout=120)
    result.assert_outcomes(passed=3)


def test_entry_point_registered() -> None:
    if not os.environ.get("FPDRIVER_INSTALLED"):
        pytest.skip("the source tree has no installed entry point")
    assert plugin_registered()


def test_emulator_stops_and_cleans_up() -> None:
    emu = Emulator("--tcp", "127.0.0.1:0")
    with emu:
        assert re.fullmatch(r"socket://127\.0\.0\.1:\d+", emu.port)
        assert emu.running
    assert not emu.running and emu.log() == ""


def _readme_example() -> str:
    readme = Path(os.environ.get("FPDRIVER_README") or Path(__file__).resolve().parents[2] / "README.md")
    if not readme.exists():
        pytest.skip(f"no README at {readme}")
    text = readme.read_text(encoding="utf-8")
    section = text[text.index("## From Python"):]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert blocks, "no python block in the README's From Python section"
    return blocks[0]


def test_readme_receipt_script(workdir: Path) -> None:
    script = workdir / "receipt.py"
    script.write_text(_readme_example(), encoding="utf-8")
    tape = workdir / "tape.txt"
    with Emulator("--paper", str(tape)) as emu:
        env = dict(os.environ, PRINTER=emu.port)
        run = subprocess.run([sys.executable, str(script)], env=env, cwd=workdir, capture_output=True,
                             text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    paper = tape.read_text(encoding="utf-8")
    for line in (r"Хлеб ржаной +2\.35 A", r"Молоко 1л +1\.20 B", r"ИТОГ +3\.55", r"СДАЧА +1\.45"):
        assert re.search(f"^{line}$", paper, re.M), f"{line!r} not on the tape:\n{paper}"
    assert run.stdout == "receipt 1: change 1.45\n"


def test_emulator_tape_on_standard_output() -> None:
    import fpdriver

    with Emulator("--paper", "-") as emu, fpdriver.Printer(emu.port, fast=True) as p:
        assert p.open_nonfiscal_receipt().ok
        # More tape than a pipe holds: fpemu must never stall on it.
        for i in range(2000):
            assert p.print_nonfiscal_text(f"line {i:04d} " + "x" * 28).ok
        assert p.close_nonfiscal_receipt(False, False).ok
        deadline = time.monotonic() + 10
        while "line 1999" not in emu.output() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert "line 0000" in emu.output() and "line 1999" in emu.output()
