"""Typed records of what the server sends: replies, pushes and orders.

Field names are the message keys. Every record keeps the whole message in
`raw`, so keys added by a later server version are not lost; a client must
ignore keys it does not know.
"""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass, field
from enum import IntEnum
from typing import Any, Dict, Optional

from .errors import CommandFailed


class Command(IntEnum):
    """The commands a client sends (key CommandCode)."""
    Autentif = 0
    PublishOrder = 1
    GetDirectories = 2
    AcceptOrder = 3
    ChangePriceStatus = 4
    GetStatement = 5
    ReturnOrder = 6
    ForceReturnOrder = 7
    AddCarDescription = 8
    GetTariffByPubisherAndAcceptor = 9
    SetOrderNotifyMode = 10
    GetOrderFullInfo = 11
    GetOrderShortInfo = 12
    SendTextMessage = 13
    RefuseOrder = 14
    SendTextTypedMessage = 15


class Reason(IntEnum):
    """Kinds of message (key reason)."""
    Login = 1
    Directories = 2
    Offer = 3
    Withdrawal = 4
    Update = 5
    Removal = 6
    Result = 7
    Statement = 8
    Tariff = 9
    FullInfo = 10
    ShortInfo = 11
    Text = 12


class OrderState(IntEnum):
    """VeltoOrderState as a client meets it."""
    Free = 0
    TakenByYou = 1   # the receiver is the acceptor
    Withdrawn = 2
    Taken = 3


def _raw_field() -> Any:
    return field(default_factory=dict, repr=False, compare=False)


def _fill(cls: Any, message: Dict[str, Any], **extra: Any) -> Any:
    """Builds a record from the message keys that name its fields; a key that
    is missing keeps the field's default, a value of the wrong kind too."""
    values: Dict[str, Any] = {}
    for f in dataclasses.fields(cls):
        if f.name in extra or f.name == "raw" or f.name not in message:
            continue
        kind = f.type if isinstance(f.type, str) else getattr(f.type, "__name__", "")
        value = message[f.name]
        try:
            if kind == "int" and not isinstance(value, str):
                value = int(value) if value is not None else 0
            elif kind == "float" and not isinstance(value, str):
                value = float(value) if value is not None else 0.0
            elif kind == "str":
                value = "" if value is None else value if isinstance(value, str) else str(value)
            else:
                continue
        except (TypeError, ValueError):
            continue
        values[f.name] = value
    return cls(**values, **extra, raw=message)


@dataclass
class Order:
    """An order as the server writes it for this receiver. ClientPhone is
    empty unless the receiver is the publisher or the acceptor; times are
    seconds since 1970 UTC, 0 for none; reals come from 32-bit floats."""
    OrderId: int = 0
    UniKey: int = 0
    VeltoOrderState: int = 0
    CityIdFrom: int = 0
    StreetFrom: str = ""
    AdditionalFrom: str = ""
    CityIdTo: int = 0
    StreetTo: str = ""
    AdditionalTo: str = ""
    LatitudeFrom: float = 0.0
    LongitudeFrom: float = 0.0
    LatitudeTo: float = 0.0
    LongitudeTo: float = 0.0
    CarrierType: int = 0
    Price: float = 0.0
    ClientPhone: str = ""
    PhoneId: int = 0
    Comment: str = ""
    CarDescription: str = ""
    CarGovNumber: str = ""
    CarCallNumber: int = 0
    PreliminaryTime: int = 0
    Time0Km1Fixed2: int = 0
    StatusId: int = 0
    WriteTime: int = 0
    Publisher: int = 0
    Acceptor: int = -1
    ServiceComission: float = 0.0
    PublisherComission: float = 0.0
    AcceptTime: int = 0
    TimeToLiveSec: int = 0
    ToCarMin: int = 0
    SetCarInfoTime: int = 0
    raw: Dict[str, Any] = _raw_field()

    @classmethod
    def from_message(cls, message: Dict[str, Any]) -> "Order":
        return _fill(cls, message)


# ---- replies ---------------------------------------------------------------

@dataclass
class Reply:
    """The answer to one command. ok is true when OperationStatus is 0; a
    refused command is a reply like any other (see raise_for_status)."""
    reason: int = 0
    CommandCode: int = 0
    CommandId: int = 0
    Num: int = 0
    ErrorString: str = ""
    OperationStatus: int = 0
    raw: Dict[str, Any] = _raw_field()

    @property
    def ok(self) -> bool:
        return self.OperationStatus == 0

    def raise_for_status(self) -> "Reply":
        """Returns the reply itself when ok, else raises CommandFailed."""
        if not self.ok:
            raise CommandFailed(self)
        return self


@dataclass
class LoginReply(Reply):
    """Reply to command 0 (and the login part of command 2): Num is the client id."""
    ServerTime: int = 0

    @property
    def ClientId(self) -> int:
        return self.Num


@dataclass
class PublishReply(Reply):
    """Reply to command 1: Num is the order id (also on failure), UniKey echoed."""
    UniKey: int = 0

    @property
    def OrderId(self) -> int:
        return self.Num


@dataclass
class ClientRecord:
    """One client in ClientDbDirectory; CityIdList holds the cities it shares
    with the requester."""
    ClientId: int = 0
    FullName: str = ""
    ShortName: str = ""
    LeaderName: str = ""
    Comment: str = ""
    TimeZone: int = 0
    CityIdList: Dict[int, int] = field(default_factory=dict)
    raw: Dict[str, Any] = _raw_field()


