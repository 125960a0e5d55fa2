"""The exchange the tests talk to: velto_test_host (a real server on a fresh
test database with the demo data), started once per test module."""

import json
import os
import subprocess
import unittest

DEMO = {"taxi1": "demo1", "taxi2": "demo2", "taxi3": "demo3"}  # client ids 1, 2, 3
ORDER = dict(CityIdFrom=1, CityIdTo=1, StreetFrom="ул. Ленина, 1", StreetTo="ул. Мира, 5",
             ClientPhone="+79001234567", Price=250, CarrierType=1, Comment="подъезд 2")


class Exchange:
    def __init__(self) -> None:
        path = os.environ.get("VELTO_TEST_HOST")
        if not path:
            raise unittest.SkipTest("VELTO_TEST_HOST is not set (run through ctest)")
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        facts, said = {}, []
        for line in self.process.stdout:
            if line.startswith("{"):
                facts = json.loads(line)
                break
            said.append(line)
        if "skip" in facts:
            self.stop()
            raise unittest.SkipTest(facts["skip"])
        if "port" not in facts:
            self.stop(check=False)
            raise RuntimeError("the test host did not start: " + "".join(said))
        self.port, self.tls_port = facts["port"], facts["tls_port"]
        self.ca, self.other_ca = facts["ca"], facts["other_ca"]

    def advance(self, seconds: int) -> None:
        """Moves the server's clock forward."""
        self.process.stdin.write(f"advance {seconds}\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "ok"

    def stop(self, check: bool = True) -> None:
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        # A sanitizer's finding ends the host with a failure (its report is on stderr).
        if check and self.process.returncode not in (0, -9):
            raise RuntimeError(f"the test host ended with {self.process.returncode}")


class _Shared:
    """The exchange of the running test module (see setUpModule)."""
    started = None

    def __getattr__(self, name):
        return getattr(_Shared.started, name)


ex = _Shared()


def setUpModule():
    """Imported by a test module: one exchange for all its tests."""
    _Shared.started = Exchange()


def tearDownModule():
    if _Shared.started:
        _Shared.started.stop()
        _Shared.started = None
