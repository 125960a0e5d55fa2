#!/usr/bin/env python3
"""Outage of a restart of the packaged service, as systemctl restart makes it.

The packaged settings (debian/VeltoServer.ini) pointed at a database with the
demo data on the cluster of scripts/dev-pg or scripts/test (VELTO_TEST_PG*),
the real server in service mode with this script as its service manager (a
notify socket). Each round sends SIGTERM, starts the server again as systemd
does, and measures from the stop to the first login served (velto-cli) and to
READY=1 (when systemctl restart returns). The rounds run once with the
packaged DBFirstDelay and once with 10, the pause before that setting existed.

  eval "$(scripts/dev-pg start NAME)"; bench/restart-outage.py [BUILD] [ROUNDS]
"""
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
env = os.environ
for key in ("VELTO_TEST_PGHOST", "VELTO_TEST_PGPORT", "VELTO_TEST_PGUSER", "VELTO_TEST_PGPASSWORD",
            "VELTO_TEST_TEMPLATE"):
    if key not in env:
        sys.exit("restart-outage: no test cluster (eval \"$(scripts/dev-pg start NAME)\")")
host, port, user, password = (env["VELTO_TEST_" + k] for k in ("PGHOST", "PGPORT", "PGUSER", "PGPASSWORD"))
psql = os.path.join(env.get("VELTO_TEST_PGBIN", ""), "psql") if env.get("VELTO_TEST_PGBIN") else "psql"
dbname = "velto_restart_%d" % os.getpid()


def sql(db, *args):
    subprocess.run([psql, "-q", "-v", "ON_ERROR_STOP=1", "host=%s port=%s user=%s password=%s dbname=%s" %
                    (host, port, user, password, db)] + list(args), check=True, stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


def settings(first_delay, server_port):
    lines = []
    values = {"DBAddr": host, "DBPort": port, "DBName": dbname, "DBLogin": user, "DBPassword": password,
              "ServerPort": str(server_port)}
    with open(os.path.join(top, "debian", "VeltoServer.ini")) as f:
        for line in f:
            key = line.split("=", 1)[0]
            if key in values:
                line = "%s=%s\n" % (key, values[key])
            elif key == "DBFirstDelay" and first_delay is not None:
                line = "DBFirstDelay=%d\n" % first_delay
            lines.append(line)
    return "".join(lines)


def logged_in(server_port):
    cli = [os.path.join(build, "bin", "velto-cli"), "--host", "127.0.0.1", "--port", str(server_port),
           "--login", "taxi3", "--password", "demo3", "--wait", "50", "dirs"]
    return subprocess.run(cli, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def measure(first_delay, label):
    folder = tempfile.mkdtemp(prefix="velto-restart-")
    try:
        exe = os.path.join(folder, "VeltoServer")
        shutil.copy(os.path.join(build, "bin", "VeltoServer"), exe)
        server_port = free_port()
        with open(os.path.join(folder, "VeltoServer.ini"), "w") as f:
            f.write(settings(first_delay, server_port))
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(os.path.join(folder, "notify"))
        child_env = dict(env, NOTIFY_SOCKET=os.path.join(folder, "notify"))

        def start():
            return subprocess.Popen([exe, "-service"], cwd=folder, env=child_env, stderr=subprocess.DEVNULL)

        # Read at once, as systemd does: a full queue would hold the server's sd_notify.
        readies_seen = []
        notify.settimeout(0.2)

        def read_notify():
            while not done.is_set():
                try:
                    if b"READY=1" in notify.recv(4096):
                        readies_seen.append(time.monotonic())
                except socket.timeout:
                    pass

        done = threading.Event()
        reader = threading.Thread(target=read_notify)
        reader.start()

        def wait_ready(since):
            while time.monotonic() < since + 60:
                later = [t for t in readies_seen if t >= since]
                if later:
                    return later[0]
                time.sleep(0.01)
            sys.exit("restart-outage: no READY=1")

        server = start()
        wait_ready(time.monotonic() - 1)
        outages, readies, stopped = [], [], []
        for _ in range(rounds):
            stop = time.monotonic()
            server.send_signal(signal.SIGTERM)
            server.wait(30)
            stopped.append(time.monotonic() - stop)
            server = start()
            while not logged_in(server_port):
                if time.monotonic() - stop > 60:
                    server.kill()
                    done.set()
                    logs = [n for n in os.listdir(folder) if n.startswith("VeltoServer_")]
                    for n in logs:
                        sys.stderr.write(open(os.path.join(folder, n), errors="replace").read()[-3000:])
                    sys.exit("restart-outage: no login within 60 s")
                time.sleep(0.02)
            outages.append(time.monotonic() - stop)
            readies.append(wait_ready(stop) - stop)
        server.send_signal(signal.SIGTERM)
        server.wait(30)
        done.set()
        reader.join()
        print("%-28s stop to first login %.2f s (%s), to READY=1 %.2f s, of which the stop %.2f s" %
              (label, statistics.median(outages), ", ".join("%.2f" % o for o in outages), statistics.median(readies),
               statistics.median(stopped)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


sql("postgres", "-c", 'CREATE DATABASE "%s" TEMPLATE "%s"' % (dbname, env["VELTO_TEST_TEMPLATE"]))
try:
    sql(dbname, "-f", os.path.join(top, "schema", "demo.sql"))
    measure(None, "packaged (DBFirstDelay=1)")
    measure(10, "DBFirstDelay=10")
finally:
    sql("postgres", "-c", 'DROP DATABASE IF EXISTS "%s"' % dbname)
