"""`vardex redact`: secrets replaced by markers, in a stream (standard input to standard output,
in constant memory) or in files (to standard output, or in place, replaced atomically). The
findings (kind, line and column, never the secret) go to standard error. Many files are shared
among worker processes."""

from __future__ import annotations

import codecs
import concurrent.futures
import itertools
import json
import multiprocessing
import os
import select
import signal
import sys
import time
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path

import click
from rich.progress import Progress

import vardex_core as vc

from vardex.output import BAD_INPUT, CLEAN, FINDINGS, fail, note, stderr_console
from vardex.textfiles import Lines, Skipped, read_text, replace_atomically

RULE_SETS = ("spec", "extended")
CHUNK = 1 << 20  # bytes read from standard input at a time, at most
NOT_REWRITTEN = "not UTF-8; left unchanged (rewriting it would lose its bytes)"

# What is done with each file: its redacted text to standard output, the file replaced, or nothing.
TO_STDOUT, IN_PLACE, CHECK = "stdout", "in-place", "check"


def rules_text(rules: str) -> str:
    """The rules argument for Redactor: a built-in set's name, or the document at PATH."""
    if rules in RULE_SETS:
        return rules
    path = Path(rules)
    try:
        return path.read_text(encoding="utf-8")
    except UnicodeDecodeError:
        fail(f"the rules {path} are not UTF-8 text")
    except OSError as failure:
        fail(f"cannot read the rules {path}: {(failure.strerror or str(failure)).lower()}")


def make_redactor(rules: str, decode: bool) -> vc.Redactor:
    try:
        return vc.Redactor(rules, decode=decode)
    except ValueError as failure:
        fail(f"the rules cannot be used: {failure}")


@dataclass(frozen=True)
class Finding:
    file: str
    line: int
    column: int
    kind: str
    rule: str | None  # the rule that matched; a stream reports kinds only


def report(finding: Finding, as_json: bool) -> str:
    """The line that reports a finding on standard error."""
    if as_json:
        return json.dumps({"file": finding.file, "line": finding.line, "column": finding.column,
                           "kind": finding.kind, "rule": finding.rule}, separators=(",", ":"))
    rule = f" ({finding.rule})" if finding.rule and finding.rule != finding.kind else ""
    return f"{finding.file}:{finding.line}:{finding.column}: {finding.kind}{rule}"


class StreamPositions:
    """Line and column in the input of each secret a RedactStream replaced. Its output is its
    input with each secret replaced by a marker, so the two are walked side by side: the text
    between markers is the same, a marker that the input also holds is text, and any other
    marker stands for a secret of its kind whose length (in UTF-16 code units, from the
    stream's findings) says how much input it covers. The findings come grouped by rule, so
    each kind keeps a queue of lengths, and of two candidates the one after which input and
    output agree again is taken. Input is kept only until the output has passed it."""

    def __init__(self, stream: vc.RedactStream) -> None:
        self.stream = stream
        self.pending = ""  # input that the output has not reached yet
        self.line = 1
        self.column = 1
        self.taken = 0  # findings of the stream already queued
        self.lengths: dict[str, list[int]] = {}  # kind -> lengths of secrets not yet placed

    def restart(self, stream: vc.RedactStream) -> None:
        """Goes on with a new stream, once every secret of the old one is placed."""
        assert not self.pending and not any(self.lengths.values())
        self.stream = stream
        self.taken = 0

    def advance(self, text: str) -> None:
        newlines = text.count("\n")
        if newlines:
            self.line += newlines
            self.column = len(text) - text.rfind("\n")
        else:
            self.column += len(text)

    def refill(self) -> None:
        """Queues the findings that are new since the last call. The stream gives all its
        findings at each read, so this is done at most once per fed chunk."""
        found = self.stream.found
        for match in found[self.taken:]:
            self.lengths.setdefault(match.kind, []).append(match.length)
        self.taken = len(found)

    def covered(self, start: int, units: int) -> int:
        """The end of `units` UTF-16 code units of pending input from `start`."""
        end = start
        while units > 0 and end < len(self.pending):
            units -= 2 if ord(self.pending[end]) > 0xFFFF else 1
            end += 1
        return end

    def place(self, kind: str, at_in: int, out: str, after: int) -> int:
        """The end in the pending input of the secret behind a marker of `kind`."""
        lengths = self.lengths.get(kind, [])
        following = out[after:after + 64].split("[REDACTED:")[0]
        for index, units in enumerate(lengths):
            end = self.covered(at_in, units)
            overlap = min(len(following), len(self.pending) - end)
            if index == len(lengths) - 1 or self.pending[end:end + overlap] == following[:overlap]:
                del lengths[index]
                return end
        raise AssertionError(f"a marker of {kind} without a finding")

    def feed(self, chunk: str, out: str) -> Iterator[tuple[str, int, int]]:
        """(kind, line, column) of each secret in `out`, the stream's output for `chunk`."""
        self.pending += chunk
        at_out = at_in = 0
        refilled = False
        while (marker_at := out.find("[REDACTED:", at_out)) != -1:
            self.advance(out[at_out:marker_at])
            at_in += marker_at - at_out
            close = out.find("]", marker_at)
            marker = out[marker_at:close + 1] if close != -1 else out[marker_at:]
            if self.pending.startswith(marker, at_in):
                self.advance(marker)
                at_in += len(marker)
                at_out = marker_at + len(marker)
                continue
            kind = marker[len("[REDACTED:"):-1]
            if not refilled:
                self.refill()
                refilled = True
            yield kind, self.line, self.column
            end = self.place(kind, at_in, out, marker_at + len(marker))
            self.advance(self.pending[at_in:end])
            at_in, at_out = end, marker_at + len(marker)
        self.advance(out[at_out:])
        at_in += len(out) - at_out
        self.pending = self.pending[at_in:]


