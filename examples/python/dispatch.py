#!/usr/bin/env python3
"""A small dispatch program on the Velto exchange.

It logs in, publishes an order and follows it until the partner who took it
names the car; then it takes an offer of that partner, names its own car,
gives the order back and exchanges a text with the partner.

    dispatch.py HOST PORT LOGIN PARTNER_ID     (password in VELTO_PASSWORD)
"""

import os
import sys
import time

from velto_client import Client, Offer, TextMessage, Update, VeltoError

WAIT = 60  # seconds for each thing the partner does


def main(host, port, login, partner):
    with Client(host, port, timeout=10) as c:
        me = c.autentif(login, os.environ["VELTO_PASSWORD"]).ClientId
        print(f"logged in as client {me}")

        # Publish, then follow the order through its updates.
        mine = c.publish_order(
            CityIdFrom=1, CityIdTo=1, StreetFrom="ул. Ленина, 1", StreetTo="ул. Мира, 5",
            ClientPhone="+79001234567", Price=250, CarrierType=1,
            UniKey=int(time.time()) % 1000000).raise_for_status().OrderId
        print(f"published order {mine}")
        while True:
            order = c.next_push(WAIT, kind=Update, OrderId=mine).order
            print(f"order {mine}: state {order.VeltoOrderState}, taken by {order.Acceptor}")
            if order.CarGovNumber:
                print(f"order {mine}: car {order.CarDescription} {order.CarGovNumber}, "
                      f"{order.ToCarMin} min away")
                break

        # Take the partner's offer, name the car, give it back.
        while True:
            offer = c.next_push(WAIT, kind=Offer).order
            if offer.Publisher == partner:
                break
        taken = c.accept_order(OrderId=offer.OrderId)
        if not taken.ok:
            print(f"order {offer.OrderId} not taken: {taken.ErrorString}")
            return 1
        print(f"took order {offer.OrderId} from {offer.StreetFrom}")
        c.add_car_description(OrderId=offer.OrderId, FullDescription="Лада Веста",
                              GovNumber="А123ВС", CallNumber=7, ToCarMin=5).raise_for_status()
        print(f"named the car for order {offer.OrderId}")
        c.force_return_order(OrderId=offer.OrderId).raise_for_status()
        print(f"gave order {offer.OrderId} back")

        # A text each way.
        c.send_text_message(ClientId=partner, MessageText="машина подана").raise_for_status()
        print(f"text from the exchange: {c.next_push(WAIT, kind=TextMessage).MessageText}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    try:
        sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])))
    except VeltoError as e:
        sys.exit(f"dispatch: {e}")
