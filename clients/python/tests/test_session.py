"""The blocking client against the real server: a whole trade, refusals,
closes, timeouts and threads sharing one connection."""

import threading
import time
import unittest

from harness import DEMO, ORDER, ex, setUpModule, tearDownModule  # noqa: F401
from velto_client import (Client, CommandFailed, ConnectionClosed, InvalidArgument, LoginRefused,
                          Offer, OrderState, ProtocolError, Reason, Removal, TextMessage, TypedMessage,
                          Update, VeltoTimeout, Withdrawal)



def login(name, **options):
    c = Client("127.0.0.1", ex.port, timeout=5, **options)
    c.autentif(name, DEMO[name])
    return c


class TradeTest(unittest.TestCase):
    def test_an_order_from_publication_to_refusal(self):
        with login("taxi1") as pub, login("taxi3") as taker:
            self.assertEqual((pub.client_id, taker.client_id), (1, 3))
            published = pub.publish_order(UniKey=101, **ORDER).raise_for_status()
            oid = published.OrderId
            self.assertEqual(published.UniKey, 101)

            offer = taker.next_push(kind=Offer, OrderId=oid)
            self.assertEqual(offer.order.ClientPhone, "")
            self.assertEqual(offer.order.StreetFrom, "ул. Ленина, 1")
            self.assertEqual(offer.order.Price, 250.0)

            self.assertTrue(taker.accept_order(OrderId=oid).ok)
            pub.next_push(kind=Withdrawal, OrderId=oid)
            mine = pub.next_push(kind=Update, OrderId=oid).order
            self.assertEqual((mine.VeltoOrderState, mine.Acceptor), (OrderState.Taken, 3))
            self.assertEqual(mine.ClientPhone, "+79001234567")
            # Demo tariff of Такси-1 in Москва: 10 % + 5 for the exchange, 3 % for the publisher.
            self.assertEqual((mine.ServiceComission, mine.PublisherComission), (30.0, 7.5))
            taken = taker.next_push(kind=Update, OrderId=oid).order
            self.assertEqual(taken.VeltoOrderState, OrderState.TakenByYou)

            taker.add_car_description(OrderId=oid, FullDescription="Лада Веста", GovNumber="А123ВС",
                                      CallNumber=7, ToCarMin=5).raise_for_status()
            car = pub.next_push(kind=Update, OrderId=oid).order
            self.assertEqual((car.CarDescription, car.CarGovNumber, car.CarCallNumber, car.ToCarMin),
                             ("Лада Веста", "А123ВС", 7, 5))

            short = pub.get_order_short_info(OrderId=oid)
            self.assertEqual((short.reason, short.order.CarGovNumber, short.order.StreetFrom),
                             (Reason.ShortInfo, "А123ВС", ""))
            full = taker.get_order_full_info(OrderId=oid)
            self.assertEqual((full.order.StreetTo, full.order.ClientPhone), ("ул. Мира, 5", "+79001234567"))

            taker.force_return_order(OrderId=oid).raise_for_status()
            self.assertEqual(pub.next_push(kind=Update, OrderId=oid).order.VeltoOrderState, OrderState.Free)
            refused = pub.refuse_order(OrderId=oid).raise_for_status()
            self.assertEqual(refused.CommandCode, 6)
            # The withdrawal shows the free order as it was, then as refused.
            states = [pub.next_push(kind=Update, OrderId=oid).order.VeltoOrderState for _ in range(2)]
            self.assertEqual(states, [OrderState.Free, OrderState.Withdrawn])

    def test_queries_texts_and_the_replay_of_own_orders(self):
        with login("taxi1") as a, login("taxi3") as b:
            oid = a.publish_order(UniKey=102, **ORDER).raise_for_status().OrderId
            dirs = a.get_directories()
            self.assertEqual(dirs.CityDirectory, {1: "Москва (Московская обл.,Россия)",
                                                 2: "Подольск (Московская обл.,Россия)"})
            self.assertEqual(dirs.ClientDbDirectory[3].CityIdList, {1: 1})
            self.assertEqual(a.get_statement().Num, 1234)
            missing = a.get_order_full_info(OrderId=999999)
            self.assertEqual((missing.OperationStatus, missing.ErrorString, missing.order),
                             (-1, "Не удалось получить информацию о заказе", None))
            tariff = b.get_tariff_by_pubisher_and_acceptor(Publisher=1, Acceptor=3, CityId=1)
            self.assertEqual((tariff.ServicePercent, tariff.ServiceFixed, tariff.MinOrderPrice),
                             (10.0, 5.0, 100.0))
            a.change_price_status(OrderId=oid, Price=300).raise_for_status()
            self.assertEqual(a.next_push(kind=Update, OrderId=oid).order.Price, 300.0)

            a.set_order_notify_mode(Mode=0).raise_for_status()
            self.assertEqual(a.next_push(kind=Update, OrderId=oid).order.Price, 300.0)
            a.set_order_notify_mode(Mode=-1).raise_for_status()
            a.next_push(kind=Removal, OrderId=oid)

            b.send_text_message(ClientId=1, MessageText="машина подана").raise_for_status()
            self.assertEqual(a.next_push(kind=TextMessage), TextMessage(MessageText="машина подана"))
            a.send_text_typed_message(ClientId=3, OrderId=oid, MsgType=4, MessageText="жду")
            self.assertEqual(b.next_push(kind=TypedMessage),
                             TypedMessage(ClientId=1, OrderId=oid, MsgType=4, MessageText="жду"))
            a.return_order(OrderId=oid).raise_for_status()

    def test_refusals_are_replies_that_can_raise(self):
        with login("taxi1") as a, login("taxi2") as b:
            oid = a.publish_order(UniKey=103, **ORDER).OrderId
            own = a.accept_order(OrderId=oid)
            self.assertEqual((own.ok, own.OperationStatus), (False, -11))
            with self.assertRaises(CommandFailed) as caught:
                own.raise_for_status()
            self.assertEqual(caught.exception.reply.ErrorString,
                             "Невозможно взять заказ, размещенный самим клиентом")
            # Такси-1 lets Такси-2 take its orders only after 30 seconds.
            early = b.accept_order(OrderId=oid)
            self.assertEqual(early.OperationStatus, 1)
            ex.advance(31)
            self.assertTrue(b.accept_order(OrderId=oid).ok)
            bad = a.publish_order(**{**ORDER, "StreetFrom": ""})
            self.assertEqual((bad.OperationStatus, bad.ErrorString), (-10, "не введено поле улица (откуда)"))
            with self.assertRaises(InvalidArgument):
                a.publish_order(TimeToLiveSec=60, **ORDER)


