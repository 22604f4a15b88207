"""The state directory and the key that encrypts the stored memory values. The key file holds a
random secp256k1 private key (hex) from which the module derives the memory key; it is made on
first use, owner-only, and refused when others may read or change it."""

from __future__ import annotations

import os
import stat
from pathlib import Path

import platformdirs

import vardex_core as vc

from vardex.output import fail

KEY_FILE = "memory.key"


def state_dir() -> Path:
    """The user's state directory for vardex ($XDG_STATE_HOME/vardex on Linux)."""
    return Path(platformdirs.user_state_dir("vardex", appauthor=False))


def make_private_dir(directory: Path) -> None:
    try:
        directory.mkdir(mode=0o700, parents=True, exist_ok=True)
    except OSError as failure:
        fail(f"cannot make the state directory {directory}: {failure.strerror}")


def create_key_file(path: Path) -> None:
    """Writes a new key to a private temporary file and links it into place, so that the key
    file is never seen half-written; when another process made one first, that one stays."""
    temporary = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(descriptor, "w") as handle:
            handle.write(vc.generate_keypair().priv_key + "\n")
            handle.flush()
            os.fsync(handle.fileno())
        try:
            os.link(temporary, path)
        except FileExistsError:
            pass
    finally:
        os.unlink(temporary)


def load_memory_key(directory: Path) -> bytes:
    """The memory key from the key file in `directory`, made there on first use."""
    path = directory / KEY_FILE
    make_private_dir(directory)
    try:
        if not path.exists():
            create_key_file(path)
        info = path.stat()
        if info.st_uid != os.getuid():
            fail(f"the key file {path} belongs to another user; refusing to use it")
        if stat.S_IMODE(info.st_mode) & 0o077:
            fail(f"the key file {path} may be read or changed by others (mode {stat.S_IMODE(info.st_mode):04o}); "
                 f"make it owner-only: chmod 600 {path}")
        text = path.read_text(encoding="ascii", errors="replace")
    except OSError as failure:
        fail(f"cannot use the key file {path}: {failure.strerror}")
    try:
        return vc.derive_memory_key(text)
    except ValueError:
        fail(f"the key file {path} is damaged (it should hold 64 hex digits)")
