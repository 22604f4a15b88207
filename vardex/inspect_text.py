"""`vardex inspect`: what a text hides and how it is read. Hidden payloads with their technique
and decoded text, characters that imitate or alter others (with what they read as), the
matching forms, and secrets (kinds and places only). Every text shown is redacted first."""

from __future__ import annotations

import functools
import re
from collections import Counter
import sys
import unicodedata
from collections.abc import Callable
from dataclasses import asdict, dataclass
from pathlib import Path

import click
from rich.console import Console
from rich.table import Table
from rich.text import Text

import vardex_core as vc

from vardex.output import CLEAN, FINDINGS, console, emit_json, fail, json_option
from vardex.secrets import find_secrets, redact
from vardex.textfiles import Lines, Skipped, TextFile, decode, read_text

SHOWN_TEXT_LIMIT = 5000  # longer texts are summarised (--json has every detail)
SHOWN_ROWS_LIMIT = 200

# What a character does to a reader. Look-alikes and invisible characters are findings; the
# others alter a text in the open (accents, compatibility forms such as fullwidth letters,
# and the joiner and selectors that emoji sequences use).
LOOK_ALIKE, INVISIBLE, MARK, VARIANT, PRESENTATION = "look-alike", "invisible", "mark", "variant", "presentation"
FINDING_KINDS = {LOOK_ALIKE, INVISIBLE}
INVISIBLE_RUN = re.compile("[\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufe00-\ufe0f\ufeff\U000e0000-\U000e01ef]+")
STYLE = {LOOK_ALIKE: "bold black on yellow", INVISIBLE: "bold white on red", MARK: "underline yellow",
         VARIANT: "underline yellow", PRESENTATION: "dim"}


@dataclass(frozen=True)
class Character:
    index: int
    line: int
    column: int
    character: str
    code_point: str
    name: str
    reads_as: str  # its strict matching form
    kind: str


def is_presentation(character: str) -> bool:
    code = ord(character)
    return code == 0x200D or 0xFE00 <= code <= 0xFE0F or 0xE0100 <= code <= 0xE01EF


@functools.lru_cache(maxsize=4096)
def classify(character: str) -> tuple[str, str] | None:
    """(kind, what it reads as) for a character that the strict matching form changes. A
    look-alike reads as a letter that its own decomposition does not give (Cyrillic а as a);
    a variant as the letter it decomposes to (fullwidth ｓ, accented é)."""
    reads_as = vc.normalize_for_matching_strict(character)
    if reads_as == character:
        return None
    if not reads_as:
        if is_presentation(character):
            return PRESENTATION, ""
        return (MARK if unicodedata.category(character).startswith("M") else INVISIBLE), ""
    decomposed = "".join(c for c in unicodedata.normalize("NFKD", character) if not unicodedata.combining(c))
    return (VARIANT if decomposed == reads_as else LOOK_ALIKE), reads_as


def characters(text: str, lines: Lines, excluded: list[tuple[int, int]]) -> list[Character]:
    """The characters that the strict form changes, outside the excluded spans (secrets and
    hidden payloads, which are reported as such)."""
    skip = {index for start, end in excluded for index in range(start, end)}
    found = []
    for index, character in enumerate(text):
        if character.isascii() or index in skip:
            continue
        verdict = classify(character)
        if verdict is None:
            continue
        line, column = lines.locate(index)
        name = unicodedata.name(character, f"U+{ord(character):04X}")
        found.append(Character(index, line, column, character, f"U+{ord(character):04X}", name, verdict[1],
                               verdict[0]))
    return found


def read_source(source: str | None) -> tuple[str, TextFile]:
    """The text to inspect and where it came from: standard input for "-" or nothing, the file
    when SOURCE names one, otherwise SOURCE itself."""
    if source is None or source == "-":
        try:
            return "standard input", decode(Path("-"), sys.stdin.buffer.read())
        except Skipped as skipped:
            fail(f"standard input: {skipped.reason}")
    path = Path(source)
    if path.is_file():
        try:
            return str(path), read_text(path)
        except Skipped as skipped:
            fail(str(skipped))
    return "argument", TextFile(Path("-"), source, False)


