# SPDX-License-Identifier: MIT
"""/openapi.json against what fpserve does: the routes it serves are the
document's paths, each one answers, and real answers validate against the
schemas the document declares for their status and content type (with
Debian's python3-jsonschema, as a client generator would read them).

Objects are checked closed: a field the server sends that its schema does
not name is a difference too."""
import copy
import os
import re
import signal
from typing import NamedTuple

import jsonschema
import pytest

from conftest import RECEIPT, wait_for

SOURCE = os.environ.get("FP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
METHODS = ("get", "put", "post", "delete", "patch", "head", "options")
TOKEN = "openapi-token-0123456789"


class Raw(NamedTuple):
    data: bytes
    ctype: str


class Case(NamedTuple):
    template: str  # the document's path
    method: str
    path: str  # "{task}": the last task answered
    body: object = None  # a JSON body, a Raw one, or none
    status: tuple = (200,)
    headers: dict = {}


# Every operation of the document at least once, and the refusals a client
# meets most: run in this order on one gateway.
CASES = [
    Case("/", "get", "/"),
    Case("/openapi.json", "get", "/openapi.json"),
    Case("/metrics", "get", "/metrics"),
    Case("/printers", "get", "/printers"),
    Case("/printers/{id}", "get", "/printers/p1"),
    Case("/printers/{id}", "get", "/printers/nope", status=(404,)),
    Case("/printers/{id}/status", "get", "/printers/p1/status"),
    Case("/printers/{id}/status", "get", "/printers/p1/status?fresh=true"),
    Case("/printers/{id}/trace", "get", "/printers/p1/trace"),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", RECEIPT),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "k1"}),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", RECEIPT, headers={"Idempotency-Key": "k1"}),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", {"items": [], "payments": []}, (422,)),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", Raw(b'{"items": [', "application/json"), (400,)),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", Raw(b"items", "text/plain"), (415,)),
    Case("/printers/{id}/receipts", "post", "/printers/p1/receipts", Raw(b" " * 70000, "application/json"), (413,)),
    Case("/printers/{id}/receipts/open/finish", "post", "/printers/p1/receipts/open/finish", {"type": "P"}),
    Case("/printers/{id}/receipts/open/finish", "post", "/printers/p1/receipts/open/finish"),
    Case("/printers/{id}/reset", "post", "/printers/p1/reset"),
    Case("/printers/{id}/nonfiscal", "post", "/printers/p1/nonfiscal", {"lines": ["Добрый день"]}),
    Case("/printers/{id}/reports/x", "post", "/printers/p1/reports/x"),
    Case("/printers/{id}/reports/x", "post", "/printers/p1/reports/x", status=(200, 202),
         headers={"Prefer": "respond-async"}),
    Case("/printers/{id}/reports/x", "post", "/printers/p1/reports/x?wait=soon", status=(400,)),
    Case("/printers/{id}/reports/z", "post", "/printers/p1/reports/z"),
    Case("/printers/{id}/cash", "post", "/printers/p1/cash", {"amount": 50}),
    Case("/printers/{id}/datetime", "get", "/printers/p1/datetime"),
    Case("/printers/{id}/datetime", "put", "/printers/p1/datetime", {"date": "01-02-27", "time": "10:20:30"}),
    Case("/printers/{id}/datetime", "put", "/printers/p1/datetime", {"date": "2027-02-01", "time": "10:20"}, (422,)),
    Case("/printers/{id}/display", "post", "/printers/p1/display", {"upper": "Привет", "lower": "Итого 5.00"}),
    Case("/printers/{id}/commands/{name}", "post", "/printers/p1/commands/GetDateTime", {"args": []}),
    Case("/printers/{id}/commands/{name}", "post", "/printers/p1/commands/GetDateTime"),
    Case("/printers/{id}/commands/{name}", "post", "/printers/p1/commands/RegisterItem", {"args": ["x", "A", 1]}),
    Case("/printers/{id}/commands/{name}", "post", "/printers/p1/commands/NoSuchCommand", {"args": []}, (404,)),
    Case("/tasks/{id}", "get", "/tasks/{task}"),
    Case("/tasks/{id}", "get", "/tasks/0123abcd", status=(404,)),
    Case("/tasks", "get", "/tasks?limit=50"),
]

