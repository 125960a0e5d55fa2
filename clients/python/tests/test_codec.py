"""The codec without a server: framing, request text, records."""

import json
import unittest

from velto_client import (FrameDecoder, Offer, Order, ProtocolError, TextMessage, TypedMessage,
                          UnknownMessage, Withdrawal, login_digest)
from velto_client.codec import decode, encode
from velto_client.records import DirectoriesReply, push_record, reply_record


class FramingTest(unittest.TestCase):
    def test_cuts_lines_as_the_server_sends_and_clients_pad_them(self):
        cases = [  # (chunks, lines)
            ([b'{"a":1}\x08'], [b'{"a":1}']),
            ([b'{"a":1}\x08\x00{"b":2}\x08\x08'], [b'{"a":1}', b'{"b":2}']),
            ([b'\x00\x08{"a"', b':1}', b'\x08'], [b'{"a":1}']),
            ([b'{"a":1}\x00junk\x08'], [b'{"a":1}']),
            ([b'\x08\x08\x00'], []),
            ([b'{"a":1}'], []),
        ]
        for chunks, lines in cases:
            with self.subTest(chunks=chunks):
                decoder = FrameDecoder()
                got = [line for chunk in chunks for line in decoder.feed(chunk)]
                self.assertEqual(got, lines)

    def test_a_line_above_the_cap_is_refused_finished_or_not(self):
        for chunk in (b"x" * 101 + b"\x08", b"x" * 101):
            with self.subTest(finished=chunk.endswith(b"\x08")):
                with self.assertRaises(ProtocolError):
                    FrameDecoder(max_line=100).feed(chunk)
        self.assertEqual(FrameDecoder(max_line=100).feed(b"x" * 100 + b"\x08"), [b"x" * 100])

    def test_a_long_line_in_small_pieces_is_taken_whole(self):
        decoder = FrameDecoder()
        body = b'{"t":"' + b"y" * 300000 + b'"}'
        got = []
        for i in range(0, len(body), 1000):
            got += decoder.feed(body[i:i + 1000])
        got += decoder.feed(b"\x08")
        self.assertEqual(got, [body])

    def test_requests_are_compact_utf8_with_the_end_byte_only_at_the_end(self):
        data = encode({"MessageText": "машина\x08подана \"7\"", "CommandCode": 13, "Price": 250.0})
        self.assertTrue(data.endswith(b"\x08\x08"))
        self.assertNotIn(b"\x08", data[:-2])
        self.assertIn("машина".encode(), data)
        self.assertEqual(json.loads(data[:-2]),
                         {"MessageText": "машина\x08подана \"7\"", "CommandCode": 13, "Price": 250.0})

    def test_login_digest_is_upper_case_md5_of_challenge_and_password(self):
        # MD5("abc") is the RFC 1321 test value.
        self.assertEqual(login_digest("a", "bc"), "900150983CD24FB0D6963F7D28E17F72")


class RecordsTest(unittest.TestCase):
    def test_pushes_become_their_records_and_keep_unknown_keys(self):
        offer = push_record({"reason": 3, "CommandId": 0, "OrderId": 9, "Price": 250.0,
                             "StreetFrom": "ул. Ленина, 1", "NewKey": [1]})
        self.assertIsInstance(offer, Offer)
        self.assertEqual((offer.order.OrderId, offer.order.Price), (9, 250.0))
        self.assertEqual(offer.raw["NewKey"], [1])
        self.assertEqual(push_record({"reason": 4, "OrderId": 9}), Withdrawal(OrderId=9))
        text = push_record({"reason": 12, "ErrorString": "привет", "OrderId": -1})
        self.assertEqual(text, TextMessage(MessageText="привет", OrderId=-1))
        typed = push_record({"CommandStr": "FVXCommand_SendTypedMessage", "CommandCode": 15,
                             "ClientId": 3, "OrderId": 5, "MsgType": 2, "MessageText": "x"})
        self.assertEqual(typed, TypedMessage(ClientId=3, OrderId=5, MsgType=2, MessageText="x"))
        self.assertIsInstance(push_record({"reason": 99}), UnknownMessage)
        message, text = decode(b"hello")
        self.assertIsInstance(push_record(message or {}, text), UnknownMessage)

    def test_values_of_an_unexpected_kind_keep_the_default(self):
        order = Order.from_message({"OrderId": "x", "Price": None, "Comment": 5, "Acceptor": 2.0})
        self.assertEqual((order.OrderId, order.Price, order.Comment, order.Acceptor), (0, 0.0, "5", 2))

    def test_empty_directories_travel_as_null(self):
        reply = reply_record({"reason": 2, "CommandCode": 2, "CityDirectory": None,
                              "ClientDbDirectory": {"3": {"ClientId": 3, "CityIdList": None}}})
        self.assertIsInstance(reply, DirectoriesReply)
        self.assertEqual(reply.CityDirectory, {})
        self.assertEqual(reply.ClientDbDirectory[3].CityIdList, {})


if __name__ == "__main__":
    unittest.main()