def _id_map(value: Any) -> Dict[int, Any]:
    # An empty directory travels as null.
    if not isinstance(value, dict):
        return {}
    out: Dict[int, Any] = {}
    for key, item in value.items():
        try:
            out[int(key)] = item
        except ValueError:
            continue
    return out


@dataclass
class DirectoriesReply(Reply):
    """Reply to command 2: the directories keyed by id."""
    CarrierTypeDirectory: Dict[int, str] = field(default_factory=dict)
    OrderStatusDirectory: Dict[int, str] = field(default_factory=dict)
    CityDirectory: Dict[int, str] = field(default_factory=dict)
    ClientDbDirectory: Dict[int, ClientRecord] = field(default_factory=dict)

    @classmethod
    def from_message(cls, message: Dict[str, Any]) -> "DirectoriesReply":
        clients = {}
        for key, entry in _id_map(message.get("ClientDbDirectory")).items():
            if isinstance(entry, dict):
                cities = {k: int(v) for k, v in _id_map(entry.get("CityIdList")).items()
                          if isinstance(v, (int, float))}
                clients[key] = _fill(ClientRecord, entry, CityIdList=cities)
        return _fill(cls, message,
                     CarrierTypeDirectory=_id_map(message.get("CarrierTypeDirectory")),
                     OrderStatusDirectory=_id_map(message.get("OrderStatusDirectory")),
                     CityDirectory=_id_map(message.get("CityDirectory")),
                     ClientDbDirectory=clients)


@dataclass
class TariffReply(Reply):
    """Reply to command 9: the current tariff of a publisher in a city."""
    TariffId: str = ""
    Publisher: int = 0
    Acceptor: int = 0
    CityId: int = 0
    ServicePercent: float = 0.0
    ServiceFixed: float = 0.0
    PublisherPercent: float = 0.0
    PublisherFixed: float = 0.0
    ServiceReturnForeit: float = 0.0
    PublisherReturnForeit: float = 0.0
    MinOrderPrice: float = 0.0


@dataclass
class OrderInfoReply(Reply):
    """Reply to command 11 (every order key) or 12 (the short set); order is
    None when the order was not found (OperationStatus -1)."""
    order: Optional[Order] = None

    @classmethod
    def from_message(cls, message: Dict[str, Any]) -> "OrderInfoReply":
        found = message.get("OperationStatus") == 0
        return _fill(cls, message, order=Order.from_message(message) if found else None)


# ---- pushes ----------------------------------------------------------------

@dataclass
class Push:
    """Base of the messages the server sends unasked."""
    raw: Dict[str, Any] = _raw_field()


@dataclass
class Offer(Push):
    """reason 3: a free order this client may take (ClientPhone empty)."""
    order: Order = field(default_factory=Order)


@dataclass
class Withdrawal(Push):
    """reason 4: a free order is no longer free (taken, expired, recalled)."""
    OrderId: int = 0


@dataclass
class Update(Push):
    """reason 5: the current data of an order this client published or took;
    also each order replayed by command 10."""
    order: Order = field(default_factory=Order)


@dataclass
class Removal(Push):
    """reason 6: the order leaves this client's view (its notify window)."""
    OrderId: int = 0


@dataclass
class TextMessage(Push):
    """reason 12: a text of command 13. The sender is not named."""
    MessageText: str = ""
    OrderId: int = -1


@dataclass
class TypedMessage(Push):
    """The message of command 15 (it has no reason): ClientId is the sender."""
    ClientId: int = 0
    OrderId: int = 0
    MsgType: int = 0
    MessageText: str = ""


@dataclass
class UnknownMessage(Push):
    """A message of a kind this version does not know; text is the line."""
    text: str = ""


_PUSH_OF_REASON = {
    Reason.Offer: lambda m: Offer(order=Order.from_message(m), raw=m),
    Reason.Withdrawal: lambda m: _fill(Withdrawal, m),
    Reason.Update: lambda m: Update(order=Order.from_message(m), raw=m),
    Reason.Removal: lambda m: _fill(Removal, m),
    Reason.Text: lambda m: _fill(TextMessage, m, MessageText=str(m.get("ErrorString") or "")),
}

_REPLY_OF_COMMAND = {
    Command.Autentif: LoginReply,
    Command.PublishOrder: PublishReply,
    Command.GetDirectories: DirectoriesReply,
    Command.GetTariffByPubisherAndAcceptor: TariffReply,
    Command.GetOrderFullInfo: OrderInfoReply,
    Command.GetOrderShortInfo: OrderInfoReply,
}


def reply_record(message: Dict[str, Any]) -> Reply:
    """The typed record of a reply, chosen by its reason and CommandCode."""
    reason = message.get("reason")
    if reason == Reason.Login:
        cls: Any = LoginReply
    elif reason == Reason.Directories:
        cls = DirectoriesReply
    else:
        cls = _REPLY_OF_COMMAND.get(message.get("CommandCode"), Reply)  # type: ignore[arg-type]
        if cls in (LoginReply, DirectoriesReply):
            cls = Reply
    maker = getattr(cls, "from_message", None)
    return maker(message) if maker else _fill(cls, message)


def push_record(message: Dict[str, Any], text: str = "") -> Push:
    """The typed record of a message that answers no command of ours."""
    if "reason" not in message and message.get("CommandCode") == Command.SendTextTypedMessage:
        return _fill(TypedMessage, message)
    maker = _PUSH_OF_REASON.get(message.get("reason"))  # type: ignore[arg-type]
    return maker(message) if maker else UnknownMessage(raw=message, text=text)
