# SPDX-License-Identifier: MIT
"""The fpemu printer emulator as a context manager, for tests with no printer.

    from fpdriver.emulator import Emulator

    with Emulator("--fault", "nak:62:1") as emu, fpdriver.Printer(emu.port) as p:
        ...

fpemu is found as the environment variable FPEMU names it, else on the PATH.
"""

from __future__ import annotations

import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from typing import Optional, Sequence

__all__ = ["Emulator", "find_fpemu"]

# How long fpemu may take to name its terminal, and to end when told to.
START_TIMEOUT = 10.0
STOP_TIMEOUT = 5.0


def find_fpemu() -> str:
    """The fpemu program: $FPEMU, else the one on the PATH."""
    path = os.environ.get("FPEMU") or shutil.which("fpemu")
    if not path:
        raise FileNotFoundError("fpemu not found: set FPEMU or put it on the PATH")
    return path


class Emulator:
    """fpemu started with <options>, on a pseudo-terminal unless --tcp is among them.

    ``port`` is what :class:`fpdriver.Printer` takes: the terminal's path, or
    ``socket://HOST:PORT`` with ``--tcp``. With ``verbose=True`` fpemu logs
    every byte it receives and sends; :meth:`log` returns that text.
    """

    def __init__(self, *options: str, fpemu: Optional[str] = None, verbose: bool = False) -> None:
        self.options: Sequence[str] = tuple(str(o) for o in options)
        self.program = fpemu or find_fpemu()
        self.verbose = verbose
        self.port = ""
        self._proc: Optional[subprocess.Popen[bytes]] = None
        self._dir: Optional[str] = None
        self._reader: Optional[threading.Thread] = None
        self._output = bytearray()
        self._output_lock = threading.Lock()

    def start(self) -> "Emulator":
        if self._proc is not None:
            return self
        self._dir = tempfile.mkdtemp(prefix="fpemu-")
        args = [self.program, *self.options] + (["--verbose"] if self.verbose else [])
        with open(os.path.join(self._dir, "fpemu.log"), "wb") as err:
            # A session of its own, so that stopping it reaches everything it started.
            self._proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=err, start_new_session=True)
        try:
            line = self._first_line()
        except BaseException:
            self.stop()
            raise
        tcp = "--tcp" in self.options
        self.port = f"socket://{line}" if tcp else line
        # What fpemu prints after the port (the tape with --paper -) is read
        # as it comes, so that a full pipe never stops the printer.
        self._reader = threading.Thread(target=self._drain, name="fpemu-stdout", daemon=True)
        self._reader.start()
        return self

    def _drain(self) -> None:
        assert self._proc is not None and self._proc.stdout is not None
        fd = self._proc.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self._output_lock:
                self._output.extend(chunk)

    def output(self) -> str:
        """What fpemu printed on standard output after the port: the paper
        tape with ``--paper -``."""
        with self._output_lock:
            return self._output.decode("utf-8", errors="replace")

    def _first_line(self) -> str:
        assert self._proc is not None and self._proc.stdout is not None
        out = self._proc.stdout
        deadline = time.monotonic() + START_TIMEOUT
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"fpemu named no port within {START_TIMEOUT:g} s")
            ready, _, _ = select.select([out], [], [], left)
            if not ready:
                continue
            chunk = os.read(out.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"fpemu ended at start: {self.log().strip()}")
            data += chunk
        line, rest = data.split(b"\n", 1)
        self._output.extend(rest)
        return line.decode()

    def log(self) -> str:
        """What fpemu wrote on standard error so far."""
        if self._dir is None:
            return ""
        try:
            with open(os.path.join(self._dir, "fpemu.log"), "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def received(self) -> list[bytes]:
        """The frames fpemu received, in order (needs ``verbose=True``)."""
        frames = []
        for line in self.log().splitlines():
            if line.startswith("fpemu -> "):
                frames.append(bytes.fromhex(line[len("fpemu -> "):]))
        return frames

    @property
    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    @property
    def pid(self) -> Optional[int]:
        return self._proc.pid if self._proc else None

    def stop(self) -> Optional[int]:
        """Ends fpemu (SIGTERM, then SIGKILL) and returns its exit status."""
        proc, self._proc = self._proc, None
        status = None
        if proc is not None:
            for sig, wait in ((signal.SIGTERM, STOP_TIMEOUT), (signal.SIGKILL, STOP_TIMEOUT)):
                try:
                    os.killpg(proc.pid, sig)
                except ProcessLookupError:
                    pass
                try:
                    status = proc.wait(wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
            # fpemu has ended: its output ends too.
            if self._reader is not None:
                self._reader.join(STOP_TIMEOUT)
                self._reader = None
            if proc.stdout:
                proc.stdout.close()
        return status

    def cleanup(self) -> None:
        self.stop()
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self) -> "Emulator":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.cleanup()

    def __repr__(self) -> str:
        return f"<fpdriver.emulator.Emulator {self.port or 'not started'} {' '.join(self.options)}>"
