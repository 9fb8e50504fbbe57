#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python package's round trip per command beside the C one, in one run
against one fpemu on a pseudo-terminal, both with the fast end:

    bench/python_roundtrip.py build/default [COUNT [FPEMU-OPTION...]]

prints microseconds per GetStatus exchange from C (build/default/bench/
roundtrip_loop) and through fpdriver.Printer, and their ratio; with
--pace, fpemu moves the bytes at the line's speed (19200 baud).
"""

import os
import subprocess
import sys
import time
from pathlib import Path

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/default").resolve()
count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
options = sys.argv[3:]
os.environ.setdefault("FPDRIVER_LIBRARY", str(build / "driver" / "libfpdriver.so.1"))
os.environ.setdefault("FPEMU", str(build / "emulator" / "fpemu"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import fpdriver  # noqa: E402
from fpdriver.emulator import Emulator  # noqa: E402


def python_ns(port: str) -> float:
    with fpdriver.Printer(port, fast=True) as printer:
        printer.get_status(False)
        start = time.perf_counter_ns()
        for _ in range(count):
            printer.get_status(False)
        return (time.perf_counter_ns() - start) / count


def c_ns(port: str) -> float:
    env = dict(os.environ, FPDRIVER_COM1=port)
    out = subprocess.run([str(build / "bench" / "roundtrip_loop"), str(count)], env=env, check=True,
                         capture_output=True, text=True, timeout=600).stdout
    return float(out)


with Emulator(*options) as emu:
    rounds = [(c_ns(emu.port), python_ns(emu.port)) for _ in range(3)]
c = min(r[0] for r in rounds)
py = min(r[1] for r in rounds)
print(f"GetStatus round trip, fast end, fpemu{''.join(' ' + o for o in options)} on a pseudo-terminal, "
      f"{count} exchanges, best of 3:")
print(f"  C       {c / 1000:8.1f} us")
print(f"  Python  {py / 1000:8.1f} us")
print(f"  ratio   {py / c:8.2f}  (Python / C); Python's own cost {max(py - c, 0) / 1000:.1f} us a command")
