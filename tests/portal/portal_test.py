"""velto-portal over HTTPS against a real PostgreSQL: the login and its
throttle, sessions and CSRF, every page and download, isolation between
partners, and the statement's figures against the history's sums."""
import csv
import http.client
import io
import ssl
import time
import unittest

import harness

# alpha (1) and beta (2) trade; 105 is beta's order taken by gamma (3): alpha
# must see nothing of it.
B_SECRETS = ["SECRET-STREET", "SECRET-COMMENT", "55,55", "44,44", "55.55", "44.44"]
# Alpha took beta's 103 and gave it back (forfeits 1.50 and 4.00); gamma took it
# next. Gamma's figures, car and acceptance are beta's and gamma's business.
NEXT_TAKER = ["8,88", "3,33", "8.88", "3.33", "SECRET-CAR", "SECRET-PLATE", "05.12.2026"]
# Alpha's taking and return of 103, none of gamma's business.
FORMER_TAKER = ["Альфа", "1,50", "4,00", "03.12.2026 10:0", "04.12.2026"]
PAGES = ["/", "/orders", "/orders?role=pub", "/orders?role=acc&state=3", "/orders?city=1&status=2",
         "/orders?from=2026-12-01&to=2026-12-31", "/orders/101", "/orders/103", "/statement",
         "/statement?month=2026-12", "/statement.csv?month=2026-12", "/statement?month=2026-11", "/tariffs"]


