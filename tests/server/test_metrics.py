# SPDX-License-Identifier: MIT
"""/metrics as Prometheus reads it, and /openapi.json naming every route."""
import re
import shutil
import subprocess

import pytest

from conftest import RECEIPT


def test_metrics_pass_promtool_and_count_exchanges(make_emulator, make_gateway):
    emu = make_emulator("p1", "--fault", "error-bits:49:1:0x20")
    gw = make_gateway({"p1": emu.link})
    gw.post("/printers/p1/receipts", RECEIPT)
    text = gw.get("/metrics").text
    assert 'fpserve_printer_up{printer="p1"} 1' in text
    assert 'fpserve_queue_length{printer="p1"} 0' in text
    assert re.search(r'fpserve_exchange_errors_total\{printer="p1",command="[^"]+",bit="ErrNotAllowed"\} 1', text)
    assert re.search(r'fpserve_exchange_seconds_count\{printer="p1"\} [1-9]', text)
    assert 'fpserve_http_requests_total{code="200"}' in text
    promtool = shutil.which("promtool")
    if not promtool:
        pytest.skip("promtool is not installed")
    r = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stdout + r.stderr


def test_openapi_describes_every_route(one):
    gw, _ = one
    doc = gw.get("/openapi.json").json()
    assert doc["openapi"].startswith("3.1")
    paths = set(doc["paths"])
    for p in ("/printers", "/printers/{id}", "/printers/{id}/status", "/printers/{id}/receipts",
              "/printers/{id}/receipts/open/finish", "/printers/{id}/reset", "/printers/{id}/nonfiscal",
              "/printers/{id}/reports/x", "/printers/{id}/reports/z", "/printers/{id}/cash",
              "/printers/{id}/datetime", "/printers/{id}/display", "/printers/{id}/commands/{name}",
              "/printers/{id}/trace",
              "/tasks/{id}", "/tasks", "/metrics", "/openapi.json", "/"):
        assert p in paths, p
    # Every schema reference resolves.
    refs = set(re.findall(r'"#/components/schemas/(\w+)"', gw.get("/openapi.json").text))
    assert refs and refs <= set(doc["components"]["schemas"])
