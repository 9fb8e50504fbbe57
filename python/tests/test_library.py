# SPDX-License-Identifier: MIT
"""Finding and loading the library, and the calling conventions."""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Any, Iterator

import pytest

import fpdriver
from fpdriver import _lib
from fpdriver.emulator import Emulator


@pytest.fixture
def fresh_loader(monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    """library() loads again within the test, and the real one is back after it."""
    monkeypatch.setattr(_lib, "_loaded", None)
    yield


def test_library_from_the_environment(fresh_loader: None, monkeypatch: pytest.MonkeyPatch,
                                      workdir: Path) -> None:
    missing = workdir / "libfpdriver.so.1"
    monkeypatch.setenv("FPDRIVER_LIBRARY", str(missing))
    with pytest.raises(OSError, match=str(missing)):
        _lib.library()


class _FakeDll:
    def __init__(self, path: str) -> None:
        self.path = path

    def __getattr__(self, name: str) -> Any:
        fn = ctypes.CFUNCTYPE(ctypes.c_int)(lambda: 0)
        setattr(self, name, fn)
        return fn


@pytest.mark.parametrize("beside, on_path, expected", [
    (True, "C:/tools/fpdriver.dll", "beside"),
    (False, "C:/tools/fpdriver.dll", "C:/tools/fpdriver.dll"),
    (False, None, "fpdriver.dll"),
])
def test_windows_loads_stdcall_beside_the_package_then_the_path(
        fresh_loader: None, monkeypatch: pytest.MonkeyPatch, beside: bool, on_path: "str | None",
        expected: str) -> None:
    monkeypatch.delenv("FPDRIVER_LIBRARY", raising=False)
    monkeypatch.setattr(_lib, "WINDOWS", True)
    here = os.path.join(os.path.dirname(os.path.abspath(_lib.__file__)), "fpdriver.dll")
    monkeypatch.setattr(_lib.ctypes.util, "find_library", lambda name: on_path if name == "fpdriver" else None)
    real_exists = os.path.exists
    monkeypatch.setattr(_lib.os.path, "exists",
                        lambda p: (beside and p == here) or p == on_path or real_exists(p))
    loaded: list[str] = []

    def win_dll(path: str) -> _FakeDll:
        loaded.append(path)
        return _FakeDll(path)

    # FPAPI is stdcall on 32-bit Windows: the library must come through WinDLL.
    monkeypatch.setattr(_lib.ctypes, "WinDLL", win_dll, raising=False)
    monkeypatch.setattr(_lib, "_file_of", lambda dll, name: name)
    lib = _lib.library()
    assert loaded == [here if expected == "beside" else expected]
    assert lib.path == loaded[0]


def test_callbacks_are_cdecl() -> None:
    # FPCALLBACK is __cdecl on 32-bit Windows, whatever FPAPI is.
    for proto in (_lib.ResultCallback, _lib.TraceHandler):
        assert proto._flags_ & ctypes._FUNCFLAG_CDECL  # type: ignore[attr-defined]
        assert not proto._flags_ & getattr(ctypes, "_FUNCFLAG_STDCALL", 0)


def test_open_by_com_name(fpemu: Emulator, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("FPDRIVER_COM7", fpemu.port)
    with fpdriver.Printer("COM7", fast=True) as p:
        assert p.get_status(False).ok
