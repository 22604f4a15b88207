"""The `vardex` command line: the command group, and the one place where failures become a
one-line message and an exit code (never a traceback; VARDEX_DEBUG=1 shows one)."""

from __future__ import annotations

import os
import signal
import sqlite3
import sys
import traceback
from types import FrameType

import click

from vardex.inspect_text import inspect_command
from vardex.memory.commands import memory
from vardex.output import BAD_INPUT, INTERRUPTED, error
from vardex.redact import redact_command


@click.group(context_settings={"help_option_names": ["-h", "--help"]})
@click.version_option(package_name="vardex_core", message="vardex %(version)s")
def cli() -> None:
    """Redact secrets from streams and files, inspect what a text hides, and watch an agent's
    memory folder for planted directives and leaked secrets.

    Exit codes: 0 clean, 1 findings (or an unsafe change), 2 bad usage or input. Every
    command takes --json for scripts and --help for its options.
    """


cli.add_command(redact_command)
cli.add_command(inspect_command)
cli.add_command(memory)


def stop(signum: int, frame: FrameType | None) -> None:
    raise KeyboardInterrupt


def main() -> None:
    # A termination request unwinds like Ctrl-C: transactions roll back, temporary files go.
    signal.signal(signal.SIGTERM, stop)
    try:
        code = cli.main(prog_name="vardex", standalone_mode=False)
    except click.exceptions.Abort:
        code = interrupted()
    except KeyboardInterrupt:
        code = interrupted()
    except click.ClickException as failure:
        failure.show()
        code = failure.exit_code
    except BrokenPipeError:
        # The reader went away (`vardex ... | head`): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        code = 141
    except (OSError, sqlite3.Error) as failure:
        error(str(failure))
        code = BAD_INPUT
    except Exception as failure:  # a fault of vardex itself, still told in one line
        if os.environ.get("VARDEX_DEBUG"):
            traceback.print_exc()
        error(f"internal error: {type(failure).__name__}: {failure} (VARDEX_DEBUG=1 shows where)")
        code = 3
    sys.exit(code if isinstance(code, int) else 0)


def interrupted() -> int:
    error("interrupted; nothing was left half-written")
    return INTERRUPTED
