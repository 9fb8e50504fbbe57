# SPDX-License-Identifier: MIT
"""Every endpoint's main path and its errors, one printer behind the gateway."""
import copy

import pytest

from conftest import RECEIPT, wait_for


def test_printers_and_status(one):
    gw, emu = one
    printers = gw.get("/printers").json()["printers"]
    assert [p["id"] for p in printers] == ["p1"]
    p1 = gw.get("/printers/p1").json()
    assert p1["state"] == "ready" and p1["port"] == emu.link and p1["queueLength"] == 0
    assert p1["diagnostic"].startswith("KL4470M") and p1["serialNumber"]

    status = gw.get("/printers/p1/status").json()
    assert status["readAt"] and status["busy"] is False
    assert "StFiscalNumberSet" in status["states"] and status["errors"] == []
    assert len(status["status"]) == 6

    fresh = gw.get("/printers/p1/status?fresh=true")
    assert fresh.status_code == 200
    assert fresh.json()["result"]["name"] and fresh.json()["result"]["ok"]

    trace = gw.get("/printers/p1/trace").json()["lines"]
    assert any(" open " in line for line in trace)
    assert any(" tx " in line for line in trace) and any(" rx " in line for line in trace)
    assert any('"Получить состояние принтера"' in line for line in trace)

    for path in ("/printers/nope", "/printers/nope/status", "/printers/nope/trace", "/tasks/0123abcd"):
        r = gw.get(path)
        assert r.status_code == 404 and r.headers["Content-Type"] == "application/problem+json"


def test_receipt_prints_once_with_its_steps(one):
    gw, emu = one
    r = gw.post("/printers/p1/receipts", RECEIPT)
    assert r.status_code == 200, r.text
    task = r.json()
    assert task["state"] == "done"
    result = task["result"]
    assert result["ok"] and result["receiptOpen"] is False
    assert [s["step"] for s in result["steps"]] == ["open", "items/0", "items/1", "subtotal", "payments/0", "close"]
    assert result["steps"][1]["sent"] == "Хлеб ржаной\tA12.50"
    assert gw.task(task["id"])["result"] == result
    assert emu.receipts() == 1
    assert "Хлеб ржаной" in emu.paper()


def with_change(path, value):
    body = copy.deepcopy(RECEIPT)
    keys = path.strip("/").split("/")
    target = body
    for k in keys[:-1]:
        target = target[int(k) if k.isdigit() else k]
    last = keys[-1]
    if value is KeyError:
        del target[int(last) if last.isdigit() else last]
    else:
        target[int(last) if last.isdigit() else last] = value
    return body


@pytest.mark.parametrize("body,status,pointer", [
    (with_change("/items", []), 422, "/items"),
    (with_change("/payments", KeyError), 422, "/payments"),
    (with_change("/items/0/text", "Кофе ☕"), 422, "/items/0/text"),
    (with_change("/items/1/text", "x" * 80), 422, "/items/1/text"),
    (with_change("/items/0/text", "tab\there"), 422, "/items/0/text"),
    (with_change("/items/0/amount", "12.50"), 400, "/items/0/amount"),
    (with_change("/payments/0/amount", -1), 422, "/payments/0/amount"),
    (with_change("/items/0/group", "AB"), 422, "/items/0/group"),
])
def test_receipt_checked_before_anything_is_sent(one, body, status, pointer):
    gw, emu = one
    before = emu.paper()
    r = gw.post("/printers/p1/receipts", body)
    assert r.status_code == status, r.text
    assert r.headers["Content-Type"] == "application/problem+json"
    assert r.json()["pointer"] == pointer and r.json()["status"] == status
    assert emu.paper() == before


@pytest.mark.parametrize("data,ctype,status", [
    ('{"items": [', "application/json", 400),
    ('{"items":[{"text":"a","amount":1e999}],"payments":[{"amount":1}]}', "application/json", 422),
    ('[1, 2]', "application/json", 400),
    (b'{"items":[{"text":"\xff\xfe","amount":1}],"payments":[{"amount":1}]}', "application/json", 400),
    ('{}', "text/plain", 415),
    ("{" + " " * (65 * 1024) + "}", "application/json", 413),
])
def test_malformed_bodies(one, data, ctype, status):
    gw, emu = one
    r = gw.post("/printers/p1/receipts", data=data, headers={"Content-Type": ctype})
    assert r.status_code == status, r.text
    assert r.headers["Content-Type"] == "application/problem+json"
    assert emu.receipts() == 0


def test_refused_sale_stops_the_receipt_and_finish_closes_it(make_emulator, make_gateway):
    # The second sale is refused as not allowed: nothing after it is sent.
    emu = make_emulator("p1", "--fault", "error-bits:49:2:0x20")
    gw = make_gateway({"p1": emu.link})
    r = gw.post("/printers/p1/receipts", RECEIPT)
    assert r.status_code == 200
    result = r.json()["result"]
    assert result["ok"] is False and result["receiptOpen"] is True
    assert result["failedStep"] == "items/1"
    assert "ErrNotAllowed" in result["errors"]
    assert [s["step"] for s in result["steps"]] == ["open", "items/0", "items/1"]
    assert gw.get("/printers/p1/status").json()["receiptOpen"] is True

    # A reset cannot void it, and says so.
    reset = gw.post("/printers/p1/reset").json()["result"]
    assert reset["ok"] is False and reset["receiptOpen"] is True

    fin = gw.post("/printers/p1/receipts/open/finish", {"type": "P"}).json()["result"]
    assert fin["ok"], fin
    assert fin["receiptOpen"] is False and fin["paid"] == 12.5
    assert emu.receipts() == 1
    again = gw.post("/printers/p1/receipts/open/finish").json()["result"]
    assert again["ok"] is False and again["receiptOpen"] is False


