# SPDX-License-Identifier: MIT
"""The admin page in headless Chromium: it lists the printers, and its
X report button prints one on the emulator's tape."""
import os
import shutil
import tempfile

import pytest

from conftest import wait_for

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


@pytest.fixture
def browser(folder):
    if not (CHROMIUM and DRIVER):
        pytest.skip("chromium and chromium-driver are not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1200,700",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=folder)):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path=DRIVER, log_path=os.path.join(folder, "chromedriver.log"))
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    yield driver
    driver.quit()


def test_admin_page_lists_printers_and_prints_an_x_report(make_emulator, make_gateway, browser, folder):
    emus = {pid: make_emulator(pid) for pid in ("p1", "p2")}
    gw = make_gateway({pid: e.link for pid, e in emus.items()})
    browser.get(gw.url + "/")
    rows = wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#printers tbody tr"), 15, "the printer rows")
    wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#printers tbody tr")) == 2, 15, "two rows")
    text = browser.find_element(By.ID, "printers").text
    assert "p1" in text and "p2" in text and "ready" in text

    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#printer-p1 .action-x"), 15, "the X report button")
    browser.find_element(By.CSS_SELECTOR, "#printer-p1 .action-x").click()
    wait_for(lambda: "x on p1: done" in browser.find_element(By.ID, "message").text, 30, "the report's answer")
    assert emus["p1"].paper().count("X-ОТЧЕТ") == 1
    assert emus["p2"].paper() == ""
    wait_for(lambda: "report-x" in browser.find_element(By.ID, "tasks").text, 15, "the task in the list")
    shot = os.environ.get("FPSERVE_SCREENSHOT") or os.path.join(folder, "admin.png")
    browser.save_screenshot(shot)
    assert os.path.getsize(shot) > 0
