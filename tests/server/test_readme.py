# SPDX-License-Identifier: MIT
"""The README's curl examples for the gateway, run as they stand."""
import json
import os
import re
import subprocess

from conftest import wait_for

README = os.path.join(os.environ.get("FP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "README.md")


def examples():
    text = open(README, encoding="utf-8").read()
    section = text.split("## The printer gateway", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    return [line for block in blocks for line in block.splitlines() if line.startswith("curl ")]


def test_readme_curl_examples(make_emulator, make_gateway):
    emu = make_emulator("till1")
    gw = make_gateway({"till1": emu.link})
    lines = examples()
    assert len(lines) >= 6
    env = dict(os.environ, FPSERVE=gw.url)
    outputs = []
    for line in lines:
        r = subprocess.run(["bash", "-c", line], env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, line + "\n" + r.stderr
        assert r.stdout, line
        outputs.append(r.stdout)
        if "-i" not in line.split() and "/metrics" not in line:
            json.loads(r.stdout)
    receipts = [json.loads(o) for line, o in zip(lines, outputs) if "/receipts" in line]
    assert len(receipts) == 2 and receipts[0]["id"] == receipts[1]["id"]
    assert receipts[0]["result"]["ok"]
    assert emu.receipts() == 1
    tasks = gw.get("/tasks").json()["tasks"]
    report = [t for t in tasks if t["kind"] == "report-x"]
    assert len(report) == 1, tasks
    assert gw.wait_task(report[0]["id"])["result"]["ok"], gw.task(report[0]["id"])
    assert "X-ОТЧЕТ" in emu.paper()