def test_reset_closes_an_open_nonfiscal_receipt(make_emulator, make_gateway):
    emu = make_emulator("p1", "--nonfiscal-open")
    gw = make_gateway({"p1": emu.link})
    result = gw.post("/printers/p1/reset").json()["result"]
    assert result["ok"], result
    assert [s["step"] for s in result["steps"]] == ["status", "closeNonfiscal", "clearDisplay"]
    assert "StNonfiscalOpen" not in gw.get("/printers/p1/status?fresh=true").json()["result"]["states"]


def test_other_endpoints(one):
    gw, emu = one
    nf = gw.post("/printers/p1/nonfiscal", {"lines": ["Добрый день", "Line two"]}).json()["result"]
    assert nf["ok"] and nf["receiptOpen"] is False
    assert "Добрый день" in emu.paper()

    x = gw.post("/printers/p1/reports/x").json()["result"]
    assert x["ok"] and x["code"] == 69 and x["sent"] == "2"

    cash = gw.post("/printers/p1/cash", {"amount": -0.0}).json()["result"]
    assert cash["code"] == 70
    assert gw.post("/printers/p1/cash", {"amount": 50}).json()["result"]["ok"]

    put = gw.request("PUT", "/printers/p1/datetime", json={"date": "01-02-27", "time": "10:20:30"})
    assert put.json()["result"]["ok"], put.text
    got = gw.get("/printers/p1/datetime").json()["result"]
    assert got["date"] == "01-02-27" and got["time"].startswith("10:2")
    bad = gw.request("PUT", "/printers/p1/datetime", json={"date": "2027-02-01", "time": "10:20"})
    assert bad.status_code == 422 and bad.json()["pointer"] == "/date"

    disp = gw.post("/printers/p1/display", {"upper": "Привет", "lower": "Итого 5.00"}).json()["result"]
    assert disp["ok"] and [s["step"] for s in disp["steps"]] == ["upper", "lower"]
    assert gw.post("/printers/p1/display", {"upper": "x" * 21}).status_code == 422

    z = gw.post("/printers/p1/reports/z").json()["result"]
    assert z["ok"] and z["code"] == 69 and z["sent"] == "0"


@pytest.mark.parametrize("name,args,status,check", [
    ("GetDateTime", [], 200, lambda r: r["code"] == 62 and len(r["fields"]) == 2),
    ("GetDiagnosticInfo", [0], 200, lambda r: r["fields"][0] == "KL4470M"),
    ("RegisterItem", ["x", "A", 1], 200, lambda r: r["ok"] is False and "ErrNotAllowed" in r["errors"]),
    ("DisplayTextUL", ["Текст"], 200, lambda r: r["ok"] and r["sent"] == "Текст"),
    ("SetDecimals", [], 404, None),
    ("GetStatus", [], 422, None),
    ("GetStatus", ["xy"], 422, None),
    ("FiscalClosure", [1.5], 422, None),
    ("PrintNonfiscalText", ["€ ok but ☃ not"], 422, None),
])
def test_commands_by_name(one, name, args, status, check):
    gw, _ = one
    r = gw.post("/printers/p1/commands/" + name, {"args": args})
    assert r.status_code == status, r.text
    if check:
        result = r.json()["result"]
        assert check(result), result
        assert isinstance(result["errorWord"], int) and len(result["status"]) == 6


def test_async_and_wait(make_emulator, make_gateway):
    # The X report's reply comes late, so the task is seen queued or running.
    emu = make_emulator("p1", "--fault", "late:69:0:1500")
    gw = make_gateway({"p1": emu.link})
    r = gw.post("/printers/p1/reports/x", headers={"Prefer": "respond-async"})
    assert r.status_code == 202 and r.headers["Location"] == "/tasks/" + r.json()["id"]
    assert r.headers["Preference-Applied"] == "respond-async"
    assert r.json()["state"] in ("queued", "running")
    assert gw.get("/printers/p1").json()["state"] in ("busy", "ready")
    done = gw.wait_task(r.json()["id"])
    assert done["state"] == "done" and done["result"]["ok"]

    late = gw.post("/printers/p1/reports/x?wait=100")
    assert late.status_code == 202 and "Preference-Applied" not in late.headers
    assert gw.wait_task(late.json()["id"])["result"]["ok"]
    assert gw.post("/printers/p1/reports/x?wait=soon").status_code == 400

    tasks = gw.get("/tasks?limit=5").json()["tasks"]
    assert tasks[0]["id"] == late.json()["id"]


def test_configuration_file(folder, make_emulator, make_gateway):
    emu = make_emulator("p1")
    conf = folder + "/fpserve.conf"
    with open(conf, "w") as f:
        f.write("# the shop's till\nprinter = till1=%s@19200\n\nkeep-days = 7\n" % emu.link)
    gw = make_gateway({}, "--config", conf)
    wait_for(lambda: gw.get("/printers/till1").json()["state"] == "ready", 20, "till1 from the file")
    assert gw.get("/printers/till1").json()["baud"] == 19200


def test_trace_to_files(folder, make_emulator, make_gateway):
    emus = {pid: make_emulator(pid) for pid in ("p1", "p2")}
    gw = make_gateway({pid: e.link for pid, e in emus.items()}, "--trace", folder)
    gw.post("/printers/p2/reports/x")
    assert gw.get("/printers/p2/trace").json()["file"] == folder + "/p2.trace"
    p1 = open(folder + "/p1.trace", encoding="utf-8").read()
    p2 = open(folder + "/p2.trace", encoding="utf-8").read()
    assert " cmd=69 " in p2 and " cmd=69 " not in p1
