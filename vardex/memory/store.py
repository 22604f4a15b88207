"""The snapshot history: one SQLite file. Its header carries the application id of vardex and
the schema version (user_version), which older files are migrated from; a file that is not a
vardex history, is damaged, or comes from a newer version is refused and left as it is. Every
change is one transaction, so an interrupted run leaves no half-written snapshot. Values are
stored once per content, encrypted with the memory key; a keyed digest identifies the content
without revealing it."""

from __future__ import annotations

import contextlib
import hashlib
import hmac
import json
import os
import sqlite3
from collections.abc import Iterable, Iterator, Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import NoReturn, cast

import vardex_core as vc

from vardex.memory.report import Report
from vardex.output import fail

APPLICATION_ID = 0x56445831  # "VDX1"

# Step i brings the schema from version i to version i + 1; a new file goes through all of them.
MIGRATIONS: list[list[str]] = [
    [
        "CREATE TABLE meta (name TEXT PRIMARY KEY, value BLOB NOT NULL)",
        "CREATE TABLE folders (id INTEGER PRIMARY KEY, path TEXT NOT NULL, selection TEXT NOT NULL,"
        " UNIQUE (path, selection))",
        "CREATE TABLE snapshots (id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders (id),"
        " taken_at INTEGER NOT NULL, files INTEGER NOT NULL, previous_id INTEGER, safe INTEGER NOT NULL,"
        " report TEXT NOT NULL)",
        "CREATE INDEX snapshots_by_folder ON snapshots (folder_id, id)",
        "CREATE TABLE blobs (digest BLOB PRIMARY KEY, ciphertext BLOB NOT NULL, nonce BLOB NOT NULL) WITHOUT ROWID",
        "CREATE TABLE entries (snapshot_id INTEGER NOT NULL REFERENCES snapshots (id), path TEXT NOT NULL,"
        " digest BLOB NOT NULL REFERENCES blobs (digest), PRIMARY KEY (snapshot_id, path)) WITHOUT ROWID",
    ],
    [
        "CREATE TABLE skipped (snapshot_id INTEGER NOT NULL REFERENCES snapshots (id), path TEXT NOT NULL,"
        " reason TEXT NOT NULL, PRIMARY KEY (snapshot_id, path)) WITHOUT ROWID",
    ],
]
SCHEMA_VERSION = len(MIGRATIONS)
KEY_CHECK = "vardex memory history"  # encrypted into the file to recognise its key


@dataclass(frozen=True)
class Snapshot:
    id: int
    folder: str
    selection: str
    taken_at: int  # milliseconds since the epoch
    files: int
    previous_id: int | None
    safe: bool
    report: Report  # what the scan found, without any value


