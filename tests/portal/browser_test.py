"""velto-portal in a real browser: headless Chromium over WebDriver logs in,
opens the statement, downloads its CSV, prints the page to PDF and takes the
screenshots of the documentation. Skipped when Chromium, its driver or
Selenium is missing.

VELTO_SCREENSHOT_DIR names the folder the screenshots go to (docs/screenshots
to refresh the documentation's); without it they go to a temporary folder."""
import base64
import csv
import io
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.print_page_options import PrintOptions
except ImportError:  # reported by the skip below
    webdriver = None

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")


def missing():
    if not harness.available():
        return "needs the test cluster (scripts/test or scripts/dev-pg) and velto-portal"
    if webdriver is None:
        return "needs Selenium (Debian's python3-selenium)"
    if not CHROMIUM or not DRIVER:
        return "needs Chromium and its driver (Debian's chromium and chromium-driver) on PATH"
    if not shutil.which("pdftotext"):
        return "needs pdftotext (Debian's poppler-utils)"
    return ""


def spki_hash(cert):
    """The certificate's key as Chromium's --ignore-certificate-errors-spki-list
    wants it: only this one certificate is trusted, nothing else."""
    key = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-pubkey"], check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    return base64.b64encode(digest).decode()


def wait_for(predicate, seconds=15):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


@unittest.skipIf(missing(), missing())
class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.portal = harness.Portal()
        cls.tmp = tempfile.TemporaryDirectory(prefix="velto-portal-browser-")
        cls.downloads = os.path.join(cls.tmp.name, "downloads")
        os.mkdir(cls.downloads)
        cls.shots = os.environ.get("VELTO_SCREENSHOT_DIR") or os.path.join(cls.tmp.name, "screenshots")
        os.makedirs(cls.shots, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-default-apps", "--disable-extensions", "--window-size=1440,860",
                    "--lang=ru-RU", "--user-data-dir=" + os.path.join(cls.tmp.name, "profile"),
                    # Names resolve to nothing, so no request leaves the loopback address.
                    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                    "--ignore-certificate-errors-spki-list=" + spki_hash(cls.portal.cert)):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to start as root
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        # Chromium on Linux takes its language (the date fields' format) from the environment.
        env = dict(os.environ, LANGUAGE="ru", LC_ALL="C.UTF-8")
        service = Service(executable_path=DRIVER, log_path=os.path.join(cls.tmp.name, "driver.log"), env=env)
        try:
            cls.driver = webdriver.Chrome(service=service, options=options)
        except Exception:
            cls.portal.close()
            cls.tmp.cleanup()
            raise
        cls.driver.set_page_load_timeout(30)
        # Downloads in headless Chromium go where the DevTools say.
        cls.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.portal.close()
        cls.tmp.cleanup()

    def open(self, path):
        self.driver.get(self.portal.url().rstrip("/") + path)

    def shot(self, name):
        path = os.path.join(self.shots, "portal-%s.png" % name)
        self.assertTrue(self.driver.save_screenshot(path), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_login_statement_csv_pdf_and_screenshots(self):
        d = self.driver
        self.open("/login")
        d.find_element(By.NAME, "login").send_keys("alpha")
        d.find_element(By.NAME, "password").send_keys("pa-secret")
        d.find_element(By.CSS_SELECTOR, "form button[type=submit]").click()
        self.assertTrue(wait_for(lambda: d.current_url == self.portal.url()), d.current_url)
        self.assertIn("Обзор", d.page_source)
        self.assertIn("Альфа", d.find_element(By.CSS_SELECTOR, "header .who").text)
        # The session cookie is out of the page's reach.
        self.assertEqual(d.execute_script("return document.cookie"), "")
        self.shot("overview")

        self.open("/orders")
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, 'a[href^="/orders/"]')), 5)
        self.shot("orders")

        self.open("/statement?month=2026-12")
        self.assertIn("Выписка за декабрь 2026", d.title)
        total = d.find_element(By.CSS_SELECTOR, "tr.total").text
        self.assertIn("8,50", total)
        self.shot("statement")

        d.find_element(By.PARTIAL_LINK_TEXT, "Скачать CSV").click()
        saved = os.path.join(self.downloads, "velto-statement-2026-12.csv")
        self.assertTrue(wait_for(lambda: os.path.exists(saved) and not os.path.exists(saved + ".crdownload")),
                        os.listdir(self.downloads))
        with open(saved, "rb") as f:
            data = f.read()
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"))
        rows = list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))
        self.assertEqual([r["Контрагент"] for r in rows], ["Бета-SECRETNAME", "без контрагента", "Итого"])
        self.assertEqual((rows[-1]["Итого к оплате партнёру"], rows[-1]["Итого к оплате сервису"],
                          rows[-1]["Итого к получению"]), ("6.00", "8.50", "0.40"))

        options = PrintOptions()
        options.background = False
        pdf = base64.b64decode(d.print_page(options))
        self.assertTrue(pdf.startswith(b"%PDF-"))
        pdf_path = os.path.join(self.tmp.name, "statement.pdf")
        with open(pdf_path, "wb") as f:
            f.write(pdf)
        text = subprocess.run(["pdftotext", "-layout", pdf_path, "-"], check=True, capture_output=True,
                              text=True).stdout
        self.assertIn('ООО "Альфа"', text)
        self.assertIn("выписка за декабрь 2026", text)
        self.assertRegex(text, r"стр\. 1 из \d+")
        # The print style sheet leaves out the menu and the forms.
        self.assertNotIn("Выйти", text)
        self.assertNotIn("Скачать CSV", text)


if __name__ == "__main__":
    unittest.main()
