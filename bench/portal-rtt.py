#!/usr/bin/python3
"""The exchange's round trip with and without 50 partners browsing the portal.

One database on the dev-pg cluster: the portal benchmark's (the console's
history of 1 000 000 orders, taxi9 holding 100 000 of them) with 49 more
partners and the exchange clients of velto-bench (bench/portal-partners.sql).
The real VeltoServer and velto-portal run on it; `velto-bench rtt --clients 100
--rate 1000 --seconds 10` measures the exchange's round trip, alternately
alone and while 50 partners (taxi9, p201..p249), each on HTTPS
connections of its own (a new one for a page, as the portal keeps none alive), browse: a page at random
(overview, orders, statements and CSVs of two months, tariffs), then a pause
of 0.5 to 2 s as a quick reader would take, and so on.

Cores (the machine is shared): VeltoServer 2, velto-bench 3, velto-portal
(8 request threads, its default) 4-5, the partners' generator 8-9; PostgreSQL
keeps the cores the cluster started on, here 4-5 and 8-9 beside the portal:
    eval "$(taskset -c 4,5,8,9 scripts/dev-pg start bench)" && bench/portal-rtt.py
VELTO_BENCH_ROUNDS sets the pairs of runs (default 2), VELTO_BENCH_PARTNERS
the partners (50), VELTO_BENCH_THINK the longest pause in seconds (2)."""
import importlib.util
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "portal"))
import harness  # noqa: E402

spec = importlib.util.spec_from_file_location("portal_bench", os.path.join(SOURCE, "bench", "portal-bench.py"))
portal_bench = importlib.util.module_from_spec(spec)
spec.loader.exec_module(portal_bench)

BIN = os.path.join(SOURCE, "build", "bin")
ROUNDS = int(os.environ.get("VELTO_BENCH_ROUNDS", "2"))
PARTNERS = int(os.environ.get("VELTO_BENCH_PARTNERS", "50"))
THINK = float(os.environ.get("VELTO_BENCH_THINK", "2"))
PAGES = ["/", "/orders", "/orders?role=pub&from=2026-12-01&to=2026-12-31", "/statement?month=2026-12",
         "/statement.csv?month=2026-12", "/statement?month=2026-11", "/statement.csv?month=2026-11", "/tariffs"]


def pin(cores):
    os.sched_setaffinity(0, cores)


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


