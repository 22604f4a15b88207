"""Where the command's words go: reports on standard output (tables and colour for a person at a
terminal, plain text when piped, JSON with --json), notes and errors on standard error, each one
line beginning with "vardex:"."""

from __future__ import annotations

import json
import sys
from typing import NoReturn

import click
from rich.console import Console

# Exit codes that scripts and CI systems read.
CLEAN = 0  # nothing found, nothing unsafe
FINDINGS = 1  # something was found or the change is unsafe
BAD_INPUT = 2  # bad usage or input: a file, a database or an argument that cannot be used
INTERRUPTED = 130  # stopped by a signal; nothing was left half-written


class CommandError(click.ClickException):
    """A refusal explained in one line; the command exits with BAD_INPUT."""

    exit_code = BAD_INPUT

    def show(self, file: object = None) -> None:
        error(self.message)


def error(message: str) -> None:
    click.echo(f"vardex: error: {message}", err=True)


def note(message: str) -> None:
    click.echo(f"vardex: {message}", err=True)


def fail(message: str) -> NoReturn:
    raise CommandError(message)


def console() -> Console:
    """The console for reports on standard output. Rich turns colour and styles off when the
    output is not a terminal (and when NO_COLOR is set), so piped reports are plain text."""
    return Console(highlight=False, soft_wrap=False)


def stderr_console() -> Console:
    return Console(stderr=True, highlight=False)


def emit_json(value: object, compact: bool = False) -> None:
    """One JSON document on standard output (the --json form of every report); a compact one
    takes exactly one line."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":")) if compact else \
        json.dumps(value, ensure_ascii=False, indent=2)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def json_option(function: click.decorators.FC) -> click.decorators.FC:
    return click.option("--json", "as_json", is_flag=True, help="Print the report as JSON (for scripts).")(function)
