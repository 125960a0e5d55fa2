"""TLS settings of a connection, shared by both clients."""

from __future__ import annotations

import hashlib
import hmac
import ssl
from typing import Optional

from .errors import ConnectError


def make_context(ca_file: Optional[str] = None, verify: bool = True,
                 pin_sha256: Optional[str] = None) -> ssl.SSLContext:
    """A client context: the server's chain and name are checked against
    ca_file, or the system's store when it is None. With pin_sha256 the
    certificate is accepted by its fingerprint alone (checked after the
    handshake); verify=False accepts any certificate, for tests only."""
    if pin_sha256 is not None or not verify:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    else:
        try:
            context = ssl.create_default_context(cafile=ca_file)
        except (OSError, ssl.SSLError) as e:
            raise ConnectError(f"CA file {ca_file} cannot be read: {e}") from e
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context


def normalised_pin(pin: str) -> str:
    return pin.replace(":", "").strip().lower()


def check_pin(der: Optional[bytes], pin_sha256: Optional[str]) -> None:
    """Raises ConnectError unless the certificate's SHA-256 is the pin."""
    if pin_sha256 is None:
        return
    got = hashlib.sha256(der or b"").hexdigest()
    if not der or not hmac.compare_digest(got, normalised_pin(pin_sha256)):
        raise ConnectError(f"the server's certificate (SHA-256 {got}) is not the pinned one")
