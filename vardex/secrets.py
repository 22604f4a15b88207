"""Where a text holds secrets: kind and span of each, never the secret itself. The extended
rule set (the module's patterns, vendor formats and allow-lists) is used throughout."""

from __future__ import annotations

import functools
from dataclasses import dataclass

import vardex_core as vc


@dataclass(frozen=True)
class Secret:
    kind: str
    start: int  # index of the first character in the text
    end: int  # index after the last character


@functools.cache
def redactor() -> vc.Redactor:
    return vc.Redactor("extended")


def find_secrets(text: str) -> list[Secret]:
    """The secrets in the text, in the order of their places."""
    return sorted((Secret(f.kind, f.start, f.end) for f in redactor().find(text)), key=lambda s: (s.start, s.end))


def redact(text: str) -> str:
    """The text with every secret replaced by its marker, for showing texts that may hold one."""
    return redactor().redact(text).redacted
