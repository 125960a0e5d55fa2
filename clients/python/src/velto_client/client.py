"""The blocking client: one connection, every wait bounded by a timeout.

A Client may be shared by threads: sends are serialised, and whichever
thread waits reads for all of them, handing each reply to the thread that
sent its command and keeping pushes in arrival order for next_push()."""

from __future__ import annotations

import select
import socket
import ssl
import threading
import time
from collections import deque
from typing import Any, Callable, Deque, Dict, Optional, Set, Tuple, Type, Union

from . import codec
from .commands import CommandMethods, note_login
from .errors import ConnectError, ConnectionClosed, ProtocolError, VeltoTimeout, closed_error
from .records import Command, Push, Reply, push_record, reply_record
from .tls import check_pin, make_context

DEFAULT_TIMEOUT = 10.0

_Item = Tuple[Optional[Dict[str, Any]], str]
PushKind = Union[Type[Push], Tuple[Type[Push], ...]]


class PushMatch:
    """Picks the first push of a kind (and about an order) from the received
    items; found is its record. Shared with the asyncio client."""

    def __init__(self, kind: Optional[PushKind], order_id: Optional[int]) -> None:
        self.kind, self.order_id = kind, order_id
        self.found: Push = Push()

    def __call__(self, item: _Item) -> bool:
        if not codec.is_push(item[0]):
            return False
        push = push_record(item[0] or {}, item[1])
        if self.kind is not None and not isinstance(push, self.kind):
            return False
        if self.order_id is not None:
            order = getattr(push, "order", None)
            if (order.OrderId if order is not None else getattr(push, "OrderId", None)) != self.order_id:
                return False
        self.found = push
        return True


def reply_match(command_id: int, until: Optional[Callable[[Dict[str, Any]], bool]]) -> Callable[[_Item], bool]:
    return lambda item: codec.is_reply_to(item[0], command_id) and (until is None or until(item[0] or {}))


def drop_replies(pending: Deque[_Item], command_id: int) -> None:
    # A first reply that was not the awaited one (the login part of command
    # 2) is of no use once its caller has its answer.
    for item in [i for i in pending if codec.is_reply_to(i[0], command_id)]:
        pending.remove(item)


def take(pending: Deque[_Item], match: Callable[[_Item], bool], closed: Optional[ConnectionClosed],
         left: float, timeout: float) -> Optional[_Item]:
    """The first pending item that matches; None while it is worth waiting
    for more, else the end of the connection or the timeout is raised."""
    for item in pending:
        if match(item):
            pending.remove(item)
            return item
    if closed is not None:
        raise closed
    if left <= 0:
        raise VeltoTimeout(f"nothing awaited arrived within {timeout:.3g} s")
    return None


def _readable(sock: socket.socket, timeout: float) -> bool:
    # poll where there is one: select fails on descriptors above 1023.
    if hasattr(select, "poll"):
        poller = select.poll()
        poller.register(sock, select.POLLIN)
        return bool(poller.poll(max(int(timeout * 1000), 1)))
    return bool(select.select([sock], [], [], timeout)[0])


def request(code: Command, keys: Dict[str, Any], command_id: Optional[int] = None) -> bytes:
    ids = {} if command_id is None else {"CommandId": command_id}
    return codec.encode({**keys, "CommandCode": int(code), **ids})