class Exchange:
    """A copy of VeltoServer with its own settings on a free loopback port."""

    def __init__(self, db):
        self.dir = tempfile.mkdtemp(prefix="velto-portal-rtt-")
        shutil.copy(os.path.join(BIN, "VeltoServer"), self.dir)
        self.port = harness.free_port()
        with open(os.path.join(self.dir, "VeltoServer.ini"), "w") as f:
            f.write("[MAIN]\nDBAddr=%s\nDBPort=%s\nDBName=%s\nDBLogin=%s\nDBPassword=%s\nServerPort=%d\n"
                    "ListenAddr=127.0.0.1\nAdvancedLog=1\nGroupCommit=0\nNETEXCEPT=1\nlocale=C.UTF-8\n"
                    % (os.environ["VELTO_TEST_PGHOST"], os.environ["VELTO_TEST_PGPORT"], db,
                       os.environ["VELTO_TEST_PGUSER"], os.environ["VELTO_TEST_PGPASSWORD"], self.port))
        self.out = open(os.path.join(self.dir, "stdout"), "w")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.proc = subprocess.Popen(["taskset", "-c", "2", os.path.join(self.dir, "VeltoServer")], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out, env=env)
        deadline = time.time() + 60  # it waits 10 s before its database
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("VeltoServer ended: " + open(os.path.join(self.dir, "stdout")).read()[-2000:])
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.5)
        raise RuntimeError("VeltoServer did not open its port")

    def rtt(self):
        figures = os.path.join(self.dir, "figures.json")
        if os.path.exists(figures):
            os.remove(figures)
        out = subprocess.run(["taskset", "-c", "3", os.path.join(BIN, "velto-bench"), "rtt", "--port", str(self.port),
                              "--clients", "100", "--rate", "1000", "--seconds", "10", "--json", figures],
                             capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise RuntimeError("velto-bench: " + out.stdout + out.stderr)
        with open(figures) as f:
            return json.loads(f.read().splitlines()[-1])

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Browsing:
    """The partners, each a thread on its own connection."""

    def __init__(self, sessions):
        self.sessions, self.stop = sessions, threading.Event()
        self.times, self.errors, self.threads = [], 0, []
        self.lock = threading.Lock()

    def run(self, s, seed):
        rng = random.Random(seed)
        while not self.stop.is_set():
            page = rng.choice(PAGES)
            t0 = time.perf_counter()
            try:
                s.get(page)
            except Exception:  # noqa: BLE001 - counted; a partner goes on browsing
                with self.lock:
                    self.errors += 1
                if s.conn:
                    s.conn.close()
                s.conn = None
                continue
            with self.lock:
                self.times.append((time.perf_counter() - t0) * 1000)
            self.stop.wait(rng.uniform(min(0.5, THINK), THINK))

    def __enter__(self):
        self.started = time.time()
        for i, s in enumerate(self.sessions):
            t = threading.Thread(target=self.run, args=(s, i), daemon=True)
            t.start()
            self.threads.append(t)
        time.sleep(3)  # every partner in its stride before the exchange is measured
        with self.lock:
            self.times.clear()
        self.started = time.time()
        return self

    def __exit__(self, *exc):
        self.elapsed = time.time() - self.started
        self.stop.set()
        for t in self.threads:
            t.join(120)

    def figures(self):
        t = sorted(self.times)
        if not t:
            return "no replies, %d errors" % self.errors
        return "%d pages (%.0f/s), median %.0f ms, p99 %.0f ms, %d errors" % (
            len(t), len(t) / self.elapsed, statistics.median(t), t[int(len(t) * 0.99) - 1 if len(t) > 1 else 0],
            self.errors)


def main():
    if not harness.available() or not os.path.exists(os.path.join(BIN, "velto-bench")):
        print("needs the dev-pg cluster (eval \"$(scripts/dev-pg start bench)\"), build/bin/velto-portal, "
              "VeltoServer and velto-bench")
        return 2
    pin({4, 5})  # velto-portal inherits these
    data = portal_bench.fill() + [["-f", os.path.join(SOURCE, "bench", "portal-partners.sql")]]
    portal = harness.Portal(data=data, threads=8)
    pin({8, 9})
    exchange = None
    try:
        exchange = Exchange(portal.db)
        logins = [("taxi9", "demo9")] + [("p%d" % i, "demo%d" % i) for i in range(201, 201 + PARTNERS - 1)]
        sessions = [portal_bench.Session(portal, name, password) for name, password in logins]
        print("%d partners logged in; exchange on port %d, portal on %d" % (len(sessions), exchange.port, portal.port))
        exchange.rtt()  # warms the server, the database and the generator's clients
        print("| run | partners | load average | rtt p50 | rtt p99 | rtt max | answered | portal |")
        print("|---|---|---|---|---|---|---|---|")
        for r in range(ROUNDS):
            for browsing in (False, True):
                before = load()
                if browsing:
                    with Browsing(sessions) as b:
                        f = exchange.rtt()
                    portal_figures = b.figures()
                else:
                    f = exchange.rtt()
                    portal_figures = ""
                print("| %d | %d | %s | %.3f ms | %.3f ms | %.3f ms | %d of %d | %s |" % (
                    r + 1, len(sessions) if browsing else 0, before, f["p50_ms"], f["p99_ms"], f["max_ms"],
                    f["answered"], f["sent"], portal_figures), flush=True)
    finally:
        if exchange:
            exchange.close()
        portal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
