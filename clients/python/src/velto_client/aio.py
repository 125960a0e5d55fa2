"""The asyncio client: the same commands and records as Client, awaited.

One task reads the connection and hands replies to the coroutines that sent
their commands; pushes queue in arrival order for next_push(). Use it from
the event loop that connected it."""

from __future__ import annotations

import asyncio
import ssl
from collections import deque
from typing import Any, Callable, Deque, Dict, Optional, Set, Tuple

from . import codec
from .client import DEFAULT_TIMEOUT, PushKind, PushMatch, drop_replies, reply_match, request, take
from .commands import CommandMethods, note_login
from .errors import ConnectError, ConnectionClosed, ProtocolError, VeltoTimeout, closed_error
from .records import Command, Push, Reply, reply_record
from .tls import check_pin, make_context

_Item = Tuple[Optional[Dict[str, Any]], str]


class AsyncClient(CommandMethods):
    """Made by `await AsyncClient.connect(...)`, with Client's options."""

    def __init__(self, timeout: float, max_line: int) -> None:
        self.timeout = timeout
        self.client_id = -1
        self._decoder = codec.FrameDecoder(max_line)
        self._ids = codec.CommandIds()
        self._pending: Deque[_Item] = deque()
        self._waiting_ids: Set[int] = set()
        self._closed: Optional[ConnectionClosed] = None
        self._changed: "asyncio.Future[None]" = asyncio.get_running_loop().create_future()
        self._writer: Optional[asyncio.StreamWriter] = None
        self._task: Optional["asyncio.Task[None]"] = None

    @classmethod
    async def connect(cls, host: str, port: int, *, tls: bool = False, ca_file: Optional[str] = None,
                      pin_sha256: Optional[str] = None, verify: bool = True,
                      ssl_context: Optional[ssl.SSLContext] = None,
                      server_hostname: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT,
                      max_line: int = codec.DEFAULT_MAX_LINE) -> "AsyncClient":
        self = cls(timeout, max_line)
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        context = ssl_context or (make_context(ca_file, verify, pin_sha256) if tls else None)
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection(host, port, ssl=context,
                                        server_hostname=(server_hostname or host) if context else None),
                timeout)
        except asyncio.TimeoutError as e:
            raise ConnectError(f"cannot connect to {host}:{port} within {timeout} s") from e
        except (OSError, ssl.SSLError) as e:
            raise ConnectError(f"cannot connect to {host}:{port}: {e}") from e
        self._writer = writer
        try:
            if context is not None:
                ssl_object = writer.get_extra_info("ssl_object")
                check_pin(ssl_object.getpeercert(binary_form=True) if ssl_object else None, pin_sha256)
            self._task = asyncio.ensure_future(self._read_loop(reader))
            first = await self._wait(lambda item: True, deadline - loop.time())
            self.challenge = codec.greeting_challenge(first[0])
        except (ConnectionClosed, VeltoTimeout, ProtocolError, ConnectError) as e:
            await self.close()
            if isinstance(e, ConnectError):
                raise
            raise ConnectError(f"no greeting from {host}:{port}: {e}") from e
        return self

    async def close(self) -> None:
        if self._closed is None:
            self._closed = ConnectionClosed("connection closed by this client")
        self._notify()
        if self._task is not None:
            self._task.cancel()
        if self._writer is not None:
            self._writer.close()
            try:
                await asyncio.wait_for(self._writer.wait_closed(), self.timeout)
            except (OSError, ssl.SSLError, asyncio.TimeoutError, asyncio.CancelledError):
                pass

    @property
    def is_open(self) -> bool:
        return self._closed is None

    async def __aenter__(self) -> "AsyncClient":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()

    async def next_push(self, timeout: Optional[float] = None, *, kind: Optional[PushKind] = None,
                        OrderId: Optional[int] = None) -> Push:
        """As Client.next_push."""
        match = PushMatch(kind, OrderId)
        await self._wait(match, self._limit(timeout))
        return match.found

    async def call(self, message: Dict[str, Any], timeout: Optional[float] = None) -> Reply:
        keys = dict(message)
        code = keys.pop("CommandCode")
        return await self._call(code, keys, timeout)

    async def send_raw(self, data: bytes, timeout: Optional[float] = None) -> None:
        await self._write(data, self._limit(timeout))

    # ---- what the command methods use ----------------------------------------

    async def _call(self, code: Command, keys: Dict[str, Any], timeout: Optional[float],
                    finish: Optional[Callable[[Any, Reply], Any]] = None,
                    until: Optional[Callable[[Dict[str, Any]], bool]] = None) -> Any:
        limit = self._limit(timeout)
        loop = asyncio.get_running_loop()
        deadline = loop.time() + limit
        command_id = self._ids.next()
        self._waiting_ids.add(command_id)
        try:
            await self._write(request(code, keys, command_id), limit)
            message, _ = await self._wait(reply_match(command_id, until), deadline - loop.time())
        finally:
            self._waiting_ids.discard(command_id)
            drop_replies(self._pending, command_id)
        reply = reply_record(message or {})
        return finish(self, reply) if finish else reply

    async def _send_only(self, code: Command, keys: Dict[str, Any], timeout: Optional[float]) -> None:
        await self._write(request(code, keys), self._limit(timeout))

    # ---- the connection --------------------------------------------------------

    def _limit(self, timeout: Optional[float]) -> float:
        return self.timeout if timeout is None else timeout

    def _notify(self) -> None:
        if not self._changed.done():
            self._changed.set_result(None)
        self._changed = asyncio.get_running_loop().create_future()

    async def _write(self, data: bytes, timeout: float) -> None:
        if self._closed is not None or self._writer is None:
            raise self._closed or ConnectionClosed("not connected")
        try:
            self._writer.write(data)
            await asyncio.wait_for(self._writer.drain(), timeout)
        except asyncio.TimeoutError as e:
            raise VeltoTimeout(f"sending took longer than {timeout} s") from e
        except (OSError, ssl.SSLError) as e:
            self._closed = self._closed or closed_error(e)
            self._notify()
            raise self._closed from e

    async def _wait(self, match: Callable[[_Item], bool], timeout: float) -> _Item:
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            left = deadline - loop.time()
            item = take(self._pending, match, self._closed, left, timeout)
            if item is not None:
                return item
            try:
                await asyncio.wait_for(asyncio.shield(self._changed), left)
            except asyncio.TimeoutError:
                pass

    async def _read_loop(self, reader: asyncio.StreamReader) -> None:
        failure: Optional[ConnectionClosed] = None
        try:
            while failure is None:
                data = await reader.read(65536)
                if not data:
                    failure = closed_error()
                    break
                items = [codec.decode(line) for line in self._decoder.feed(data)]
                for item in items:
                    note_login(self, item[0])
                self._pending.extend(i for i in items if codec.worth_keeping(i[0], self._waiting_ids))
                self._notify()
        except ProtocolError as e:
            failure = e
        except (OSError, ssl.SSLError) as e:
            failure = closed_error(e)
        finally:
            if self._closed is None:
                self._closed = failure or ConnectionClosed("connection closed")
            self._notify()
            if self._writer is not None and failure is not None:
                self._writer.close()
