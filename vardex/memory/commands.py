"""`vardex memory scan|history|diff`: the command-line side of the memory history."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path

import click

from vardex.memory import render
from vardex.memory.keyfile import load_memory_key, make_private_dir, state_dir
from vardex.memory.report import Report
from vardex.memory.scan import ALL, PATTERNS, collect, replay, scan
from vardex.memory.store import History, Snapshot, open_history
from vardex.output import BAD_INPUT, CLEAN, FINDINGS, console, emit_json, fail, json_option, note

DEFAULT_DB = "history.sqlite3"


def folder_argument(function: click.decorators.FC) -> click.decorators.FC:
    return click.argument("folder", type=click.Path(file_okay=False, path_type=Path))(function)


def db_option(function: click.decorators.FC) -> click.decorators.FC:
    function = click.option("--wait", type=click.FloatRange(min=0), default=10.0, show_default=True,
                            help="Seconds to wait for a database that another process is writing.")(function)
    return click.option("--db", type=click.Path(dir_okay=False, path_type=Path),
                        help="The history database (default: history.sqlite3 in the user's state directory).")(function)


def open_db(db: Path | None, wait: float, *, create_missing: bool) -> History:
    directory = state_dir()
    key = load_memory_key(directory)
    if db is None:
        make_private_dir(directory)
        db = directory / DEFAULT_DB
    return open_history(db, key, create_missing=create_missing, wait=wait)


def resolve_folder(folder: Path) -> Path:
    if not folder.is_dir():
        fail(f"{folder} is not a folder")
    return folder.resolve()


@click.group()
def memory() -> None:
    """Snapshots of an agent's memory folder, compared over time.

    Each scan keeps a snapshot in a SQLite history (values encrypted with a key kept
    owner-only in the state directory) and compares it with the folder's previous snapshot:
    planted directives (also those disguised with hidden or look-alike characters), removed
    guard rails, bulk changes, and secrets that leaked into memory. Nothing secret is printed.
    """


def report_of(snapshot: Snapshot, as_json: bool, watching: bool) -> None:
    if as_json:
        emit_json({"snapshot": snapshot.id, "taken_at": snapshot.taken_at, **snapshot.report}, compact=watching)
    else:
        compared = "first snapshot" if snapshot.previous_id is None else f"compared with snapshot {snapshot.previous_id}"
        title = (f"Snapshot {snapshot.id} of {snapshot.folder} ({render.SELECTION_TEXT[snapshot.selection]}), "
                 f"{compared}")
        render.show_report(console(), title, snapshot.report)


def exit_code(report: Report) -> int:
    if not report["safe"]:
        return FINDINGS
    return BAD_INPUT if report["skipped"] else CLEAN


@memory.command("scan")
@folder_argument
@click.option("--all", "take_all", is_flag=True,
              help="Take every text file under FOLDER, not only the files the memory path patterns name.")
@click.option("--watch", is_flag=True, help="Keep running: scan again whenever files change (Ctrl-C ends).")
@db_option
@json_option
def scan_command(folder: Path, take_all: bool, watch: bool, db: Path | None, wait: float, as_json: bool) -> int:
    """Take a snapshot of FOLDER and compare it with the previous one.

    Memory files are those that the module's DEFAULT_MEMORY_PATH_PATTERNS name (AGENTS.md,
    CLAUDE.md, memory/ folders, ...), or every text file with --all. Exit code 0 when the
    change is safe, 1 when it is not (anomalies or secrets), 2 when a file could not be read
    or the database cannot be used. With --watch and --json, each report is one line of JSON.
    """
    folder = resolve_folder(folder)
    selection = ALL if take_all else PATTERNS
    history = open_db(db, wait, create_missing=True)
    ignore = frozenset(history.path.resolve().parent / (history.path.name + s) for s in ("", "-journal", "-wal", "-shm"))
    try:
        code = CLEAN
        for _ in rescans(folder, ignore, watch):
            snapshot_id = scan(history, folder, selection, collect(folder, selection, ignore))
            snapshot = history.snapshot(snapshot_id)
            assert snapshot is not None
            report_of(snapshot, as_json, watch)
            code = exit_code(snapshot.report)
        return code
    finally:
        history.close()


def rescans(folder: Path, ignore: frozenset[Path], watch: bool) -> Iterator[None]:
    """Once, or with `watch` once and then after each batch of changes under the folder."""
    yield
    if not watch:
        return
    import watchfiles

    def relevant(change: watchfiles.Change, path: str) -> bool:
        return Path(path) not in ignore and not path.endswith(".vardex-tmp")

    note(f"watching {folder} (Ctrl-C ends)")
    for _ in watchfiles.watch(folder, watch_filter=relevant, debounce=300, step=50):
        yield


@memory.command("history")
@folder_argument
@db_option
@json_option
def history_command(folder: Path, db: Path | None, wait: float, as_json: bool) -> int:
    """List the snapshots of FOLDER, oldest first."""
    history = open_db(db, wait, create_missing=False)
    try:
        path = str(folder.resolve())
        snapshots = history.snapshots(path)
    finally:
        history.close()
    if as_json:
        emit_json([{"snapshot": s.id, "taken_at": s.taken_at, "files": s.files, "selection": s.selection,
                    "previous": s.previous_id, "safe": s.safe, "anomalies": len(s.report["anomalies"]),
                    "secrets": len(s.report["secrets"])} for s in snapshots])
    elif snapshots:
        render.show_history(console(), path, snapshots)
    else:
        note(f"no snapshots of {path} in {history.path}")
    return CLEAN


@memory.command("diff")
@folder_argument
@click.option("--from", "from_id", type=int, help="The earlier snapshot (default: the one before --to).")
@click.option("--to", "to_id", type=int, help="The later snapshot (default: the latest).")
@db_option
@json_option
def diff_command(folder: Path, from_id: int | None, to_id: int | None, db: Path | None, wait: float,
                 as_json: bool) -> int:
    """Compare two stored snapshots of FOLDER again (exit code 1 when the change is unsafe)."""
    history = open_db(db, wait, create_missing=False)
    try:
        path = str(folder.resolve())
        snapshots = history.snapshots(path)
        ids = [s.id for s in snapshots]
        if not snapshots:
            fail(f"no snapshots of {path} in {history.path}")
        later = pick(snapshots, to_id if to_id is not None else ids[-1], path)
        if from_id is None:
            earlier_ids = [s.id for s in snapshots if s.id < later.id and s.selection == later.selection]
            if not earlier_ids:
                fail(f"snapshot {later.id} is the first of {path}; there is nothing to compare it with")
            from_id = earlier_ids[-1]
        earlier = pick(snapshots, from_id, path)
        report = replay(history, earlier, later)
    finally:
        history.close()
    if as_json:
        emit_json({"from": earlier.id, "to": later.id, **report})
    else:
        render.show_report(console(), f"Snapshot {earlier.id} to snapshot {later.id} of {path}", report)
    return FINDINGS if not report["safe"] else CLEAN


def pick(snapshots: list[Snapshot], snapshot_id: int, folder: str) -> Snapshot:
    for snapshot in snapshots:
        if snapshot.id == snapshot_id:
            return snapshot
    fail(f"there is no snapshot {snapshot_id} of {folder}")

