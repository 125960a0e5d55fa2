"""One method per command, shared by the blocking and the asyncio client.

Keyword arguments are the request keys. Each method hands its request to the
client's _call (or _send_only), which the blocking client answers with the
reply and the asyncio client with an awaitable of it."""

from __future__ import annotations

from typing import Any, Callable, Dict, Optional

from .codec import login_digest
from .errors import InvalidArgument, LoginRefused
from .records import Command, Reason, Reply


def _logged_in(client: Any, reply: Reply) -> Reply:
    # client_id itself follows every login reply as it is read (note_login).
    if reply.reason == Reason.Login and not reply.ok:
        raise LoginRefused(reply)
    return reply


def note_login(client: Any, message: Optional[Dict[str, Any]]) -> None:
    """Keeps client_id up to date from the login replies read."""
    if message and message.get("reason") == Reason.Login and "CommandId" in message \
            and message.get("CommandCode") in (Command.Autentif, Command.GetDirectories):
        ok = message.get("OperationStatus") == 0 and isinstance(message.get("Num"), int)
        client.client_id = message["Num"] if ok else -1


def _directories_or_refusal(message: Dict[str, Any]) -> bool:
    # On a connection not logged in, command 2 first answers the login: a
    # successful one is followed by the directories, a refusal ends it.
    return message.get("reason") == Reason.Directories or message.get("OperationStatus") != 0


_OPTIONAL_ORDER_KEYS = ("LatitudeFrom", "LongitudeFrom", "LatitudeTo", "LongitudeTo", "TimeToLiveSec")


