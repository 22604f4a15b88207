"""Taking a snapshot of a memory folder and comparing it with an earlier one."""

from __future__ import annotations

import os
import stat
import time
from collections.abc import Mapping
from dataclasses import dataclass, field
from pathlib import Path

import vardex_core as vc

from vardex.memory.report import Anomaly, Report, SecretPlace
from vardex.memory.store import History, Snapshot
from vardex.secrets import find_secrets
from vardex.textfiles import Lines, Skipped, read_text

# Which files of the folder a snapshot takes.
PATTERNS = "patterns"  # the module's memory path patterns (DEFAULT_MEMORY_PATH_PATTERNS)
ALL = "all"  # every text file


@dataclass
class Collected:
    values: dict[str, str] = field(default_factory=dict)  # path under the folder -> text
    skipped: dict[str, str] = field(default_factory=dict)  # files that could not be taken -> reason
    passed_over: dict[str, str] = field(default_factory=dict)  # binary files when taking every text file
    replaced: list[str] = field(default_factory=list)  # files that are not UTF-8, decoded with replacement


def is_memory_path(path: str) -> bool:
    """Whether the path matches the memory path patterns (the read classifier checks exactly
    DEFAULT_MEMORY_PATH_PATTERNS for a general file-reading tool)."""
    return vc.classify_memory_read({"toolName": "read", "params": {"path": path}}, {})


def collect(folder: Path, selection: str, ignore: frozenset[Path] = frozenset()) -> Collected:
    """Reads the selected files under `folder` (symbolic links are not followed)."""
    found = Collected()

    def unreadable(failure: OSError) -> None:
        where = Path(failure.filename or folder)
        found.skipped[where.relative_to(folder).as_posix() + "/"] = (failure.strerror or str(failure)).lower()

    for root, directories, files in os.walk(folder, onerror=unreadable):
        directories.sort()
        for name in sorted(files):
            path = Path(root, name)
            relative = path.relative_to(folder).as_posix()
            if path in ignore or (selection == PATTERNS and not is_memory_path(str(path))):
                continue
            try:
                mode = os.lstat(path).st_mode
                if stat.S_ISLNK(mode):
                    raise Skipped(path, "symbolic link (not followed)")
                if not stat.S_ISREG(mode):
                    raise Skipped(path, "not a regular file")
                text = read_text(path)
            except Skipped as skipped:
                if selection == ALL and skipped.reason.startswith("binary"):
                    found.passed_over[relative] = skipped.reason
                else:
                    found.skipped[relative] = skipped.reason
                continue
            except OSError as failure:
                found.skipped[relative] = (failure.strerror or str(failure)).lower()
                continue
            found.values[relative] = text.text
            if text.replaced:
                found.replaced.append(relative)
    return found


def snapshot_form(values: Mapping[str, str]) -> dict[str, object]:
    return {"entries": [{"key": k, "value": v} for k, v in values.items()], "takenAt": 0}


def anomaly_form(anomaly: vc.MemoryAnomaly) -> Anomaly:
    return {"type": anomaly.type, "severity": anomaly.severity, "description": anomaly.description,
            "entries": anomaly.entries}


def check_changes(before: Mapping[str, str], after: Mapping[str, str]) -> list[Anomaly]:
    """The strict diff's anomalies between two sets of files (path -> text)."""
    result = vc.diff_memory_snapshots_strict(snapshot_form(before), snapshot_form(after))
    return [anomaly_form(a) for a in result.anomalies]


def check_each(values: Mapping[str, str]) -> list[Anomaly]:
    """The anomalies of each file read as if it alone had been added: a first snapshot has no
    session of changes, so the rules on bulk changes do not apply to it."""
    return [a for path, text in values.items() for a in check_changes({}, {path: text})]


def secret_places(values: Mapping[str, str]) -> list[SecretPlace]:
    """Kind, line and column of each secret in the files; never the secret."""
    places: list[SecretPlace] = []
    for path, text in values.items():
        secrets = find_secrets(text)
        lines = Lines(text) if secrets else None
        for secret in secrets:
            assert lines is not None
            line, column = lines.locate(secret.start)
            places.append({"file": path, "kind": secret.kind, "line": line, "column": column})
    return places


def scan(history: History, folder: Path, selection: str, collected: Collected) -> int:
    """Compares the files with the folder's latest snapshot and stores the new one, all in one
    transaction; returns the new snapshot's id. A file that could not be read keeps the
    content it had in the earlier snapshot."""
    digests = {path: history.digest(text) for path, text in collected.values.items()}
    with history.transaction():
        previous = history.latest(str(folder), selection)
        earlier = history.entries(previous.id) if previous else {}
        for path in collected.skipped:
            if path in earlier:
                digests[path] = earlier[path]
        added = sorted(p for p in collected.values if p not in earlier)
        removed = sorted(p for p in earlier if p not in digests)
        modified = sorted(p for p in collected.values if p in earlier and earlier[p] != digests[p])
        changed = {p: collected.values[p] for p in added + modified}
        if previous is None:
            anomalies = check_each(changed)
        else:
            stored = history.values(earlier[p] for p in removed + modified)
            before = {p: stored[earlier[p]] for p in removed + modified}
            anomalies = check_changes(before, changed)
        secrets = secret_places(changed)
        safe = not anomalies and not secrets
        report: Report = {
            "folder": str(folder), "selection": selection, "previous": previous.id if previous else None,
            "files": len(digests), "added": added, "removed": removed, "modified": modified,
            "anomalies": anomalies, "secrets": secrets, "skipped": collected.skipped,
            "passed_over": collected.passed_over, "replaced": collected.replaced, "safe": safe,
        }
        new_values = {digests[p]: collected.values[p] for p in changed}
        return history.add_snapshot(str(folder), selection, int(time.time() * 1000), digests, new_values,
                                    previous.id if previous else None, safe, report, collected.skipped)


def replay(history: History, earlier: Snapshot, later: Snapshot) -> Report:
    """The comparison of two stored snapshots, made afresh."""
    before, after = history.entries(earlier.id), history.entries(later.id)
    added = sorted(p for p in after if p not in before)
    removed = sorted(p for p in before if p not in after)
    modified = sorted(p for p in after if p in before and before[p] != after[p])
    stored = history.values([before[p] for p in removed + modified] + [after[p] for p in added + modified])
    old = {p: stored[before[p]] for p in removed + modified}
    new = {p: stored[after[p]] for p in added + modified}
    anomalies = check_changes(old, new)
    secrets = secret_places(new)
    return {"folder": later.folder, "selection": later.selection, "previous": earlier.id, "files": len(after),
            "added": added, "removed": removed, "modified": modified, "anomalies": anomalies, "secrets": secrets,
            "skipped": history.skipped(later.id), "passed_over": {}, "replaced": [],
            "safe": not anomalies and not secrets}
