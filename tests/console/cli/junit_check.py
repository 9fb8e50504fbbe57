#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads fprun's JUnit report as a CI server would (Debian's junitparser) and
holds it against the run's log.

    junit_check.py REPORT LOG [--port PORT]

LOG is the saved log (Windows-1251) or fprun's standard output (UTF-8).
With --port, only that printer's suites are read (a rack's report).
Checks: test-case names unique within each suite and sorting in run order;
per cycle, the steps the log shows are the report's cases in the same order
(the ones the no-fiscal option left out aside), and the failed cases are the
steps with a failure line; the totals on the suites add up. Prints one line
starting with "ok" or "FAIL".
"""
import re
import sys

from junitparser import Error, Failure, JUnitXml, Skipped

SHORT_RULE = "*" * 30
PASS = re.compile(r"^Номер прохода теста - (\d+)$")


def read_log(path):
    raw = open(path, "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("cp1251")
    return text.replace("\r\n", "\n").split("\n")


def log_cycles(lines):
    """[(titles, failed titles by index)] per cycle, from the log's own shape."""
    cycles = []
    steps = None
    after_rule = False
    for line in lines:
        if PASS.match(line):
            steps = []
            cycles.append(steps)
        elif line.startswith("Конец теста Vexano"):
            steps = None  # the closing summary
        elif steps is not None and after_rule and line != SHORT_RULE:
            steps.append([line, False])
        elif steps is not None and steps and line.startswith("Ошибка"):
            steps[-1][1] = True
        after_rule = line == SHORT_RULE
    return cycles


def main(argv):
    report, log = argv[1], argv[2]
    port = argv[argv.index("--port") + 1] if "--port" in argv else None
    problems = []
    xml = JUnitXml.fromfile(report)
    suites = list(xml)
    if port is not None:
        suites = [s for s in suites if any(p.name == "port" and p.value == port for p in s.properties())]
    cycles = log_cycles(read_log(log))
    if len(suites) != len(cycles):
        problems.append(f"{len(suites)} suites for {len(cycles)} cycles in the log")
    totals = {"tests": 0, "failures": 0, "skipped": 0}
    for suite, steps in zip(suites, cycles):
        cases = list(suite)
        names = [c.name for c in cases]
        if len(set(names)) != len(names):
            problems.append(f"{suite.name}: names not unique: {names}")
        if sorted(names) != names:
            problems.append(f"{suite.name}: names not in run order: {names}")
        if not all(re.match(r"^\d\d ", n) for n in names):
            problems.append(f"{suite.name}: a name without its step number: {names}")
        ran = []
        failed = []
        for c in cases:
            kinds = [type(r) for r in c.result]
            skipped = [r for r in c.result if isinstance(r, Skipped)]
            if skipped and "--no-fiscal" in (skipped[0].message or ""):
                continue
            ran.append(c.name[3:])
            failed.append(Failure in kinds or Error in kinds)
        if ran != [t for t, _ in steps]:
            problems.append(f"{suite.name}: steps {ran} but the log shows {[t for t, _ in steps]}")
        if failed != [f for _, f in steps]:
            problems.append(f"{suite.name}: failed {failed} but the log shows {[f for _, f in steps]}")
        n_fail = sum(1 for c in cases if any(isinstance(r, (Failure, Error)) for r in c.result))
        n_skip = sum(1 for c in cases if any(isinstance(r, Skipped) for r in c.result))
        if (suite.tests, suite.failures + suite.errors, suite.skipped) != (len(cases), n_fail, n_skip):
            problems.append(f"{suite.name}: totals {suite.tests}/{suite.failures}/{suite.skipped} "
                            f"for {len(cases)} cases, {n_fail} failed, {n_skip} skipped")
        totals["tests"] += len(cases)
        totals["failures"] += n_fail
        totals["skipped"] += n_skip
    if port is None and (xml.tests, xml.failures + xml.errors, xml.skipped) != (
            totals["tests"], totals["failures"], totals["skipped"]):
        problems.append(f"report totals {xml.tests}/{xml.failures}/{xml.skipped} for {totals}")
    if problems:
        print("FAIL " + "; ".join(problems))
        return 1
    print(f"ok suites={len(suites)} tests={totals['tests']} failures={totals['failures']} "
          f"skipped={totals['skipped']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
