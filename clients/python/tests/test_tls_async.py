"""TLS (certificate checks, pinning) and the asyncio client against the real server."""

import asyncio
import hashlib
import ssl
import unittest

from harness import DEMO, ORDER, ex, setUpModule, tearDownModule  # noqa: F401
from velto_client import (AsyncClient, Client, ConnectError, ConnectionClosed, LoginRefused, Offer,
                          TextMessage, Update, VeltoTimeout, Withdrawal)

def server_fingerprint():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    import socket
    with socket.create_connection(("127.0.0.1", ex.tls_port), timeout=5) as raw:
        with context.wrap_socket(raw) as tls:
            return hashlib.sha256(tls.getpeercert(binary_form=True)).hexdigest()


class TlsTest(unittest.TestCase):
    def test_which_certificates_are_accepted(self):
        pin = server_fingerprint()
        cases = [  # (options, accepted)
            (dict(ca_file=ex.ca), True),
            (dict(ca_file=ex.ca, server_hostname="localhost"), True),
            (dict(ca_file=ex.ca, server_hostname="elsewhere.invalid"), False),
            (dict(ca_file=ex.other_ca), False),
            (dict(), False),  # the system's store knows no test CA
            (dict(pin_sha256=pin.upper()), True),
            (dict(pin_sha256="00" * 32), False),
            (dict(verify=False), True),
        ]
        for options, accepted in cases:
            with self.subTest(options=options):
                if not accepted:
                    with self.assertRaises(ConnectError):
                        Client("127.0.0.1", ex.tls_port, tls=True, timeout=5, **options)
                    continue
                with Client("127.0.0.1", ex.tls_port, tls=True, timeout=5, **options) as c:
                    self.assertEqual(c.autentif("taxi2", "demo2").ClientId, 2)
                    self.assertTrue(c.get_statement().ok)

    def test_a_port_that_does_not_listen(self):
        with self.assertRaises(ConnectError):
            Client("127.0.0.1", 1, timeout=2)


class AsyncTest(unittest.TestCase):
    def run_async(self, coroutine):
        return asyncio.run(asyncio.wait_for(coroutine, 60))

    def test_a_trade_over_tls_with_concurrent_calls(self):
        async def session():
            a = await AsyncClient.connect("127.0.0.1", ex.tls_port, tls=True, ca_file=ex.ca, timeout=5)
            b = await AsyncClient.connect("127.0.0.1", ex.port, timeout=5)
            async with a, b:
                await asyncio.gather(a.autentif("taxi1", DEMO["taxi1"]), b.autentif("taxi3", DEMO["taxi3"]))
                oid = (await a.publish_order(UniKey=201, **ORDER)).raise_for_status().OrderId
                offer = await b.next_push(kind=Offer, OrderId=oid)
                self.assertEqual(offer.order.ClientPhone, "")
                replies = await asyncio.gather(b.accept_order(OrderId=oid),
                                               *(b.get_order_full_info(OrderId=oid) for _ in range(20)))
                self.assertTrue(replies[0].ok)
                self.assertTrue(all(r.Num == oid for r in replies[1:]))
                await a.next_push(kind=Withdrawal, OrderId=oid)
                self.assertEqual((await a.next_push(kind=Update, OrderId=oid)).order.Acceptor, 3)
                await b.send_text_message(ClientId=1, MessageText="еду")
                self.assertEqual((await a.next_push(kind=TextMessage)).MessageText, "еду")
                with self.assertRaises(VeltoTimeout):
                    await a.next_push(0.2, kind=TextMessage)
                self.assertTrue((await a.get_statement()).ok)
        self.run_async(session())

    def test_refused_login_and_closes(self):
        async def session():
            c = await AsyncClient.connect("127.0.0.1", ex.port, timeout=5)
            with self.assertRaises(LoginRefused):
                await c.autentif("taxi1", "wrong")
            with self.assertRaises(ConnectionClosed):
                await c.get_statement()
            await c.close()
            async with await AsyncClient.connect("127.0.0.1", ex.port, timeout=5) as d:
                await d.autentif("taxi2", DEMO["taxi2"])
                with self.assertRaises(ConnectionClosed):
                    await d.call({"CommandCode": 16})
            with self.assertRaises(ConnectError):
                await AsyncClient.connect("127.0.0.1", ex.tls_port, tls=True, ca_file=ex.other_ca, timeout=5)
        self.run_async(session())


if __name__ == "__main__":
    unittest.main()