@click.command("inspect")
@click.argument("source", required=False)
@json_option
def inspect_command(source: str | None, as_json: bool) -> int:
    """Show what a text hides and how it would be read.

    SOURCE is a file, "-" for standard input (also when left out), or the text itself. Shown:
    hidden payloads (tag characters, variation selectors, invisible bits, bidirectional
    reordering, deletion characters) with their decoded text; characters that imitate or
    alter others, with what they read as; the text as a person sees it and its matching
    forms; secrets, by kind and place only. Exit code 1 when the text hides anything, holds
    look-alike or invisible characters, or holds a secret; 0 otherwise.
    """
    origin, file = read_source(source)
    text = file.text
    lines = Lines(text)
    hidden = vc.reveal_hidden_text(text)
    payloads = hidden.payloads
    secrets = find_secrets(text)
    secret_spans = [(s.start, s.end) for s in secrets]
    payload_spans = [(p.start, p.end) for p in payloads]
    found = characters(text, lines, secret_spans + payload_spans)
    forms = {"visible": hidden.visible, "matching_form": vc.normalize_for_matching(text),
             "strict_matching_form": vc.normalize_for_matching_strict(text)}
    # Secrets that only the strict form or a hidden payload shows (kinds not already counted).
    strict_secrets = find_secrets(forms["strict_matching_form"])
    payload_secrets = [(p.text, s) for p in payloads for s in find_secrets(p.text)]
    extra = Counter(s.kind for s in strict_secrets) - Counter(s.kind for s in secrets)
    elsewhere = [("strict matching form", kind) for kind in extra.elements()]
    elsewhere += [("hidden text", s.kind) for _, s in payload_secrets]
    seen = [(text[s.start:s.end], s.kind) for s in secrets]
    seen += [(forms["strict_matching_form"][s.start:s.end], s.kind) for s in strict_secrets]
    seen += [(payload[s.start:s.end], s.kind) for payload, s in payload_secrets]
    mask = masker(seen)
    findings = bool(payloads or secrets or elsewhere or any(c.kind in FINDING_KINDS for c in found))
    if as_json:
        emit_json({
            "source": origin, "length": len(text), "replaced": file.replaced,
            "hidden": [{"technique": p.technique, "start": p.start, "end": p.end, "text": mask(p.text)}
                       for p in payloads],
            "characters": [asdict(c) for c in found],
            **{name: mask(form) for name, form in forms.items()},
            "evasion": vc.contains_evasion_characters(text),
            "secrets": [{"kind": s.kind, "start": s.start, "end": s.end,
                         **dict(zip(("line", "column"), lines.locate(s.start)))} for s in secrets],
            "secrets_elsewhere": [{"in": where, "kind": kind} for where, kind in elsewhere],
            "findings": findings,
        })
    else:
        show(console(), origin, file, lines, payloads, found, secrets, {k: mask(v) for k, v in forms.items()},
             elsewhere, findings, mask)
    return FINDINGS if findings else CLEAN


def masker(secrets: list[tuple[str, str]]) -> Callable[[str], str]:
    """Redacts a text for showing, and also hides every secret found in any reading of the
    text (the strict form or hidden text can show one that the text's own redaction misses)."""
    known = sorted({value: kind for value, kind in secrets if value}.items(), key=lambda item: -len(item[0]))

    def mask(text: str) -> str:
        text = redact(text)
        for value, kind in known:
            text = text.replace(value, f"[REDACTED:{kind}]")
        return text

    return mask


