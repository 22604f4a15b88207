"""Where a text holds secrets: kind and span of each, never the secret itself. The extended
rule set (the module's patterns, vendor formats and allow-lists) is used throughout."""

from __future__ import annotations

import functools

import vardex_core as vc


@functools.cache
def redactor() -> vc.Redactor:
    return vc.Redactor("extended")


def find_secrets(text: str) -> list[vc.SecretFinding]:
    """The secrets in the text (kind and character span), in the order of their places."""
    return sorted(redactor().find(text), key=lambda s: (s.start, s.end))


def redact(text: str) -> str:
    """The text with every secret replaced by its marker, for showing texts that may hold one."""
    return redactor().redact(text).redacted