def arriving(descriptor: int) -> Iterator[bytes]:
    """Standard input as it arrives: whatever is there now, gathered up to CHUNK bytes while
    more is ready, so that a slow source (a terminal, a followed log) is passed on at once and
    a fast one in large pieces."""
    while data := os.read(descriptor, CHUNK):
        parts, size = [data], len(data)
        while size < CHUNK and select.select([descriptor], [], [], 0)[0]:
            more = os.read(descriptor, CHUNK - size)
            if not more:
                break
            parts.append(more)
            size += len(more)
        yield b"".join(parts)


def redact_stream(redactor: vc.Redactor, check: bool, as_json: bool, line_buffered: bool) -> int:
    """Standard input to standard output in chunks, as input arrives. The stream holds back
    what a secret may still extend into (a few kilobytes of ordinary text); line by line,
    each arrival that ends a line is redacted to its end at once, so that a person at a
    terminal or someone following a log sees each line as it comes. Everything that arrives
    together is still redacted as one text (a pasted key block is caught whole)."""
    stream = redactor.stream()
    positions = StreamPositions(stream)
    replaced = False

    def note_replacement(failure: UnicodeError) -> tuple[str, int]:
        nonlocal replaced
        replaced = True
        assert isinstance(failure, UnicodeDecodeError)
        return "\ufffd", failure.end

    codecs.register_error("vardex-replace", note_replacement)
    decoder = codecs.getincrementaldecoder("utf-8")("vardex-replace")
    sink = sys.stdout.buffer
    findings = 0
    for data in itertools.chain(arriving(sys.stdin.fileno()), [b""]):
        chunk = decoder.decode(data, final=not data)
        out = stream.feed(chunk)
        restart = line_buffered and chunk.endswith("\n")
        if not data or restart:
            out += stream.finish()
        for kind, line, column in positions.feed(chunk, out):
            findings += 1
            click.echo(report(Finding("<stdin>", line, column, kind, None), as_json), err=True)
        if restart:
            stream = redactor.stream()
            positions.restart(stream)
        if not check and out:
            sink.write(out.encode("utf-8"))
            sink.flush()
    if replaced:
        note("standard input: not UTF-8; decoded with replacement characters")
    return FINDINGS if check and findings else CLEAN


@dataclass
class FileResult:
    path: str
    findings: list[tuple[vc.SecretFinding, int, int]] = field(default_factory=list)  # with line and column
    output: vc.RedactResult | None = None  # the redacted text, for standard output
    text: str | None = None  # the unchanged text of a file without secrets, for standard output
    replaced: bool = False  # not UTF-8: decoded with replacement characters
    skipped: str | None = None


# The redactor of the command; worker processes are forked and inherit it, compiled rules and all.
REDACTOR: vc.Redactor | None = None


