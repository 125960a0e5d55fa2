"""The wire itself, shared by the blocking and the asyncio client: framing,
the login digest, the text of requests and the reading of received lines."""

from __future__ import annotations

import hashlib
import json
from typing import Any, Dict, List, Optional, Tuple

from .errors import ProtocolError

MESSAGE_END = b"\x08"
# Filler a peer may put after a message end; never part of a message.
_FILLER = b"\x00\x08"

# The longest line taken from the server. The largest replies are the
# directories of a big exchange; this leaves them room many times over.
DEFAULT_MAX_LINE = 16 * 1024 * 1024


def login_digest(challenge: str, password: str) -> str:
    """PassHash: MD5 of the challenge followed by the password (UTF-8 bytes),
    as 32 upper-case hex digits."""
    return hashlib.md5((challenge + password).encode("utf-8")).hexdigest().upper()


def encode(message: Dict[str, Any]) -> bytes:
    """One request as it goes on the wire: compact UTF-8 JSON and two 0x08.

    The second 0x08 is filler the server drops; it lets a server that takes a
    line only once a byte follows its end take this one at once."""
    text = json.dumps(message, ensure_ascii=False, separators=(",", ":"), sort_keys=True,
                      allow_nan=False)
    # A line may not hold its own end byte or a zero byte; JSON escapes both
    # inside strings, so only a caller's raw text could bring them.
    return text.encode("utf-8") + MESSAGE_END + MESSAGE_END


class FrameDecoder:
    """Cuts received bytes into lines at 0x08, dropping filler between them.

    A line longer than max_line raises ProtocolError: the stream cannot be
    trusted past it, so the caller closes the connection."""

    def __init__(self, max_line: int = DEFAULT_MAX_LINE) -> None:
        self.max_line = max_line
        self._buffer = bytearray()
        self._scanned = 0  # bytes of the buffer known to hold no 0x08

    def feed(self, data: bytes) -> List[bytes]:
        self._buffer += data
        lines: List[bytes] = []
        start = 0
        while True:
            end = self._buffer.find(MESSAGE_END, max(start, self._scanned))
            if end < 0:
                break
            line = bytes(self._buffer[start:end]).lstrip(b"\x00")
            zero = line.find(b"\x00")
            if zero >= 0:
                line = line[:zero]
            if line:
                lines.append(line)
            start = end + 1
            self._scanned = start
        del self._buffer[:start]
        lead = 0
        while lead < len(self._buffer) and self._buffer[lead] in _FILLER:
            lead += 1
        del self._buffer[:lead]
        self._scanned = len(self._buffer)
        if len(self._buffer) > self.max_line:
            raise ProtocolError(f"a line above the cap of {self.max_line} bytes")
        for line in lines:
            if len(line) > self.max_line:
                raise ProtocolError(f"a line of {len(line)} bytes is above the cap of {self.max_line}")
        return lines


def decode(line: bytes) -> Tuple[Optional[Dict[str, Any]], str]:
    """The message of one line and its text; None when it is no JSON object
    (a kind this client does not know, kept as text)."""
    text = line.decode("utf-8", errors="replace")
    try:
        value = json.loads(text)
    except ValueError:
        return None, text
    return (value if isinstance(value, dict) else None), text


def greeting_challenge(message: Optional[Dict[str, Any]]) -> str:
    """The challenge of the first message of a connection."""
    challenge = message.get("RndStr") if message else None
    if not isinstance(challenge, str) or not challenge:
        raise ProtocolError("the server's first message carries no challenge (RndStr)")
    return challenge


def is_reply_to(message: Optional[Dict[str, Any]], command_id: int) -> bool:
    """Replies carry reason and the request's CommandId; pushes CommandId 0."""
    return (message is not None and "reason" in message and "RndStr" not in message
            and message.get("CommandId") == command_id)


def is_push(message: Optional[Dict[str, Any]]) -> bool:
    """Pushes carry CommandId 0 (the typed text none); lines that are no
    JSON object count as pushes of an unknown kind."""
    return message is None or (not message.get("CommandId") and "RndStr" not in message)


def worth_keeping(message: Optional[Dict[str, Any]], waiting_ids: Any) -> bool:
    """Whether a received message can still be handed out: pushes and the
    greeting are, a reply only while its command's caller waits for it."""
    return (is_push(message) or "RndStr" in (message or {})
            or (message or {}).get("CommandId") in waiting_ids)


class CommandIds:
    """CommandId values 1 to 4294967295 in turn: 0 is what pushes carry."""

    def __init__(self) -> None:
        self._last = 0

    def next(self) -> int:
        self._last = self._last % 0xFFFFFFFF + 1
        return self._last
