"""examples/python/dispatch.py against the real server, with this test as its
partner (Тверь-Т, client 3): it takes the example's order and names a car,
offers an order of its own, and answers the example's text. VELTO_EXAMPLE
names another program of the same session to run instead (the C example)."""

import os
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "clients", "python", "tests"))

from harness import ORDER, Exchange  # noqa: E402
from velto_client import Client, Offer, TextMessage, Update, Withdrawal  # noqa: E402


class DispatchExampleTest(unittest.TestCase):
    def setUp(self):
        self.ex = Exchange()
        self.addCleanup(self.ex.stop)

    def partner(self, c, seen):
        offer = c.next_push(30, kind=Offer).order
        c.accept_order(OrderId=offer.OrderId).raise_for_status()
        c.add_car_description(OrderId=offer.OrderId, FullDescription="Киа Рио", GovNumber="В777ОР",
                              CallNumber=12, ToCarMin=4).raise_for_status()
        mine = c.publish_order(UniKey=301, **ORDER).raise_for_status().OrderId
        c.next_push(30, kind=Withdrawal, OrderId=mine)
        while True:
            order = c.next_push(30, kind=Update, OrderId=mine).order
            seen.append((order.VeltoOrderState, order.CarGovNumber))
            if order.VeltoOrderState == 0 and order.Acceptor == 0:
                break  # given back
        seen.append(c.next_push(30, kind=TextMessage).MessageText)
        c.send_text_message(ClientId=1, MessageText="спасибо").raise_for_status()

    def test_the_whole_session(self):
        seen, failures = [], []
        with Client("127.0.0.1", self.ex.port, timeout=10) as c:
            c.autentif("taxi3", "demo3")

            def play():
                try:
                    self.partner(c, seen)
                except Exception as e:  # noqa: BLE001 - reported below
                    failures.append(e)

            thread = threading.Thread(target=play)
            thread.start()
            env = dict(os.environ, VELTO_PASSWORD="demo1")
            program = ([os.environ["VELTO_EXAMPLE"]] if os.environ.get("VELTO_EXAMPLE") else
                       [sys.executable, os.path.join(SOURCE, "examples", "python", "dispatch.py")])
            run = subprocess.run(
                program + ["127.0.0.1", str(self.ex.port), "taxi1", "3"],
                env=env, capture_output=True, text=True, timeout=120)
            thread.join(60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(failures, [])
        self.assertEqual(run.stdout.splitlines(), [
            "logged in as client 1",
            "published order 1",
            "order 1: state 3, taken by 3",
            "order 1: state 3, taken by 3",
            "order 1: car Киа Рио В777ОР, 4 min away",
            "took order 2 from ул. Ленина, 1",
            "named the car for order 2",
            "gave order 2 back",
            "text from the exchange: спасибо",
        ])
        # The partner saw its order taken (state 3), the car named, and the order back.
        self.assertIn((3, "А123ВС"), seen)
        self.assertEqual(seen[-1], "машина подана")


if __name__ == "__main__":
    unittest.main()