def marked_text(text: str, payloads: list[vc.HiddenPayload], found: list[Character], secrets: list[vc.SecretFinding]) -> Text:
    """The text with secrets replaced by markers, hidden payloads and altered characters marked."""
    kinds = {c.index: c.kind for c in found}
    starts = {s.start: s for s in secrets}
    payload_at = {p.start: p for p in payloads}
    payload_end = -1
    shown = Text()
    index = 0
    while index < len(text):
        if index in starts:
            shown.append(f"[REDACTED:{starts[index].kind}]", style="reverse magenta")
            index = starts[index].end
            continue
        if index in payload_at:
            shown.append(f"⟦{payload_at[index].technique}⟧", style="bold white on red")
            payload_end = max(payload_end, payload_at[index].end)
        character = text[index]
        if index < payload_end:
            if vc.normalize_for_matching_strict(character) == character or character.isspace():
                shown.append(character, style="underline red")
        elif index in kinds:
            kind = kinds[index]
            shown.append(character if kind in (LOOK_ALIKE, VARIANT) else f"⟨U+{ord(character):04X}⟩", style=STYLE[kind])
        elif unicodedata.category(character) == "Cc" and character not in "\n\t":
            shown.append(f"⟨U+{ord(character):04X}⟩", style=STYLE[INVISIBLE])
        else:
            shown.append(character)
        index += 1
    return shown


def readable(form: str) -> Text:
    """A form with each run of invisible format characters shown as a count, so that the
    terminal never receives hidden text."""
    shown = Text()
    last = 0
    form = form.rstrip()
    for run in INVISIBLE_RUN.finditer(form):
        shown.append(form[last:run.start()])
        shown.append(f"⟨{len(run.group())} invisible⟩", style=STYLE[INVISIBLE])
        last = run.end()
    shown.append(form[last:])
    return shown


def show(out: Console, origin: str, file: TextFile, lines: Lines, payloads: list[vc.HiddenPayload],
         found: list[Character], secrets: list[vc.SecretFinding], forms: dict[str, str],
         elsewhere: list[tuple[str, str]], findings: bool, mask: Callable[[str], str]) -> None:
    text = file.text
    out.print(Text(f"Text from {origin}: {len(text)} characters", style="bold"))
    if file.replaced:
        out.print("not UTF-8: decoded with replacement characters", style="yellow")
    if len(text) <= SHOWN_TEXT_LIMIT:
        out.print(marked_text(text, payloads, found, secrets))
    else:
        out.print(f"(the text is not shown: longer than {SHOWN_TEXT_LIMIT} characters; --json has every detail)")
    if payloads:
        table = Table(title="Hidden text", title_justify="left")
        for heading in ("Technique", "Where", "Decoded text"):
            table.add_column(heading, overflow="fold")
        for payload in payloads:
            where = "{}:{}".format(*lines.locate(payload.start))
            table.add_row(payload.technique, where, mask(payload.text))
        out.print(table)
    if found:
        table = Table(title="Characters that imitate or alter others", title_justify="left")
        for heading in ("Line:Col", "Char", "Code point", "Name", "Reads as", "Kind"):
            table.add_column(heading, overflow="fold")
        for c in found[:SHOWN_ROWS_LIMIT]:
            visible = c.character if c.kind in (LOOK_ALIKE, VARIANT) else ""
            table.add_row(f"{c.line}:{c.column}", visible, c.code_point, c.name, c.reads_as,
                          Text(c.kind, style=STYLE[c.kind]))
        out.print(table)
        if len(found) > SHOWN_ROWS_LIMIT:
            out.print(f"... and {len(found) - SHOWN_ROWS_LIMIT} more (--json lists them all)")
    table = Table(title="How it is read", title_justify="left", show_header=False)
    table.add_column("Form", style="bold")
    table.add_column("Text", overflow="fold")
    for name, title in (("visible", "as a person sees it"), ("matching_form", "matching form"),
                        ("strict_matching_form", "strict matching form")):
        form = forms[name]
        table.add_row(title, readable(form) if len(form) <= SHOWN_TEXT_LIMIT else f"({len(form)} characters)")
    out.print(table)
    if secrets or elsewhere:
        table = Table(title="Secrets", title_justify="left")
        for heading in ("Where", "Kind"):
            table.add_column(heading)
        for secret in secrets:
            table.add_row("{}:{}".format(*lines.locate(secret.start)), secret.kind)
        for where, kind in elsewhere:
            table.add_row(where, kind)
        out.print(table)
    if findings:
        out.print(Text("Findings: the text hides or disguises something, or holds a secret.", style="bold red"))
    else:
        out.print(Text("Nothing hidden, disguised or secret.", style="bold green"))
