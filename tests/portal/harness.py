"""A fresh database with the fixture, the portal's own role, a certificate
and a running velto-portal on a free loopback port; an HTTPS client that
keeps its cookies."""
import http.client
import os
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse

SOURCE = os.environ.get("VELTO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PORTAL = os.environ.get("VELTO_PORTAL", os.path.join(SOURCE, "build", "bin", "velto-portal"))


def available():
    return bool(os.environ.get("VELTO_TEST_PGPORT")) and os.path.exists(PORTAL)


def psql(dbname, *args, user=None, password=None, input_text=None):
    env = dict(os.environ, PGPASSWORD=password or os.environ["VELTO_TEST_PGPASSWORD"])
    cmd = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", os.environ["VELTO_TEST_PGHOST"],
           "-p", os.environ["VELTO_TEST_PGPORT"], "-U", user or os.environ["VELTO_TEST_PGUSER"], "-d", dbname,
           "-At", *args]
    return subprocess.run(cmd, env=env, input=input_text, capture_output=True, text=True, check=True).stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Portal:
    def __init__(self, session_idle=1800, data=None, threads=4):
        """data: the psql runs that fill the database, each a list of psql
        arguments; the test fixture when not given."""
        self.tmp = tempfile.TemporaryDirectory(prefix="velto-portal-test-")
        tag = "%d_%d" % (os.getpid(), int(time.time() * 1000) % 100000000)
        self.db = "velto_portal_" + tag
        self.role = "velto_portal_" + tag
        self.role_password = "rp" + tag
        self.proc = self.log = None
        try:
            self._start(data, threads, session_idle)
        except BaseException:
            self.close()  # no database or role left behind
            raise

    def _start(self, data, threads, session_idle):
        psql("postgres", "-c", 'CREATE DATABASE "%s" TEMPLATE "%s"' % (self.db, os.environ["VELTO_TEST_TEMPLATE"]))
        for args in data or [["-f", os.path.join(SOURCE, "tests", "portal", "fixture.sql")]]:
            psql(self.db, *args)
        psql(self.db, "-v", "portal_role=" + self.role, "-v", "portal_password=" + self.role_password,
             "-f", os.path.join(SOURCE, "portal", "velto-portal-role.sql"))
        self.cert = os.path.join(self.tmp.name, "portal.crt")
        key = os.path.join(self.tmp.name, "portal.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", self.cert],
                       check=True, capture_output=True)
        self.port = free_port()
        self.ini = os.path.join(self.tmp.name, "VeltoPortal.ini")
        with open(self.ini, "w") as f:
            f.write("[MAIN]\nDBAddr=%s\nDBPort=%s\nDBName=%s\nDBLogin=%s\nDBPassword=%s\nListenAddr=127.0.0.1\n"
                    "ListenPort=%d\nTlsCert=portal.crt\nTlsKey=portal.key\nSessionIdle=%d\nThreads=%d\nTemplates=%s\n"
                    % (os.environ["VELTO_TEST_PGHOST"], os.environ["VELTO_TEST_PGPORT"], self.db, self.role,
                       self.role_password, self.port, session_idle, threads,
                       os.path.join(SOURCE, "portal", "templates")))
        self.log_path = os.path.join(self.tmp.name, "portal.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([PORTAL, self.ini], stderr=self.log, stdout=self.log)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("velto-portal ended: " + self.log_text())
            if "listening on" in self.log_text():
                return
            time.sleep(0.05)
        raise RuntimeError("velto-portal did not start: " + self.log_text())

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def url(self):
        return "https://127.0.0.1:%d/" % self.port

    def close(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.log:
            self.log.close()
        psql("postgres", "-c", 'DROP DATABASE IF EXISTS "%s"' % self.db)
        psql("postgres", "-c", 'DROP ROLE IF EXISTS "%s"' % self.role)
        self.tmp.cleanup()


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body
        self.text = body.decode("utf-8", "replace")

    def header(self, name):
        return self.headers.get(name.lower(), "")


class Browser:
    """One partner's HTTPS client with its cookie jar."""

    def __init__(self, portal):
        self.portal = portal
        self.ctx = ssl.create_default_context(cafile=portal.cert)
        self.cookies = {}

    def request(self, method, path, form=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.portal.port, context=self.ctx, timeout=15)
        h = dict(headers or {})
        if self.cookies:
            h["Cookie"] = "; ".join("%s=%s" % kv for kv in self.cookies.items())
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form)
            h["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        headers = {}
        for name, value in r.getheaders():
            name = name.lower()
            if name == "set-cookie":
                pair = value.split(";")[0]
                k, _, v = pair.partition("=")
                if "Max-Age=0" in value:
                    self.cookies.pop(k, None)
                else:
                    self.cookies[k] = v
                headers.setdefault("set-cookie-all", []).append(value)
            headers[name] = value
        conn.close()
        return Reply(r.status, headers, data)

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, form):
        return self.request("POST", path, form=form)

    def login_csrf(self):
        r = self.get("/login")
        marker = 'name="csrf" value="'
        i = r.text.index(marker) + len(marker)
        return r.text[i:r.text.index('"', i)]

    def login(self, name, password):
        return self.post("/login", {"csrf": self.login_csrf(), "login": name, "password": password})

    def csrf(self):
        r = self.get("/")
        marker = 'name="csrf" value="'
        i = r.text.index(marker) + len(marker)
        return r.text[i:r.text.index('"', i)]
