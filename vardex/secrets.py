"""Where a text holds secrets: kind and span of each, never the secret itself."""

from __future__ import annotations

from dataclasses import dataclass

import vardex_core as vc


@dataclass(frozen=True)
class Secret:
    kind: str
    start: int  # index of the first character in the text
    end: int  # index after the last character


def utf16_units(character: str) -> int:
    return 2 if ord(character) > 0xFFFF else 1


def find_secrets(text: str) -> list[Secret]:
    """The secrets that redaction replaces in the text, in order. Each replacement in the
    redacted text stands where its secret stood; the text between them is unchanged, and each
    secret's length is given in UTF-16 code units."""
    result = vc.redact_secrets(text)
    redacted = result.redacted
    found: list[Secret] = []
    at_text = at_redacted = 0
    for match in result.found:
        marker = f"[REDACTED:{match.kind}]"
        position = redacted.find(marker, at_redacted)
        start = end = at_text + (position - at_redacted)
        units = 0
        while units < match.length:
            units += utf16_units(text[end])
            end += 1
        found.append(Secret(match.kind, start, end))
        at_text, at_redacted = end, position + len(marker)
    return found


def redact(text: str) -> str:
    """The text with every secret replaced by its marker, for showing texts that may hold one."""
    return vc.redact_secrets(text).redacted
