# SPDX-License-Identifier: MIT
"""Printers on threads: cancelling from another thread, and many printers at
once, each result on its own printer."""

from __future__ import annotations

import threading
import time
from contextlib import ExitStack
from typing import Any

import pytest

import fpdriver
from fpdriver import ErrorWord
from fpdriver.emulator import Emulator

DEADLINE = 30.0


def _wait_for(predicate: Any, what: str, timeout: float = 10.0) -> None:
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise TimeoutError(what)
        time.sleep(0.005)


@pytest.mark.fpemu("--fault", "flood:62:1", verbose=True)
def test_cancel_from_another_thread_during_a_flood(fpemu: Emulator, printer: fpdriver.Printer,
                                                   record_property: Any) -> None:
    outcome: dict[str, Any] = {}

    def exchange() -> None:
        outcome["result"] = printer.get_date_time()
        outcome["ended"] = time.monotonic()

    worker = threading.Thread(target=exchange, daemon=True)
    worker.start()
    _wait_for(lambda: fpemu.received(), "fpemu received no request")
    # Meanwhile another printer exchanges on this thread: the waiting one
    # holds no lock (nor the interpreter) that the other needs.
    with Emulator() as other_emu, fpdriver.Printer(other_emu.port, fast=True) as other:
        assert all(other.get_status(False).ok for _ in range(20))
    # Long enough that several busy bytes have kept the wait going.
    time.sleep(0.4)
    assert worker.is_alive()
    asked = time.monotonic()
    assert printer.cancel()
    worker.join(DEADLINE)
    assert not worker.is_alive(), "the exchange did not end after cancel()"
    latency_ms = (outcome["ended"] - asked) * 1000
    record_property("cancel_latency_ms", round(latency_ms, 1))
    print(f"cancel ended the exchange after {latency_ms:.1f} ms")
    result = outcome["result"]
    assert ErrorWord.ErrTimeout in result.error and result.code == 62
    after = printer.get_date_time()
    assert after.ok and len(after.fields) == 2
    assert not printer.cancel()


def test_one_printer_shared_by_threads(printer: fpdriver.Printer) -> None:
    errors: list[str] = []

    def work(n: int) -> None:
        for i in range(100):
            text = f"t{n} {i}"
            r = printer.display_text_ul(text)
            if r.sent != text or not r.ok:
                errors.append(f"{text}: {r}")

    threads = [threading.Thread(target=work, args=(n,), daemon=True) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE)
    assert not any(t.is_alive() for t in threads)
    assert errors == []


# One fault on each printer's line, on the display command (47) unless
# said; what each leaves in the display's result.
FAULTS: list[tuple[list[str], ErrorWord]] = [
    ([], ErrorWord(0)),
    (["--fault", "nak:47"], ErrorWord.ErrNak),
    (["--fault", "bad-checksum:47"], ErrorWord.ErrChecksum),
    (["--fault", "early-etx:47"], ErrorWord.ErrChecksum),
    ([a for n in range(1, 11) for a in ("--fault", f"busy:47:{n}:1")], ErrorWord(0)),
    (["--fault", "error-bits:47::0x08000020"], ErrorWord.ErrGeneral | ErrorWord.ErrNotAllowed),
    (["--fault", "split:47:0:2"], ErrorWord(0)),
    (["--fault", "error-bits:62::0x400"], ErrorWord(0)),  # the clock's replies say a receipt is open
]
THREADS = 8
EXCHANGES = 500
ERRORS = fpdriver.ERRORS


def test_eight_threads_eight_printers() -> None:
    with ExitStack() as stack:
        emus = [stack.enter_context(Emulator(*options)) for options, _ in FAULTS]
        printers = [stack.enter_context(fpdriver.Printer(e.port, fast=True)) for e in emus]
        for k, p in enumerate(printers):
            assert p.set_date_time(f"{k + 1:02d}-03-27", "10:00:00").ok
        problems: list[str] = []
        counts = [0] * len(printers)
        lock = threading.Lock()

        def work(n: int) -> None:
            for j in range(EXCHANGES):
                # Every thread uses every printer in turn.
                k = (n + j) % len(printers)
                p = printers[k]
                if j % 2:
                    r = p.get_date_time()
                    fiscal_open = ErrorWord.StFiscalOpen in r.error
                    good = (r.code == 62 and r.ok and r.fields[:1] == [f"{k + 1:02d}-03-27"]
                            and fiscal_open == (k == 7))
                else:
                    text = f"n{n} j{j}"
                    r = p.display_text_ul(text)
                    good = r.code == 47 and r.sent == text and r.error & ERRORS == FAULTS[k][1]
                with lock:
                    counts[k] += 1
                    if not good:
                        problems.append(f"printer {k}, thread {n}, exchange {j}: {r}")

        threads = [threading.Thread(target=work, args=(n,), daemon=True) for n in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        assert not any(t.is_alive() for t in threads), "a thread did not finish"
    assert problems == []
    assert sum(counts) == THREADS * EXCHANGES
    assert all(c == THREADS * EXCHANGES // len(printers) for c in counts)


def test_unclosed_printer_is_collected_and_frees_its_port(fpemu: Emulator) -> None:
    import gc
    import weakref

    p = fpdriver.Printer(fpemu.port)
    gone = weakref.ref(p)
    del p
    gc.collect()
    assert gone() is None
    with fpdriver.Printer(fpemu.port, fast=True) as again:
        assert again.get_status(False).ok