ROUTE = re.compile(r'\{Method::(Get|Post|Put),\s*(?:R"\((.*?)\)"|"(.*?)")')


def server_routes():
    """(method, path with {} for each part it captures) of every route the server installs."""
    with open(os.path.join(SOURCE, "server", "src", "gateway.cpp"), encoding="utf-8") as f:
        text = f.read()
    return {(m.lower(), re.sub(r"\([^)]*\)", "{}", raw or plain)) for m, raw, plain in ROUTE.findall(text)}


def operations(doc):
    return {(method, path) for path, ops in doc["paths"].items() for method in ops if method in METHODS}


def schemas_in(doc):
    """Every schema the document declares: its components' and its operations' own."""
    found = list(doc["components"]["schemas"].values())
    def walk(node):
        if isinstance(node, dict):
            for key, value in node.items():
                if key == "schema":
                    found.append(value)
                else:
                    walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    walk(doc["paths"])
    return found


def closed(node):
    """The schemas with every object that names its properties taking no others."""
    if isinstance(node, dict):
        out = {k: closed(v) for k, v in node.items()}
        if isinstance(node.get("properties"), dict) and "additionalProperties" not in node:
            out["additionalProperties"] = False
        return out
    if isinstance(node, list):
        return [closed(v) for v in node]
    return node


def nearest(error):
    """Of an anyOf's alternatives, the error of the one the value came nearest
    to: the fewest errors, not merely another type, the deepest into the value."""
    while error.context:
        branches = {}
        for e in error.context:
            branches.setdefault(e.relative_schema_path[0], []).append(e)
        errors = min(branches.values(), key=lambda es: (len(es), all(e.validator == "type" for e in es),
                                                         -max(len(e.absolute_path) for e in es)))
        error = max(errors, key=lambda e: len(e.absolute_path))
    return error


class Document:
    def __init__(self, doc):
        self.doc = doc
        self.strict = closed(doc)
        self.resolver = jsonschema.RefResolver.from_schema(self.strict)

    def errors(self, schema, value):
        v = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        found = []
        for error in v.iter_errors(value):
            e = nearest(error)
            found.append("%s at /%s" % (e.message[:300], "/".join(map(str, e.absolute_path))))
        return found

    def check_body(self, template, method, body):
        """What is wrong with a request body the server took."""
        op = self.strict["paths"][template][method]
        if body is None:
            required = op.get("requestBody", {}).get("required", False)
            return ["a body is required, the server took none"] if required else []
        if "requestBody" not in op:
            return ["a body is sent, none is declared"]
        schema = op["requestBody"]["content"]["application/json"]["schema"]
        return self.errors(schema, body)

    def check_answer(self, template, method, answer):
        """What is wrong with an answer, by what the operation declares."""
        op = self.strict["paths"][template][method]
        declared = op["responses"].get(str(answer.status_code))
        if declared is None:
            return ["status %d is not declared" % answer.status_code]
        ctype = answer.headers.get("Content-Type", "").split(";")[0].strip()
        content = declared.get("content", {})
        if ctype not in content:
            return ["%s is not declared for %d (%s)" % (ctype, answer.status_code, ", ".join(content))]
        if "json" not in ctype:
            return []
        return self.errors(content[ctype]["schema"], answer.json())


@pytest.fixture
def document(one):
    gw, _ = one
    answer = gw.get("/openapi.json")
    assert answer.status_code == 200
    doc = answer.json()
    assert doc["openapi"].startswith("3.1")
    for schema in schemas_in(doc):
        jsonschema.Draft202012Validator.check_schema(schema)
    return Document(doc)


def send(gw, case, task):
    kw = {"headers": dict(case.headers)}
    if isinstance(case.body, Raw):
        kw["data"] = case.body.data
        kw["headers"]["Content-Type"] = case.body.ctype
    elif case.body is not None:
        kw["json"] = case.body
    return gw.request(case.method.upper(), case.path.replace("{task}", task or "none"), **kw)


def test_document_names_the_routes_the_server_serves(document):
    served = server_routes()
    assert len(served) >= 15, "the route tables were not found in gateway.cpp"
    documented = {(m, re.sub(r"\{[^}]*\}", "{}", p)) for m, p in operations(document.doc)}
    assert documented - served == set(), "documented, not served"
    assert served - documented == set(), "served, not documented"
    exercised = {(c.method, c.template) for c in CASES if c.status[0] < 300}
    assert operations(document.doc) - exercised == set(), "operations the answers below never try"


