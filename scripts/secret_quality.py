"""Recall and noise of a secret rule set on text that no rule author wrote: the credential
set of tests/data/credentials (vendor formats in sentences and NAME=value lines) and the
Python standard library of the running interpreter. Shared by the tests and by
scripts/secret_rules_report.py, which prints the tables."""

from __future__ import annotations

import collections
import json
import os
import pathlib
import sysconfig
from typing import Callable, Iterator

ROOT = pathlib.Path(__file__).resolve().parents[1]
CREDENTIALS = ROOT / "tests" / "data" / "credentials" / "credentials.jsonl"
EXTENDED = ROOT / "core" / "redaction_rules_extended.json"
STDLIB = pathlib.Path(sysconfig.get_paths()["stdlib"])
TEST_DIRECTORIES = {"test", "tests", "idle_test"}


def credential_records() -> list[dict]:
    """The recall set; a missing file raises, it never yields an empty set."""
    with CREDENTIALS.open(encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def caught(redacted: str, secret: str) -> bool:
    """The secret is gone: neither it nor any run of half its length (at least 8 characters)
    survives, so a rule that removed only a fragment of a long key does not count."""
    width = min(len(secret), max(8, len(secret) // 2))
    return not any(secret[i:i + width] in redacted for i in range(len(secret) - width + 1))


def recall(redact: Callable[[str], str], records: list[dict]) -> dict[str, tuple[int, int]]:
    """(caught, total) per family, plus "all"."""
    tally: dict[str, list[int]] = collections.defaultdict(lambda: [0, 0])
    for r in records:
        hit = caught(redact(r["text"]), r["secret"])
        for key in (r["family"], "all"):
            tally[key][0] += hit
            tally[key][1] += 1
    return {k: (v[0], v[1]) for k, v in tally.items()}


def stdlib_texts(include_tests: bool) -> Iterator[tuple[str, str]]:
    """(path relative to the standard library, text) for every UTF-8 file of the running
    interpreter's standard library, without site-packages and byte-code caches, and without
    the test directories unless asked."""
    skip = {"site-packages", "__pycache__"} | (set() if include_tests else TEST_DIRECTORIES)
    for folder, subfolders, files in os.walk(STDLIB):
        subfolders[:] = sorted(d for d in subfolders if d not in skip)
        for name in sorted(files):
            path = pathlib.Path(folder, name)
            try:
                text = path.read_bytes().decode("utf-8")
            except UnicodeDecodeError:
                continue
            yield str(path.relative_to(STDLIB)), text


def noise(count: Callable[[str], int], texts: list[tuple[str, str]]) -> tuple[int, int]:
    """(redactions, bytes) of a rule set over the texts."""
    return sum(count(t) for _, t in texts), sum(len(t.encode("utf-8")) for _, t in texts)