class History:
    """An open history file."""

    def __init__(self, path: Path, connection: sqlite3.Connection, key: bytes, wait: float) -> None:
        self.path = path
        self.connection = connection
        self.key = key
        self.wait = wait
        self.digest_key = hmac.new(key, b"vardex:value-digest", hashlib.sha256).digest()

    def digest(self, value: str) -> bytes:
        return hmac.new(self.digest_key, value.encode("utf-8", "surrogatepass"), hashlib.sha256).digest()

    @contextlib.contextmanager
    def guard(self) -> Iterator[None]:
        """Turns a SQLite failure into a one-line refusal."""
        try:
            yield
        except sqlite3.Error as failure:
            refuse(self.path, failure, self.wait)

    @contextlib.contextmanager
    def transaction(self) -> Iterator[None]:
        """One write transaction, taken at once (waiting for other writers); rolled back on any
        failure or interruption."""
        with self.guard():
            self.connection.execute("BEGIN IMMEDIATE")
            try:
                yield
            except BaseException:
                self.connection.execute("ROLLBACK")
                raise
            self.connection.execute("COMMIT")

    def close(self) -> None:
        self.connection.close()

    def check_key(self) -> None:
        with self.guard():
            row = self.connection.execute("SELECT value FROM meta WHERE name = 'key_check'").fetchone()
        if row is None:
            fail(f"{self.path} has lost its key record; it is left as it is")
        try:
            vc.decrypt_memory_content(row[0][12:], row[0][:12], self.key)
        except ValueError:
            fail(f"{self.path} was written with another key than the one in the state directory; "
                 "it is left as it is")

    def folder_id(self, folder: str, selection: str) -> int | None:
        with self.guard():
            row = self.connection.execute("SELECT id FROM folders WHERE path = ? AND selection = ?",
                                          (folder, selection)).fetchone()
        return None if row is None else int(row[0])

    def snapshot(self, snapshot_id: int) -> Snapshot | None:
        return next(iter(self.select("WHERE s.id = ?", (snapshot_id,))), None)

    def latest(self, folder: str, selection: str) -> Snapshot | None:
        found = self.select("WHERE f.path = ? AND f.selection = ? ORDER BY s.id DESC LIMIT 1", (folder, selection))
        return next(iter(found), None)

    def snapshots(self, folder: str) -> list[Snapshot]:
        return self.select("WHERE f.path = ? ORDER BY s.id", (folder,))

    def select(self, where: str, parameters: tuple[object, ...]) -> list[Snapshot]:
        query = ("SELECT s.id, f.path, f.selection, s.taken_at, s.files, s.previous_id, s.safe, s.report"
                 " FROM snapshots s JOIN folders f ON f.id = s.folder_id " + where)
        with self.guard():
            rows = self.connection.execute(query, parameters).fetchall()
        return [Snapshot(r[0], r[1], r[2], r[3], r[4], r[5], bool(r[6]), cast(Report, json.loads(r[7]))) for r in rows]

    def entries(self, snapshot_id: int) -> dict[str, bytes]:
        """Path to value digest, for every file of the snapshot."""
        with self.guard():
            rows = self.connection.execute("SELECT path, digest FROM entries WHERE snapshot_id = ?", (snapshot_id,))
            return {path: digest for path, digest in rows}

    def skipped(self, snapshot_id: int) -> dict[str, str]:
        with self.guard():
            rows = self.connection.execute("SELECT path, reason FROM skipped WHERE snapshot_id = ?", (snapshot_id,))
            return {path: reason for path, reason in rows}

    def values(self, digests: Iterable[bytes]) -> dict[bytes, str]:
        """The stored values of these digests, decrypted."""
        found = {}
        with self.guard():
            for digest in set(digests):
                row = self.connection.execute("SELECT ciphertext, nonce FROM blobs WHERE digest = ?",
                                              (digest,)).fetchone()
                if row is None:
                    fail(f"{self.path} is damaged (a stored value is missing); it is left as it is")
                try:
                    found[digest] = vc.decrypt_memory_content(row[0], row[1], self.key)
                except ValueError:
                    fail(f"{self.path} is damaged (a stored value does not decrypt); it is left as it is")
        return found

    def add_snapshot(self, folder: str, selection: str, taken_at: int, entries: Mapping[str, bytes],
                     new_values: Mapping[bytes, str], previous_id: int | None, safe: bool,
                     report: Report, skipped: Mapping[str, str]) -> int:
        """Stores a snapshot (call inside `transaction`): its entries as digests, each new value
        encrypted once."""
        execute = self.connection.execute
        for digest, value in new_values.items():
            if execute("SELECT 1 FROM blobs WHERE digest = ?", (digest,)).fetchone() is None:
                sealed = vc.encrypt_memory_content(value, self.key)
                execute("INSERT INTO blobs VALUES (?, ?, ?)", (digest, sealed.ciphertext, sealed.nonce))
        execute("INSERT OR IGNORE INTO folders (path, selection) VALUES (?, ?)", (folder, selection))
        folder_id = self.folder_id(folder, selection)
        cursor = execute("INSERT INTO snapshots (folder_id, taken_at, files, previous_id, safe, report)"
                         " VALUES (?, ?, ?, ?, ?, ?)",
                         (folder_id, taken_at, len(entries), previous_id, int(safe), json.dumps(report)))
        snapshot_id = int(cursor.lastrowid or 0)
        self.connection.executemany("INSERT INTO entries VALUES (?, ?, ?)",
                                    ((snapshot_id, path, digest) for path, digest in entries.items()))
        self.connection.executemany("INSERT INTO skipped VALUES (?, ?, ?)",
                                    ((snapshot_id, path, reason) for path, reason in skipped.items()))
        return snapshot_id