def start_worker() -> None:
    """A worker leaves interrupts to the main process, which lets the files in hand be
    finished, cancels the rest and stops the pool."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)


def redact_file(path: str, mode: str) -> FileResult:
    assert REDACTOR is not None
    try:
        file = read_text(Path(path))
    except Skipped as skipped:
        return FileResult(path, skipped=skipped.reason)
    found = sorted(REDACTOR.find(file.text), key=lambda f: (f.start, f.end))
    lines = Lines(file.text) if found else None
    result = FileResult(path, [(f, *lines.locate(f.start)) for f in found] if lines else [], replaced=file.replaced)
    if mode == TO_STDOUT:
        if found:
            result.output = REDACTOR.redact(file.text)
        else:
            result.text = file.text
    elif mode == IN_PLACE and found:
        if file.replaced:
            result.skipped = NOT_REWRITTEN
        else:
            try:
                replace_atomically(Path(path), REDACTOR.redact(file.text).redacted.encode("utf-8"))
            except Skipped as skipped:
                result.skipped = skipped.reason
            except OSError as failure:
                result.skipped = f"cannot be replaced: {(failure.strerror or str(failure)).lower()}"
    return result


def results(paths: list[str], mode: str, redactor: vc.Redactor, jobs: int) -> Iterator[FileResult]:
    """Each file's result, in the order given; over a pool of `jobs` processes when there is
    more than one file."""
    global REDACTOR
    REDACTOR = redactor
    if jobs <= 1 or len(paths) <= 1:
        yield from (redact_file(path, mode) for path in paths)
        return
    pool = concurrent.futures.ProcessPoolExecutor(jobs, mp_context=multiprocessing.get_context("fork"),
                                                  initializer=start_worker)
    try:
        yield from pool.map(redact_file, paths, [mode] * len(paths), chunksize=max(1, min(64, len(paths) // (jobs * 8))))
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def redact_files(paths: list[str], mode: str, redactor: vc.Redactor, jobs: int, as_json: bool) -> int:
    findings = skipped = 0
    # A progress bar on a terminal only; the lines of standard error go above it. It is redrawn
    # here rather than by a thread of its own, so that the workers are forked from a process
    # with no other thread.
    progress = Progress(console=stderr_console(), auto_refresh=False,
                        disable=not sys.stderr.isatty() or len(paths) < 2)
    drawn = time.monotonic()

    def say(line: str) -> None:
        if progress.disable:
            click.echo(line, err=True)
        else:
            progress.console.print(line, highlight=False, markup=False, soft_wrap=True)

    with progress:
        task = progress.add_task("redacting", total=len(paths))
        for result in results(paths, mode, redactor, jobs):
            progress.advance(task)
            if not progress.disable and time.monotonic() - drawn > 0.1:
                progress.refresh()
                drawn = time.monotonic()
            for finding, line, column in result.findings:
                findings += 1
                say(report(Finding(result.path, line, column, finding.kind, finding.rule), as_json))
            if result.skipped:
                skipped += 1
                say(f"vardex: skipped {result.path}: {result.skipped}")
                continue
            if result.replaced:
                say(f"vardex: {result.path}: not UTF-8; decoded with replacement characters")
            text = result.output.redacted if result.output is not None else result.text
            if text is not None:
                sys.stdout.buffer.write(text.encode("utf-8"))
                sys.stdout.flush()
    if findings and mode == CHECK:
        return FINDINGS
    return BAD_INPUT if skipped else CLEAN


@click.command("redact")
@click.argument("files", nargs=-1, type=click.Path(dir_okay=False, path_type=str))
@click.option("--rules", default="extended", show_default=True, metavar="spec|extended|PATH",
              help="The rule set: the module's 21 patterns (spec), those with vendor formats and allow-lists "
                   "(extended), or a rules document.")
@click.option("--decode", is_flag=True, help="Also replace encoded runs (base64, hex, percent-encoding, escapes) "
                                             "that hide a secret.")
@click.option("--in-place", "-i", is_flag=True, help="Rewrite each FILE with its secrets redacted (atomically, "
                                                     "keeping its permissions).")
@click.option("--check", is_flag=True, help="Change nothing; report what would be redacted and exit 1 if anything "
                                            "would (for pre-commit hooks and CI).")
@click.option("--jobs", "-j", type=click.IntRange(min=1), default=os.cpu_count() or 1, show_default="all cores",
              help="Worker processes for many files.")
@click.option("--line-buffered", is_flag=True,
              help="Standard input: give out each line as soon as it ends (as always from a terminal), for "
                   "following a log.")
@click.option("--json", "as_json", is_flag=True, help="Report findings as JSON lines on standard error.")
def redact_command(files: tuple[str, ...], rules: str, decode: bool, in_place: bool, check: bool, jobs: int,
                   line_buffered: bool, as_json: bool) -> int:
    """Redact secrets from standard input or from FILES.

    With no FILE, standard input is redacted to standard output as it arrives, in constant
    memory; from a terminal or with --line-buffered, each line as soon as it ends. With
    FILEs, their redacted texts go to standard output, or each file is rewritten with
    --in-place. Each secret is replaced by [REDACTED:kind]; each finding is reported on
    standard error as FILE:LINE:COLUMN: kind, never the secret. Exit code 1 with --check when
    anything would be redacted; 2 when a file cannot be read or rewritten (binary, missing,
    or, with --in-place, not UTF-8); 0 otherwise.
    """
    if in_place and check:
        raise click.UsageError("--in-place and --check exclude each other")
    if in_place and not files:
        raise click.UsageError("--in-place needs FILEs")
    redactor = make_redactor(rules_text(rules), decode)
    if not files:
        return redact_stream(redactor, check, as_json, line_buffered or sys.stdin.isatty())
    mode = IN_PLACE if in_place else CHECK if check else TO_STDOUT
    return redact_files(list(files), mode, redactor, jobs, as_json)