@unittest.skipUnless(harness.available(), "needs the test cluster (scripts/test or scripts/dev-pg) and velto-portal")
class PortalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.portal = harness.Portal()

    @classmethod
    def tearDownClass(cls):
        cls.portal.close()

    def alpha(self):
        b = harness.Browser(self.portal)
        r = b.login("alpha", "pa-secret")
        self.assertEqual(r.status, 303)
        self.assertEqual(r.header("location"), "/")
        return b

    def test_login_cookie_and_headers(self):
        b = harness.Browser(self.portal)
        r = b.login("alpha", "pa-secret")
        session = [c for c in r.headers["set-cookie-all"] if c.startswith("__Host-velto-session=")][0]
        for flag in ("Secure", "HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(flag, session)
        token = session.split(";")[0].split("=", 1)[1]
        self.assertRegex(token, "^[0-9a-f]{64}$")
        page = b.get("/")
        self.assertEqual(page.status, 200)
        self.assertIn("Альфа", page.text)
        csp = page.header("content-security-policy")
        self.assertIn("frame-ancestors 'none'", csp)
        self.assertIn("default-src 'none'", csp)
        self.assertEqual(page.header("x-content-type-options"), "nosniff")
        self.assertIn("max-age=", page.header("strict-transport-security"))
        self.assertNotIn("pa-secret", self.portal.log_text())

    def test_wrong_password_unknown_login_and_missing_session(self):
        b = harness.Browser(self.portal)
        for name, password in [("alpha", "wrong"), ("ALPHA", "pa-secret"), ("nobody", "x"), ("alpha", "")]:
            r = b.login(name, password)
            self.assertIn(r.status, (401, 400), name)
            self.assertNotIn("__Host-velto-session", b.cookies)
        self.assertEqual(b.get("/orders").status, 303)
        self.assertEqual(b.get("/orders").header("location"), "/login")
        self.assertNotIn("wrong", self.portal.log_text())

    def test_throttle_locks_the_name_at_the_address(self):
        b = harness.Browser(self.portal)
        statuses = [b.login("beta", "bad%d" % i).status for i in range(6)]
        self.assertEqual(statuses[:5], [401] * 5)
        self.assertEqual(statuses[5], 429)
        # Even the right password is refused while the lock lasts.
        r = b.login("beta", "pb-secret")
        self.assertEqual(r.status, 429)
        self.assertIn("Слишком много", r.text)

    def test_logout_needs_csrf_and_ends_the_session(self):
        b = self.alpha()
        csrf = b.csrf()
        self.assertEqual(b.post("/logout", {"csrf": "0" * 64}).status, 403)
        self.assertEqual(b.post("/logout", {}).status, 403)
        self.assertEqual(b.get("/").status, 200)
        token = b.cookies["__Host-velto-session"]
        r = b.post("/logout", {"csrf": csrf})
        self.assertEqual(r.status, 303)
        b.cookies["__Host-velto-session"] = token  # a stolen copy is dead too
        self.assertEqual(b.get("/").status, 303)

    def test_login_form_needs_its_csrf(self):
        b = harness.Browser(self.portal)
        b.get("/login")
        r = b.post("/login", {"csrf": "f" * 64, "login": "alpha", "password": "pa-secret"})
        self.assertEqual(r.status, 403)
        other = harness.Browser(self.portal)  # no login cookie at all
        r = other.post("/login", {"csrf": b.login_csrf(), "login": "alpha", "password": "pa-secret"})
        self.assertEqual(r.status, 403)

    def test_every_page_and_download(self):
        b = self.alpha()
        for path in PAGES:
            r = b.get(path)
            self.assertEqual(r.status, 200, path)
            for secret in B_SECRETS + NEXT_TAKER:
                self.assertNotIn(secret, r.text, path)
        orders = b.get("/orders").text
        for own in ("/orders/101", "/orders/102", "/orders/103", "/orders/104", "/orders/106"):
            self.assertIn('href="%s"' % own, orders)
        self.assertNotIn('href="/orders/105"', orders)
        css = b.get("/static/print.css")
        self.assertEqual(css.status, 200)
        self.assertIn("@page", css.text)
        # Names from the database are escaped.
        self.assertNotIn("<b>", b.get("/statement?month=2026-12").text)

    def test_isolation(self):
        b = self.alpha()
        cases = [
            "/orders/105",                     # beta's order with gamma, by id
            "/orders/999",                     # nobody's
            "/orders/0105",
            "/orders/105?client=2",
            "/orders?client=2",                # a parameter naming beta
            "/orders?publisher=2",
            "/orders?role=pub&acceptor=3",
            "/orders?before=abc",
            "/orders?city=1'--",
            "/statement?month=2026-12&client=2",
            "/statement?month=2026-13",
            "/statement?month=12-2026",
            "/statement.csv?month=2026-12&clientid=2",
            "/statement.csv?month=1999-12",
            "/tariffs?client=2",
            "/?client=2",
            "/history/105",
        ]
        for path in cases:
            r = b.get(path)
            self.assertEqual(r.status, 404, path)
            for secret in B_SECRETS:
                self.assertNotIn(secret, r.text, path)
        # A repeated parameter is no way around it either.
        self.assertEqual(b.get("/orders?role=pub&role=acc").status, 400)

    # Named to run before the throttle test, which locks beta's login.
    def test_isolation_of_an_order_given_back(self):
        # partner, path, status, what must not appear, what must appear
        cases = [
            # Alpha, the former taker, sees its own rows of 103 and nothing of gamma's.
            ("alpha", "/orders/103", 200, NEXT_TAKER + ["Гамма"],
             ["возвращён вами", "7,00", "1,50", "4,00", "Бета"]),
            ("alpha", "/orders", 200, NEXT_TAKER, ['href="/orders/103"']),
            ("alpha", "/orders?state=3", 200, ['href="/orders/103"'], ['href="/orders/101"']),
            ("alpha", "/orders?status=2", 200, ['href="/orders/103"'], ['href="/orders/101"']),
            ("alpha", "/orders?city=1", 200, NEXT_TAKER, ['href="/orders/103"']),
            ("alpha", "/statement?month=2026-12", 200, NEXT_TAKER + ["Гамма"], []),
            ("alpha", "/statement.csv?month=2026-12", 200, NEXT_TAKER + ["Гамма"], []),
            ("alpha", "/", 200, NEXT_TAKER, []),
            # Gamma, the taker now, sees nothing of alpha's taking and return.
            ("gamma", "/orders/103", 200, FORMER_TAKER, ["8,88", "3,33", "SECRET-CAR", "Бета"]),
            ("gamma", "/orders", 200, ["1,50", "4,00"], ['href="/orders/103"']),
            ("gamma", "/statement?month=2026-12", 200, FORMER_TAKER, []),
            ("gamma", "/statement.csv?month=2026-12", 200, FORMER_TAKER, ["47.77", "64.43"]),  # 103 and 105
            ("gamma", "/orders/101", 404, ["Альфа", "Бета"], []),
            ("gamma", "/orders/102", 404, ["Альфа", "Бета"], []),
            # Beta published 103: both takings are its business.
            ("beta", "/orders/103", 200, [], ["Альфа", "Гамма", "1,50", "4,00", "8,88", "SECRET-CAR"]),
        ]
        browsers = {}
        for name, path, status, absent, present in cases:
            if name not in browsers:
                browsers[name] = harness.Browser(self.portal)
                password = {"alpha": "pa-secret", "beta": "pb-secret", "gamma": "pc-secret"}[name]
                self.assertEqual(browsers[name].login(name, password).status, 303, name)
            r = browsers[name].get(path)
            self.assertEqual(r.status, status, (name, path))
            body = r.text
            if status == 200:
                # The partner's own name is in every page's header.
                body = body.replace({"alpha": "Альфа", "beta": "Бета-SECRETNAME", "gamma": "Гамма"}[name], "")
            for text in absent:
                self.assertNotIn(text, body, (name, path))
            for text in present:
                self.assertIn(text, r.text, (name, path))

    def test_keyset_pages_have_no_duplicates_or_gaps(self):
        b = self.alpha()
        seen, path = [], "/orders"
        first = b.get(path).text
        self.assertNotIn('rel="next"', first)  # five orders fit one page
        import re
        seen = re.findall(r'href="/orders/(\d+)"', first)
        self.assertEqual(seen, ["106", "104", "103", "102", "101"])
        # Continuing after 103 gives exactly the older ones.
        r = b.get("/orders?before=%d.103" % 1796288400)  # 2026-12-03 09:00 UTC
        self.assertEqual(re.findall(r'href="/orders/(\d+)"', r.text), ["102", "101"])

    def test_statement_equals_the_history_sums(self):
        b = self.alpha()
        r = b.get("/statement.csv?month=2026-12")
        self.assertTrue(r.header("content-type").startswith("text/csv; charset=utf-8"))
        self.assertIn("attachment", r.header("content-disposition"))
        self.assertIn(b"\r\n", r.body)
        rows = list(csv.DictReader(io.StringIO(r.body.decode("utf-8"), newline="")))
        by = {row["Id контрагента"]: row for row in rows}
        total = by[""]
        beta = by["2"]
        # The sums a plain query gives on the history: December's bookings (UTC days)
        # of alpha's orders and of the orders alpha took.
        q = lambda sql: harness.psql(self.portal.db, "-c", sql).strip()
        dec = """"DateUpdate" >= '2026-12-01' AND "DateUpdate" < '2027-01-01'"""
        took_pub = q("""SELECT sum("PublisherComission") FROM velto_orders_log WHERE %s AND "ClientId" = 1
                        AND "OrderState" = 3 AND "ServiceComission" + "PublisherComission" <> 0""" % dec)
        gave_pub = q("""SELECT sum(l."PublisherComission") FROM velto_orders_log l JOIN velto_orders o ON o.id = l."OrderId"
                        WHERE %s AND o."Publisher" = 1 AND l."ClientId" NOT IN (-1, 0, 1) AND l."OrderState" = 3""" % dec)
        refusal = q("""SELECT sum(l."PublisherComission") FROM velto_orders_log l JOIN velto_orders o ON o.id = l."OrderId"
                       WHERE %s AND o."Publisher" = 1 AND l."StatusId" = 12""" % dec)
        forfeit = q("""SELECT sum("PublisherComission") || '/' || sum("ServiceComission") FROM velto_orders_log
                       WHERE %s AND "StatusId" = 10 AND "OrderState" = 0 AND "OrderId" IN
                       (SELECT "OrderId" FROM velto_orders_log WHERE "ClientId" = 1 AND "OrderState" = 3)""" % dec)
        self.assertEqual(total["Комиссия публикатору"], took_pub)
        self.assertEqual(total["Комиссия от акцептора"], gave_pub)      # 3.40: accepted at 00:00:00 on 1 December
        self.assertEqual(total["Сторно комиссии от акцептора"], refusal)
        self.assertEqual(total["Неустойка публикатору"] + "/" + total["Неустойка сервису"], forfeit)
        self.assertEqual((beta["Взято у него заказов"], beta["Взято им заказов"], beta["Отказы"], beta["Возвраты"]),
                         ("1", "1", "1", "1"))
        self.assertEqual(total["Отзывы"], "1")
        self.assertEqual((total["Итого к оплате партнёру"], total["Итого к оплате сервису"],
                          total["Итого к получению"]), ("6.00", "8.50", "0.40"))
        # 101 (accepted 23:59:59 on 30 November) is November's; 106 (00:00:00 on 1 January) is January's.
        nov = list(csv.DictReader(io.StringIO(b.get("/statement.csv?month=2026-11").text, newline="")))
        self.assertEqual(nov[-1]["Комиссия от акцептора"], "5.00")
        jan = list(csv.DictReader(io.StringIO(b.get("/statement.csv?month=2027-01").text, newline="")))
        self.assertEqual(jan[-1]["Комиссия от акцептора"], "2.40")
        # Gamma's later acceptance of 103 is not alpha's business.
        self.assertNotIn("3", by)

    def test_idle_connections_keep_no_request_thread(self):
        # More idle connections after a reply than the portal has request
        # threads (4): another partner is served at once, not after they time out.
        idle, t0 = [], time.monotonic()
        try:
            for _ in range(6):
                c = http.client.HTTPSConnection("127.0.0.1", self.portal.port, timeout=15,
                                                context=ssl.create_default_context(cafile=self.portal.cert))
                c.request("GET", "/login")
                r = c.getresponse()
                r.read()
                self.assertEqual(r.status, 200)
                self.assertEqual(r.getheader("connection"), "close")
                idle.append(c)
            self.assertEqual(self.alpha().get("/").status, 200)
            self.assertLess(time.monotonic() - t0, 5)
        finally:
            for c in idle:
                c.close()

    def test_role_reads_only(self):
        with self.assertRaises(Exception):
            harness.psql(self.portal.db, "-c", 'DELETE FROM "velto_orders"', user=self.portal.role,
                         password=self.portal.role_password)
        with self.assertRaises(Exception):
            harness.psql(self.portal.db, "-c", 'SELECT "INN" FROM "velto_clients"', user=self.portal.role,
                         password=self.portal.role_password)
        self.assertEqual(harness.psql(self.portal.db, "-c", 'SELECT count(*) FROM "velto_orders"',
                                      user=self.portal.role, password=self.portal.role_password).strip(), "6")


@unittest.skipUnless(harness.available(), "needs the test cluster (scripts/test or scripts/dev-pg) and velto-portal")
class ExpiryTest(unittest.TestCase):
    def test_idle_session_ends(self):
        portal = harness.Portal(session_idle=5)
        try:
            b = harness.Browser(portal)
            self.assertEqual(b.login("alpha", "pa-secret").status, 303)
            self.assertEqual(b.get("/").status, 200)
            time.sleep(3)
            self.assertEqual(b.get("/").status, 200)  # a request restarts the idle time
            time.sleep(6)
            r = b.get("/")
            self.assertEqual(r.status, 303)
            self.assertEqual(r.header("location"), "/login?expired=1")
        finally:
            portal.close()



class DocumentTest(unittest.TestCase):
    def test_the_role_statements_in_the_document_are_the_file(self):
        import os
        with open(os.path.join(harness.SOURCE, "portal", "velto-portal-role.sql"), encoding="utf-8") as f:
            role = f.read()
        with open(os.path.join(harness.SOURCE, "docs", "portal.md"), encoding="utf-8") as f:
            self.assertIn("```sql\n" + role + "```", f.read())


    def test_the_screenshot_command_in_the_document_names_the_test(self):
        import os
        import re
        with open(os.path.join(harness.SOURCE, "docs", "portal.md"), encoding="utf-8") as f:
            doc = f.read()
        command = re.search(r"(\w+)=\$PWD/docs/screenshots ctest --test-dir build -R (\w+)", doc)
        self.assertIsNotNone(command)
        with open(os.path.join(harness.SOURCE, "tests", "portal", "CMakeLists.txt"), encoding="utf-8") as f:
            self.assertIn("add_test(NAME %s " % command.group(2), f.read())
        with open(os.path.join(harness.SOURCE, "tests", "portal", "browser_test.py"), encoding="utf-8") as f:
            self.assertIn('os.environ.get("%s")' % command.group(1), f.read())
        for name in ("overview", "orders", "statement"):
            self.assertIn("(screenshots/portal-%s.png)" % name, doc)
            self.assertTrue(os.path.exists(os.path.join(harness.SOURCE, "docs", "screenshots", "portal-%s.png" % name)))


if __name__ == "__main__":
    unittest.main()