def refuse(path: Path, failure: sqlite3.Error, wait: float) -> NoReturn:
    name = getattr(failure, "sqlite_errorname", "")
    if name.startswith(("SQLITE_BUSY", "SQLITE_LOCKED")):
        fail(f"the history database {path} is locked by another process (waited {wait:g} s); "
             "try again when it has finished")
    if name.startswith(("SQLITE_NOTADB", "SQLITE_CORRUPT")):
        fail(f"{path} is damaged or not a vardex history database ({failure}); it is left as it is")
    fail(f"cannot use the history database {path}: {failure}")


def migrate(connection: sqlite3.Connection, stop: int = SCHEMA_VERSION) -> None:
    """Applies the migration steps from the file's schema version up to `stop`, in one
    transaction (the version is read inside it, so two processes never migrate twice)."""
    connection.execute("BEGIN IMMEDIATE")
    try:
        start = connection.execute("PRAGMA user_version").fetchone()[0]
        for step in MIGRATIONS[start:stop]:
            for statement in step:
                connection.execute(statement)
        connection.execute(f"PRAGMA application_id = {APPLICATION_ID}")
        connection.execute(f"PRAGMA user_version = {stop}")
    except BaseException:
        connection.execute("ROLLBACK")
        raise
    connection.execute("COMMIT")


def create(path: Path, key: bytes, schema_version: int = SCHEMA_VERSION) -> None:
    """Makes a new history file: built complete under a temporary name beside `path`, then
    linked into place, so that the path never holds a half-made file; a file that appeared at
    the path meanwhile is kept."""
    temporary = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        connection = sqlite3.connect(temporary, isolation_level=None)
        try:
            migrate(connection, schema_version)
            sealed = vc.encrypt_memory_content(KEY_CHECK, key)
            connection.execute("INSERT INTO meta VALUES ('key_check', ?)", (sealed.nonce + sealed.ciphertext,))
        finally:
            connection.close()
        os.chmod(temporary, 0o600)
        try:
            os.link(temporary, path)
        except FileExistsError:
            pass
    except (OSError, sqlite3.Error) as failure:
        fail(f"cannot make the history database {path}: {failure}")
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)


def open_history(path: Path, key: bytes, *, create_missing: bool, wait: float) -> History:
    """Opens the history file at `path`, migrating an older schema. A missing file is made when
    `create_missing` (a scan), else refused."""
    if not path.exists():
        if not create_missing:
            fail(f"there is no history database at {path}; `vardex memory scan DIR` makes one")
        if not path.parent.is_dir():
            fail(f"cannot make the history database {path}: its folder does not exist")
        create(path, key)
    try:
        connection = sqlite3.connect(path.resolve().as_uri() + "?mode=rw", uri=True, timeout=wait,
                                     isolation_level=None)
    except sqlite3.Error as failure:
        refuse(path, failure, wait)
    history = History(path, connection, key, wait)
    with history.guard():
        application_id = connection.execute("PRAGMA application_id").fetchone()[0]
        version = connection.execute("PRAGMA user_version").fetchone()[0]
    if application_id != APPLICATION_ID:
        connection.close()
        fail(f"{path} is not a vardex history database; it is left as it is")
    if version > SCHEMA_VERSION:
        connection.close()
        fail(f"{path} was written by a newer vardex (schema {version}; this one knows {SCHEMA_VERSION})")
    if version < SCHEMA_VERSION:
        with history.guard():
            migrate(connection)
    history.check_key()
    return history