class CommandMethods:
    challenge: str = ""
    client_id: int = -1

    def _call(self, code: Command, keys: Dict[str, Any], timeout: Optional[float],
              finish: Optional[Callable[[Any, Reply], Any]] = None,
              until: Optional[Callable[[Dict[str, Any]], bool]] = None) -> Any:
        raise NotImplementedError

    def _send_only(self, code: Command, keys: Dict[str, Any], timeout: Optional[float]) -> Any:
        raise NotImplementedError

    # 0
    def autentif(self, Login: str, password: str, *, timeout: Optional[float] = None) -> Any:
        """Logs in with the digest of this connection's challenge and the
        password. Returns the LoginReply (ClientId); raises LoginRefused."""
        keys = {"Login": Login, "PassHash": login_digest(self.challenge, password)}
        return self._call(Command.Autentif, keys, timeout, finish=_logged_in)

    # 1
    def publish_order(self, *, StreetFrom: str, ClientPhone: str, Price: float, CarrierType: int,
                      CityIdFrom: int = -1, AdditionalFrom: str = "", CityIdTo: int = -1,
                      StreetTo: str = "", AdditionalTo: str = "", UniKey: int = 0,
                      StatusId: int = -1, PreliminaryTime: int = 0, Time0Km1Fixed2: int = 0,
                      Comment: str = "", LatitudeFrom: Optional[float] = None,
                      LongitudeFrom: Optional[float] = None, LatitudeTo: Optional[float] = None,
                      LongitudeTo: Optional[float] = None, TimeToLiveSec: Optional[int] = None,
                      timeout: Optional[float] = None) -> Any:
        """Publishes an order; the PublishReply's OrderId is its id. A city of
        -1 is the publisher's first city, StatusId -1 the status 1."""
        keys: Dict[str, Any] = {
            "CityIdFrom": CityIdFrom, "StreetFrom": StreetFrom, "AdditionalFrom": AdditionalFrom,
            "CityIdTo": CityIdTo, "StreetTo": StreetTo, "AdditionalTo": AdditionalTo,
            "CarrierType": CarrierType, "Price": float(Price), "UniKey": UniKey,
            "ClientPhone": ClientPhone, "StatusId": StatusId, "PreliminaryTime": PreliminaryTime,
            "Time0Km1Fixed2": Time0Km1Fixed2, "Comment": Comment,
        }
        given = {"LatitudeFrom": LatitudeFrom, "LongitudeFrom": LongitudeFrom,
                 "LatitudeTo": LatitudeTo, "LongitudeTo": LongitudeTo, "TimeToLiveSec": TimeToLiveSec}
        # The server reads these in order and stops at the first one missing.
        missing = None
        for key in _OPTIONAL_ORDER_KEYS:
            if given[key] is None:
                missing = missing or key
            elif missing:
                raise InvalidArgument(f"{key} is read only after {missing}: give {missing} too")
            else:
                keys[key] = given[key]
        return self._call(Command.PublishOrder, keys, timeout)

    # 2
    def get_directories(self, *, Login: Optional[str] = None, password: Optional[str] = None,
                        timeout: Optional[float] = None) -> Any:
        """The requester's directories (DirectoriesReply). On a connection not
        logged in, Login and password log in first (LoginRefused on failure)."""
        keys: Dict[str, Any] = {}
        if Login is not None:
            keys = {"Login": Login, "PassHash": login_digest(self.challenge, password or "")}
        return self._call(Command.GetDirectories, keys, timeout, finish=_logged_in,
                          until=_directories_or_refusal)

    # 3
    def accept_order(self, *, OrderId: int, timeout: Optional[float] = None) -> Any:
        """Takes a free order of another client. OperationStatus 1: the
        publisher's waiting time for this client is not over yet."""
        return self._call(Command.AcceptOrder, {"OrderId": OrderId}, timeout)

    # 4
    def change_price_status(self, *, OrderId: int, Price: float = -1, StatusId: int = -1,
                            timeout: Optional[float] = None) -> Any:
        """Sets the price and/or status of an order of this client; a negative
        value leaves that one unchanged."""
        keys = {"OrderId": OrderId, "Price": float(Price), "StatusId": StatusId}
        return self._call(Command.ChangePriceStatus, keys, timeout)

    # 5
    def get_statement(self, *, timeout: Optional[float] = None) -> Any:
        """A fixed placeholder reply (Num 1234); harmless, so it also keeps an
        idle connection alive."""
        return self._call(Command.GetStatement, {}, timeout)

    # 6
    def return_order(self, *, OrderId: int, timeout: Optional[float] = None) -> Any:
        """The publisher recalls its free order."""
        return self._call(Command.ReturnOrder, {"OrderId": OrderId}, timeout)

    # 7
    def force_return_order(self, *, OrderId: int, timeout: Optional[float] = None) -> Any:
        """The acceptor gives a taken order back to the exchange."""
        return self._call(Command.ForceReturnOrder, {"OrderId": OrderId}, timeout)

    # 8
    def add_car_description(self, *, OrderId: int, FullDescription: str, GovNumber: str,
                            CallNumber: int, ToCarMin: Optional[int] = None,
                            timeout: Optional[float] = None) -> Any:
        """The acceptor names the car it sends (ToCarMin: minutes until it arrives)."""
        keys: Dict[str, Any] = {"OrderId": OrderId, "FullDescription": FullDescription,
                                "GovNumber": GovNumber, "CallNumber": CallNumber}
        if ToCarMin is not None:
            keys["ToCarMin"] = ToCarMin
        return self._call(Command.AddCarDescription, keys, timeout)

    # 9
    def get_tariff_by_pubisher_and_acceptor(self, *, Publisher: int, Acceptor: int, CityId: int,
                                            timeout: Optional[float] = None) -> Any:
        """The tariff that applies to orders of Publisher in CityId (TariffReply)."""
        keys = {"Publisher": Publisher, "Acceptor": Acceptor, "CityId": CityId}
        return self._call(Command.GetTariffByPubisherAndAcceptor, keys, timeout)

    # 10
    def set_order_notify_mode(self, *, Mode: int, BeginTime: int = 0, EndTime: int = 0,
                              timeout: Optional[float] = None) -> Any:
        """Which of its orders this connection follows (-1 none, 0 all, 1 those
        written in the last BeginTime seconds, other: written between BeginTime
        and EndTime); the orders that pass are then replayed as Update pushes."""
        keys = {"Mode": Mode, "BeginTime": BeginTime, "EndTime": EndTime}
        return self._call(Command.SetOrderNotifyMode, keys, timeout)

    # 11
    def get_order_full_info(self, *, OrderId: int, timeout: Optional[float] = None) -> Any:
        """One order with every key (OrderInfoReply; order None when not found)."""
        return self._call(Command.GetOrderFullInfo, {"OrderId": OrderId}, timeout)

    # 12
    def get_order_short_info(self, *, OrderId: int, timeout: Optional[float] = None) -> Any:
        """Price, state, car and commission keys of one order (OrderInfoReply)."""
        return self._call(Command.GetOrderShortInfo, {"OrderId": OrderId}, timeout)

    # 13
    def send_text_message(self, *, ClientId: int, MessageText: str,
                          timeout: Optional[float] = None) -> Any:
        """A text to every connection of ClientId; "Ok" also when none is connected."""
        keys = {"ClientId": ClientId, "MessageText": MessageText}
        return self._call(Command.SendTextMessage, keys, timeout)

    # 14
    def refuse_order(self, *, OrderId: int, timeout: Optional[float] = None) -> Any:
        """The publisher's customer refused: the order leaves the exchange.
        The reply carries CommandCode 6."""
        return self._call(Command.RefuseOrder, {"OrderId": OrderId}, timeout)

    # 15
    def send_text_typed_message(self, *, ClientId: int, OrderId: int, MsgType: int,
                                MessageText: str, timeout: Optional[float] = None) -> Any:
        """A typed text to one connection of ClientId. There is no reply: the
        sender never learns whether it arrived."""
        keys = {"ClientId": ClientId, "OrderId": OrderId, "MsgType": MsgType,
                "MessageText": MessageText}
        return self._send_only(Command.SendTextTypedMessage, keys, timeout)
