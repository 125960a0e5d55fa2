"""The package's own build backend: it zips src/velto_client into a wheel.

pip runs it from this folder, so installing needs nothing but pip itself:
no network, no setuptools (Debian 12 keeps pip from the index offline)."""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "velto_client"
VERSION = "1.1.0.3"
METADATA = f"""Metadata-Version: 2.1
Name: velto-client
Version: {VERSION}
Summary: Client of the Velto order exchange (standard library only)
Requires-Python: >=3.9
License: Proprietary
"""
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(HERE, "src", NAME)
DIST_INFO = f"{NAME}-{VERSION}.dist-info"
TAG = "py3-none-any"


def _sources():
    for name in sorted(os.listdir(SOURCE)):
        if name.endswith(".py"):
            with open(os.path.join(SOURCE, name), "rb") as f:
                yield f"{NAME}/{name}", f.read()


def _wheel(directory, files):
    records = []
    path = os.path.join(directory, f"{NAME}-{VERSION}-{TAG}.whl")
    wheel_text = f"Wheel-Version: 1.0\nGenerator: velto_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"
    files = list(files) + [(f"{DIST_INFO}/METADATA", METADATA.encode()),
                           (f"{DIST_INFO}/WHEEL", wheel_text.encode())]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for arcname, data in files:
            wheel.writestr(arcname, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            records.append(f"{arcname},sha256={digest},{len(data)}")
        records.append(f"{DIST_INFO}/RECORD,,")
        wheel.writestr(f"{DIST_INFO}/RECORD", "\n".join(records) + "\n")
    return os.path.basename(path)


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_wheel
get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _wheel(wheel_directory, _sources())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file that puts the source folder itself on sys.path.
    return _wheel(wheel_directory, [(f"{NAME}.pth", (os.path.join(HERE, "src") + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    base = f"velto-client-{VERSION}"
    path = os.path.join(sdist_directory, f"{base}.tar.gz")
    with tarfile.open(path, "w:gz") as tar:
        for name in ("pyproject.toml", "README.md", "build_backend", "src"):
            tar.add(os.path.join(HERE, name), arcname=f"{base}/{name}",
                    filter=lambda info: None if "__pycache__" in info.name else info)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(METADATA.encode())
        tar.addfile(info, io.BytesIO(METADATA.encode()))
    return os.path.basename(path)
