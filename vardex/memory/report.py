"""The shape of a memory report, as stored in the history and printed with --json."""

from __future__ import annotations

from typing import TypedDict


class Anomaly(TypedDict):
    type: str
    severity: str
    description: str
    entries: list[str]


class SecretPlace(TypedDict):
    file: str
    kind: str
    line: int
    column: int


class Report(TypedDict):
    """What a comparison found; it holds paths, kinds and places, never a value."""

    folder: str
    selection: str
    previous: int | None  # the snapshot compared with; None for a folder's first snapshot
    files: int
    added: list[str]
    removed: list[str]
    modified: list[str]
    anomalies: list[Anomaly]
    secrets: list[SecretPlace]
    skipped: dict[str, str]  # files that could not be taken -> reason
    passed_over: dict[str, str]  # binary files when every text file is taken
    replaced: list[str]  # files that are not UTF-8, decoded with replacement characters
    safe: bool
