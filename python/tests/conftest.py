# SPDX-License-Identifier: MIT
"""Shared helpers of the package's tests."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator

import pytest

import fpdriver
from fpdriver import _lib


def plugin_registered() -> bool:
    """Whether the installed package's pytest11 entry point brings the fixtures."""
    from importlib.metadata import entry_points

    return any(ep.value == "fpdriver.pytest_plugin" for ep in entry_points(group="pytest11"))


# In the source tree no entry point is installed: the plugin is named here.
PLUGIN_ARGS = [] if plugin_registered() else ["-p", "fpdriver.pytest_plugin"]
pytest_plugins = ["pytester"] + ([] if plugin_registered() else ["fpdriver.pytest_plugin"])

@pytest.fixture
def workdir() -> Iterator[Path]:
    """A folder of the test's own."""
    path = Path(tempfile.mkdtemp(prefix="fpdriver-test-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def lib() -> _lib.Library:
    return _lib.library()


def header_path() -> Path:
    """fpdriver.h: $FPDRIVER_HEADER, else the source tree's."""
    env = os.environ.get("FPDRIVER_HEADER")
    path = Path(env) if env else Path(__file__).resolve().parents[2] / "driver" / "include" / "fpdriver.h"
    if not path.exists():
        pytest.skip(f"no header at {path}")
    return path


def header_commands() -> list[tuple[str, list[tuple[str, str]]]]:
    """The command functions the header declares: name, [(C type, parameter)]."""
    text = header_path().read_text(encoding="utf-8")
    section = text[text.index("---- Commands"):text.index("#undef FP_COMMON")]
    out = []
    for name, rest in re.findall(r"FPEXPORT int FPAPI (\w+)\(FP_COMMON((?:, [^)]*)?)\);", section):
        params = []
        for part in filter(None, (p.strip() for p in rest.split(","))):
            m = re.fullmatch(r"(const char \*|int32_t|uint32_t|double)\s*(\w+)", part)
            assert m, part
            params.append((m.group(1).strip(), m.group(2)))
        out.append((name, params))
    return out


def exported_names(path: str) -> set[str]:
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                         check=True, timeout=30).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def data_of(frame: bytes) -> bytes:
    """The data bytes of a request frame: 01 LEN SEQ CMD DATA 05 BCC 03."""
    assert frame[0] == 0x01 and frame[-1] == 0x03, frame.hex(" ")
    return frame[4:frame.index(0x05, 4)]


def cp866(text: str) -> bytes:
    return text.encode("cp866")


__all__ = ["fpdriver", "header_commands", "exported_names", "data_of", "cp866"]
