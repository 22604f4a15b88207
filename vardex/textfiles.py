"""Reading the files a command is pointed at, and replacing a file without ever leaving it
half-written."""

from __future__ import annotations

import bisect
import os
import stat
import tempfile
from dataclasses import dataclass
from pathlib import Path


class Skipped(Exception):
    """A file the command cannot take, with the reason in a few words."""

    def __init__(self, path: Path, reason: str) -> None:
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason


@dataclass(frozen=True)
class TextFile:
    path: Path
    text: str
    replaced: bool  # not valid UTF-8: each bad byte sequence was decoded as U+FFFD


def read_text(path: Path) -> TextFile:
    """The text of a file. A file with a NUL byte is binary and skipped; one that is not valid
    UTF-8 is decoded with replacement characters (and says so through `replaced`)."""
    try:
        data = path.read_bytes()
    except IsADirectoryError:
        raise Skipped(path, "is a directory") from None
    except OSError as failure:
        raise Skipped(path, (failure.strerror or str(failure)).lower()) from None
    return decode(path, data)


def decode(path: Path, data: bytes) -> TextFile:
    if b"\0" in data:
        raise Skipped(path, "binary (contains NUL bytes)")
    try:
        return TextFile(path, data.decode("utf-8"), False)
    except UnicodeDecodeError:
        return TextFile(path, data.decode("utf-8", "replace"), True)


def replace_atomically(path: Path, data: bytes) -> None:
    """Replaces the file's content in one step: the new bytes go to a temporary file beside it,
    which takes the original's permission bits and is renamed over it. A failure or an
    interruption leaves the original untouched and removes the temporary file. A symbolic
    link is followed, so that the link itself stays; anything but a regular file (a named
    pipe, a device) is refused, since a file renamed over it would take its place."""
    target = Path(os.path.realpath(path))
    status = target.stat()
    if not stat.S_ISREG(status.st_mode):
        raise Skipped(path, "not a regular file; left unchanged")
    mode = stat.S_IMODE(status.st_mode)
    descriptor, temporary = tempfile.mkstemp(dir=target.parent, prefix=f".{target.name}.", suffix=".vardex-tmp")
    try:
        with os.fdopen(descriptor, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


class Lines:
    """Line and column (both from 1, columns in characters) of positions in a text."""

    def __init__(self, text: str) -> None:
        self.starts = [0]
        position = text.find("\n")
        while position != -1:
            self.starts.append(position + 1)
            position = text.find("\n", position + 1)

    def locate(self, index: int) -> tuple[int, int]:
        line = bisect.bisect_right(self.starts, index)
        return line, index - self.starts[line - 1] + 1
