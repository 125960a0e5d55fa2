"""A client of the Velto order exchange, in the standard library only.

    from velto_client import Client
    with Client("127.0.0.1", 4980) as c:
        c.autentif("taxi1", "demo1")
        print(c.get_directories().CityDirectory)

AsyncClient is the same for asyncio. Every exception raised is a VeltoError.
"""

from .aio import AsyncClient
from .client import Client
from .codec import DEFAULT_MAX_LINE, FrameDecoder, login_digest
from .errors import (CommandFailed, ConnectError, ConnectionClosed, InvalidArgument, LoginRefused,
                     ProtocolError, VeltoError, VeltoTimeout)
from .records import (ClientRecord, Command, DirectoriesReply, LoginReply, Offer, Order,
                      OrderInfoReply, OrderState, PublishReply, Push, Reason, Removal, Reply,
                      TariffReply, TextMessage, TypedMessage, UnknownMessage, Update, Withdrawal)

__version__ = "1.1.0.3"

__all__ = [
    "AsyncClient", "Client", "DEFAULT_MAX_LINE", "FrameDecoder", "login_digest",
    "CommandFailed", "ConnectError", "ConnectionClosed", "InvalidArgument", "LoginRefused",
    "ProtocolError", "VeltoError", "VeltoTimeout",
    "ClientRecord", "Command", "DirectoriesReply", "LoginReply", "Offer", "Order", "OrderInfoReply",
    "OrderState", "PublishReply", "Push", "Reason", "Removal", "Reply", "TariffReply",
    "TextMessage", "TypedMessage", "UnknownMessage", "Update", "Withdrawal",
]
