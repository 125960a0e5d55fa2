#!/usr/bin/python3
"""velto-portal on the console's history (1 000 000 orders) with one partner
holding 100 000 of them: the overview, a month's statement, a page of orders
(the first and one far down) and a month's CSV, each timed over HTTPS from
the request to the last byte of the reply; the portal keeps no connection
alive, so that each includes the TLS handshake of its new connection (a row of
its own too).

Needs the dev-pg cluster and a built velto-portal:
    eval "$(scripts/dev-pg start bench)" && bench/portal-bench.py
VELTO_BENCH_RUNS sets the runs of each request (default 10)."""
import http.client
import os
import re
import ssl
import statistics
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "portal"))
import harness  # noqa: E402

RUNS = int(os.environ.get("VELTO_BENCH_RUNS", "10"))
MONTH = "2026-12"  # a whole month of the history, which ends on 5 January 2027


def fill():
    return [["-f", os.path.join(SOURCE, "schema", "demo.sql")],
            ["-v", "lo=4000000", "-v", "hi=5000000", "-f", os.path.join(SOURCE, "bench", "console-history.sql")],
            ["-f", os.path.join(SOURCE, "bench", "portal-data.sql")]]


class Session:
    """A logged-in partner over HTTPS, on a new connection whenever the portal closed the last."""

    def __init__(self, portal, login, password):
        b = harness.Browser(portal)
        if b.login(login, password).status != 303:
            raise RuntimeError("login failed: " + portal.log_text()[-2000:])
        self.cookie = "; ".join("%s=%s" % kv for kv in b.cookies.items())
        self.portal = portal
        self.ctx = b.ctx
        self.conn = None

    def connect(self):
        conn = http.client.HTTPSConnection("127.0.0.1", self.portal.port, context=self.ctx, timeout=60)
        conn.connect()
        return conn

    def get(self, path):
        # A new connection only when there is something to ask, as a browser
        # does: an idle one would hold one of the portal's request threads.
        if self.conn is None:
            self.conn = self.connect()
        try:
            self.conn.request("GET", path, headers={"Cookie": self.cookie})
            r = self.conn.getresponse()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # Closed by the portal while idle: once more on a new one.
            self.conn.close()
            self.conn = self.connect()
            self.conn.request("GET", path, headers={"Cookie": self.cookie})
            r = self.conn.getresponse()
        body = r.read()
        if r.getheader("connection", "").lower() == "close":
            self.conn.close()
            self.conn = None
        if r.status != 200:
            raise RuntimeError("%s: %d" % (path, r.status))
        return body


def timed(fn, runs=RUNS):
    times, result = [], None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times), max(times), result


def main():
    if not harness.available():
        print("needs the dev-pg cluster (eval \"$(scripts/dev-pg start bench)\") and build/bin/velto-portal")
        return 2
    t0 = time.time()
    portal = harness.Portal(data=fill(), threads=4)
    try:
        counts = harness.psql(portal.db, "-c", """SELECT (SELECT count(*) FROM velto_orders),
            (SELECT count(*) FROM velto_orders_log),
            (SELECT count(*) FROM velto_orders WHERE "Publisher" = 9 OR "Acceptor" = 9)""").strip()
        print("filled in %.0f s: orders|history rows|partner's orders = %s" % (time.time() - t0, counts))
        s = Session(portal, "taxi9", "demo9")
        rows = []

        def handshake():
            c = s.connect()
            c.close()
        rows.append(("TLS handshake of a new connection",) + timed(handshake)[:2] + ("",))
        med, worst, body = timed(lambda: s.get("/"))
        rows.append(("overview", med, worst, "%d bytes" % len(body)))
        med, worst, body = timed(lambda: s.get("/statement?month=" + MONTH))
        rows.append(("statement of %s" % MONTH, med, worst, "%d bytes" % len(body)))
        med, worst, body = timed(lambda: s.get("/orders"))
        rows.append(("first page of orders", med, worst, "%d orders" % len(re.findall(rb'href="/orders/\d+"', body))))
        # Far down: the page after the partner's 90 000th order, newest first.
        before = harness.psql(portal.db, "-c", """SELECT extract(epoch FROM "WriteTime")::bigint || '.' || id
            FROM velto_orders WHERE "Publisher" = 9 OR "Acceptor" = 9
            ORDER BY "WriteTime" DESC, id DESC OFFSET 90000 LIMIT 1""").strip()
        med, worst, body = timed(lambda: s.get("/orders?before=" + before))
        rows.append(("a page of orders 90 000 down", med, worst,
                     "%d orders" % len(re.findall(rb'href="/orders/\d+"', body))))
        med, worst, body = timed(lambda: s.get("/orders?role=acc&state=3&from=2026-12-01&to=2026-12-31"))
        rows.append(("a filtered page (taken, December)", med, worst,
                     "%d orders" % len(re.findall(rb'href="/orders/\d+"', body))))
        order = re.search(rb'href="/orders/(\d+)"', body).group(1).decode()
        med, worst, body = timed(lambda: s.get("/orders/" + order))
        rows.append(("one order with its history", med, worst, "%d bytes" % len(body)))
        med, worst, body = timed(lambda: s.get("/statement.csv?month=" + MONTH))
        rows.append(("CSV of %s" % MONTH, med, worst, "%d rows" % (body.count(b"\r\n") - 1)))
        print("| request | median | slowest of %d | reply |" % RUNS)
        print("|---|---|---|---|")
        for name, med, worst, note in rows:
            print("| %s | %.1f ms | %.1f ms | %s |" % (name, med, worst, note))
        print("load average: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        portal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
