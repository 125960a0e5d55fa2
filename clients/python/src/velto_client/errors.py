"""The exceptions of the library: every one it raises is a VeltoError."""

from __future__ import annotations

from typing import Any, Optional


class VeltoError(Exception):
    """Base of every exception the library raises."""


class ConnectError(VeltoError):
    """The connection could not be made: name, TCP, TLS or certificate."""


class ConnectionClosed(VeltoError):
    """The connection is closed (by the server, by close(), or after an error).

    The server closes without a reply a connection that sends a key it cannot
    read, an unknown command code or a line that is not JSON.
    """


class VeltoTimeout(VeltoError, TimeoutError):
    """Nothing awaited arrived in time. The connection stays usable."""


class ProtocolError(ConnectionClosed):
    """The server sent what this client cannot take (a line above the
    receive cap, a greeting without a challenge). The connection is closed."""


class InvalidArgument(VeltoError, ValueError):
    """A request the server would misread; nothing was sent."""


class LoginRefused(VeltoError):
    """The login was refused ("Non autentif"); the server closes the connection."""

    def __init__(self, reply: Any) -> None:
        super().__init__(f"login refused: {reply.ErrorString} ({reply.OperationStatus})")
        self.reply = reply


class CommandFailed(VeltoError):
    """Raised by Reply.raise_for_status() for a reply whose OperationStatus is not 0."""

    def __init__(self, reply: Any) -> None:
        super().__init__(
            f"command {reply.CommandCode} failed: {reply.ErrorString} ({reply.OperationStatus})")
        self.reply = reply


def closed_error(cause: Optional[BaseException] = None) -> ConnectionClosed:
    text = "connection closed" + (f": {cause}" if cause else "")
    err = ConnectionClosed(text)
    err.__cause__ = cause
    return err