class Client(CommandMethods):
    """Connects at construction and reads the greeting (its challenge).

    tls: speak TLS; ca_file: the CA to check the server against (None: the
    system's store); pin_sha256: accept exactly the certificate with this
    SHA-256 (hex); verify=False: accept any (tests only). server_hostname:
    the name the certificate must carry, when it is not host. timeout: the
    default of every wait, seconds. max_line: the longest line taken."""

    def __init__(self, host: str, port: int, *, tls: bool = False, ca_file: Optional[str] = None,
                 pin_sha256: Optional[str] = None, verify: bool = True,
                 ssl_context: Optional[ssl.SSLContext] = None,
                 server_hostname: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT,
                 max_line: int = codec.DEFAULT_MAX_LINE) -> None:
        self.timeout = timeout
        self.client_id = -1
        self._decoder = codec.FrameDecoder(max_line)
        self._ids = codec.CommandIds()
        self._cond = threading.Condition()
        self._io = threading.Lock()
        self._pending: Deque[_Item] = deque()
        self._waiting_ids: Set[int] = set()
        self._reading = False
        self._closed: Optional[ConnectionClosed] = None
        deadline = time.monotonic() + timeout
        context = ssl_context or (make_context(ca_file, verify, pin_sha256) if tls else None)
        try:
            sock = socket.create_connection((host, port), timeout=timeout)
        except OSError as e:
            raise ConnectError(f"cannot connect to {host}:{port}: {e}") from e
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            try:
                sock.settimeout(max(deadline - time.monotonic(), 0.001))
                sock = context.wrap_socket(sock, server_hostname=server_hostname or host)
                check_pin(sock.getpeercert(binary_form=True), pin_sha256)
            except (OSError, ConnectError) as e:
                sock.close()
                if isinstance(e, ConnectError):
                    raise
                raise ConnectError(f"TLS with {host}:{port} failed: {e}") from e
        self._sock: socket.socket = sock
        try:
            first = self._wait(lambda item: True, deadline - time.monotonic())
            self.challenge = codec.greeting_challenge(first[0])
        except (ConnectionClosed, VeltoTimeout, ProtocolError) as e:
            self.close()
            raise ConnectError(f"no greeting from {host}:{port}: {e}") from e

    # ---- life of the connection -------------------------------------------

    def close(self) -> None:
        with self._cond:
            if self._closed is None:
                self._closed = ConnectionClosed("connection closed by this client")
            self._cond.notify_all()
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        with self._io:
            self._sock.close()

    @property
    def is_open(self) -> bool:
        return self._closed is None

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # ---- messages ------------------------------------------------------------

    def next_push(self, timeout: Optional[float] = None, *, kind: Optional[PushKind] = None,
                  OrderId: Optional[int] = None) -> Push:
        """The first push received (of this kind, about this order, when
        given); the others stay queued in order. Raises VeltoTimeout, or
        ConnectionClosed once the connection is closed and nothing is left."""
        match = PushMatch(kind, OrderId)
        self._wait(match, self._limit(timeout))
        return match.found

    def call(self, message: Dict[str, Any], timeout: Optional[float] = None) -> Reply:
        """Sends any command (a dict with CommandCode) and returns its reply."""
        keys = dict(message)
        code = keys.pop("CommandCode")
        return self._call(code, keys, timeout)

    def send_raw(self, data: bytes, timeout: Optional[float] = None) -> None:
        """Writes bytes as they are (framing included)."""
        self._write(data, self._limit(timeout))

    # ---- what the command methods use ----------------------------------------

    def _call(self, code: Command, keys: Dict[str, Any], timeout: Optional[float],
              finish: Optional[Callable[[Any, Reply], Any]] = None,
              until: Optional[Callable[[Dict[str, Any]], bool]] = None) -> Any:
        limit = self._limit(timeout)
        deadline = time.monotonic() + limit
        with self._cond:
            command_id = self._ids.next()
            self._waiting_ids.add(command_id)
        try:
            self._write(request(code, keys, command_id), limit)
            message, _ = self._wait(reply_match(command_id, until), deadline - time.monotonic())
        finally:
            with self._cond:
                self._waiting_ids.discard(command_id)
                drop_replies(self._pending, command_id)
        reply = reply_record(message or {})
        return finish(self, reply) if finish else reply

    def _send_only(self, code: Command, keys: Dict[str, Any], timeout: Optional[float]) -> None:
        self._write(request(code, keys), self._limit(timeout))

    # ---- the socket ------------------------------------------------------------

    def _limit(self, timeout: Optional[float]) -> float:
        return self.timeout if timeout is None else timeout

    def _write(self, data: bytes, timeout: float) -> None:
        with self._io:
            if self._closed is not None:
                raise self._closed
            try:
                self._sock.settimeout(max(timeout, 0.001))
                self._sock.sendall(data)
            except OSError as e:
                # After a time-out part of the message may be out: the stream is lost.
                self._lost(e)
                raise self._closed or closed_error(e) from e

    def _lost(self, cause: BaseException) -> None:
        with self._cond:
            if self._closed is None:
                self._closed = closed_error(cause)
            self._cond.notify_all()
        try:
            self._sock.close()
        except OSError:
            pass

    def _wait(self, match: Callable[[_Item], bool], timeout: float) -> _Item:
        """The first received item that matches; reads while nobody else does."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                left = deadline - time.monotonic()
                item = take(self._pending, match, self._closed, left, timeout)
                if item is not None:
                    return item
                if self._reading:
                    self._cond.wait(left)
                    continue
                self._reading = True
                self._cond.release()
                try:
                    items, failure = self._read(left)
                finally:
                    self._cond.acquire()
                    self._reading = False
                for item in items:
                    note_login(self, item[0])
                self._pending.extend(i for i in items if codec.worth_keeping(i[0], self._waiting_ids))
                if failure is not None and self._closed is None:
                    self._closed = failure
                    try:
                        self._sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                self._cond.notify_all()

    def _read(self, timeout: float) -> Tuple[list, Optional[ConnectionClosed]]:
        """What arrives within the time, decoded; and the end of the
        connection when it came. Called by one thread at a time."""
        sock = self._sock
        try:
            buffered = isinstance(sock, ssl.SSLSocket) and sock.pending() > 0
            if not buffered and not _readable(sock, timeout):
                return [], None
            with self._io:
                sock.settimeout(max(timeout, 0.001))
                data = sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return [], None
        except (OSError, ValueError) as e:
            return [], self._closed or closed_error(e)
        if not data:
            return [], self._closed or closed_error()
        try:
            lines = self._decoder.feed(data)
        except ProtocolError as e:
            return [], e
        return [codec.decode(line) for line in lines], None