class ConnectionTest(unittest.TestCase):
    def test_a_refused_login_raises_and_the_connection_ends(self):
        c = Client("127.0.0.1", ex.port, timeout=5)
        with self.assertRaises(LoginRefused) as caught:
            c.autentif("taxi1", "wrong")
        self.assertEqual((caught.exception.reply.ErrorString, caught.exception.reply.OperationStatus),
                         ("Non autentif", -7))
        with self.assertRaises(ConnectionClosed):
            c.get_statement()
        c.close()

    def test_commands_before_login_and_the_directories_login(self):
        with Client("127.0.0.1", ex.port, timeout=5) as c:
            refused = c.get_statement()
            self.assertEqual((refused.reason, refused.OperationStatus, refused.ErrorString),
                             (Reason.Login, -7, "Non autentif"))
        with Client("127.0.0.1", ex.port, timeout=5) as c:
            dirs = c.get_directories(Login="taxi3", password="demo3")
            self.assertEqual((c.client_id, dirs.reason), (3, Reason.Directories))
            self.assertEqual(dirs.CarrierTypeDirectory[1], "седан")
        with Client("127.0.0.1", ex.port, timeout=5) as c:
            with self.assertRaises(LoginRefused):
                c.get_directories()

    def test_an_unreadable_key_closes_without_a_reply(self):
        with login("taxi1") as c:
            with self.assertRaises(ConnectionClosed):
                c.call({"CommandCode": 3, "OrderId": "seven"})
            self.assertFalse(c.is_open)

    def test_a_timeout_leaves_the_connection_usable(self):
        with login("taxi2") as c:
            started = time.monotonic()
            with self.assertRaises(VeltoTimeout):
                c.next_push(0.3, kind=TextMessage)
            self.assertLess(time.monotonic() - started, 2)
            self.assertTrue(c.get_statement().ok)

    def test_a_reply_above_the_receive_cap_closes(self):
        with login("taxi3", max_line=200) as c:
            with self.assertRaises(ProtocolError):
                c.get_directories()
            self.assertFalse(c.is_open)

    def test_threads_share_one_connection(self):
        with login("taxi1") as a, login("taxi3") as b:
            oid = a.publish_order(UniKey=104, **ORDER).OrderId
            errors = []

            def ask(n):
                try:
                    for _ in range(n):
                        got = b.get_order_full_info(OrderId=oid)
                        assert got.Num == oid and got.order.UniKey == 104, got
                        assert b.get_statement().Num == 1234
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(e)

            threads = [threading.Thread(target=ask, args=(25,)) for _ in range(6)]
            for t in threads:
                t.start()
            for i in range(10):
                a.send_text_message(ClientId=3, MessageText=f"текст {i}").raise_for_status()
            for t in threads:
                t.join(60)
            self.assertEqual(errors, [])
            texts = [b.next_push(kind=TextMessage).MessageText for _ in range(10)]
            self.assertEqual(texts, [f"текст {i}" for i in range(10)])
            a.return_order(OrderId=oid).raise_for_status()


if __name__ == "__main__":
    unittest.main()