def test_answers_validate_against_the_document(one, document):
    gw, emu = one
    problems = []
    task = None
    for case in CASES:
        label = "%s %s %s" % (case.method.upper(), case.path, case.headers or "")
        if case.template not in document.doc["paths"] or case.method not in document.doc["paths"][case.template]:
            problems.append(label + ": not in the document")
            continue
        answer = send(gw, case, task)
        task = answer.headers.get("Task-Id", task)
        if answer.status_code not in case.status:
            problems.append("%s: answered %d, not %s: %s" % (label, answer.status_code, case.status, answer.text[:300]))
        if answer.status_code < 300 and not isinstance(case.body, Raw):
            problems += ["%s: request body: %s" % (label, e) for e in document.check_body(case.template, case.method, case.body)]
        problems += ["%s: %s" % (label, e) for e in document.check_answer(case.template, case.method, answer)]
    # A path of no route is refused with a problem too.
    stray = gw.get("/printers/p1/nothing")
    assert stray.status_code == 404
    problems += ["stray path: %s" % e for e in document.errors({"$ref": "#/components/schemas/Problem"}, stray.json())]
    assert not problems, "\n".join(problems)
    assert emu.receipts() == 2  # the keyed receipt once


def test_refusals_validate_against_the_document(folder, make_emulator, make_gateway, document):
    token_file = os.path.join(folder, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(token_file, 0o600)
    emu = make_emulator("p2")
    gw = make_gateway({"p2": emu.link}, "--token-file", token_file, "--offline-wait", "500", start=False)
    gw.session.headers["Authorization"] = "Bearer " + TOKEN
    gw.start()
    problems = []
    refusals = [
        ("/printers", "get", gw.get("/printers", headers={"Authorization": ""}), 401),
        ("/printers", "get", gw.get("/printers", headers={"Host": "elsewhere.example"}), 403),
        ("/printers/{id}/reports/x", "post", gw.post("/printers/p2/reports/x", headers={"Origin": "https://elsewhere.example"}), 403),
    ]
    emu.stop()
    wait_for(lambda: gw.get("/printers/p2").json()["state"] == "offline", 15, "p2 offline")
    refusals.append(("/printers/{id}", "get", gw.get("/printers/p2"), 200))
    refusals.append(("/printers/{id}/status", "get", gw.get("/printers/p2/status"), 200))
    refusals.append(("/printers/{id}/reports/x", "post", gw.post("/printers/p2/reports/x"), 503))
    for template, method, answer, status in refusals:
        label = "%s %s -> %d" % (method.upper(), template, answer.status_code)
        if answer.status_code != status:
            problems.append("%s: expected %d: %s" % (label, status, answer.text[:300]))
        problems += ["%s: %s" % (label, e) for e in document.check_answer(template, method, answer)]
    offline = gw.task(refusals[-1][2].json()["task"])
    problems += ["offline task: %s" % e for e in document.errors({"$ref": "#/components/schemas/Task"}, offline)]
    assert not problems, "\n".join(problems)


def test_interrupted_task_validates_against_the_document(make_emulator, make_gateway, document):
    # The second sale's reply comes late: the gateway is killed mid-receipt.
    emu = make_emulator("p3", "--fault", "late:49:2:4000")
    gw = make_gateway({"p3": emu.link})
    task_id = gw.post("/printers/p3/receipts", RECEIPT, headers={"Prefer": "respond-async"}).json()["id"]
    wait_for(lambda: "Хлеб ржаной" in emu.paper(), 10, "the first sale")
    gw.kill(signal.SIGKILL)
    gw.start()
    wait_for(lambda: gw.task(task_id)["result"].get("statusAfterRestart"), 20, "the status after the restart")
    answer = gw.get("/tasks/" + task_id)
    assert answer.json()["state"] == "interrupted"
    problems = document.check_answer("/tasks/{id}", "get", answer)
    assert not problems, "\n".join(problems)
    assert gw.post("/printers/p3/receipts/open/finish").json()["result"]["ok"]
