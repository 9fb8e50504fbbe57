# SPDX-License-Identifier: MIT
"""pytest fixtures for testing receipt code against the fpemu emulator.

    @pytest.mark.fpemu("--no-paper")
    def test_refuses_without_paper(printer):
        assert fpdriver.ErrorWord.ErrNoPaper in printer.open_fiscal_receipt(1, 1).error

``fpemu`` is a running :class:`fpdriver.emulator.Emulator` started with the
marker's options (none without a marker); ``printer`` is a
:class:`fpdriver.Printer` on it, with fast=True, closed after the test.
fpemu is found through $FPEMU, the ``--fpemu`` option, or the PATH.
"""

from __future__ import annotations

from typing import Iterator

import pytest

import fpdriver
from fpdriver.emulator import Emulator


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--fpemu", default=None, help="the fpemu program for the fpemu fixture")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "fpemu(*options): options for the fpemu fixture's emulator")


@pytest.fixture
def fpemu(request: pytest.FixtureRequest) -> Iterator[Emulator]:
    """fpemu on a pseudo-terminal, with the options of the test's fpemu marker."""
    marker = request.node.get_closest_marker("fpemu")
    options = tuple(marker.args) if marker else ()
    verbose = bool(marker.kwargs.get("verbose", False)) if marker else False
    with Emulator(*options, fpemu=request.config.getoption("--fpemu"), verbose=verbose) as emu:
        yield emu


@pytest.fixture
def printer(fpemu: Emulator) -> Iterator[fpdriver.Printer]:
    """A Printer on the fpemu fixture's port."""
    with fpdriver.Printer(fpemu.port, fast=True) as p:
        yield p
