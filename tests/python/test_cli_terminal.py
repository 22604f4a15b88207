"""The command as a person sees it: run in a pseudo-terminal under tmux, the screen shows tables
and colour; piped, the same report is plain text without escape sequences."""

import re
import shlex
import shutil
import subprocess
import time

import pytest

from conftest import CHECKOUT

EXAMPLE = CHECKOUT / "examples" / "agent-memory"


class Pane:
    """`vardex ARGS` running in a tmux pane of 140 columns, then `echo EXIT=$?`."""

    def __init__(self, vardex, tmp_path, *args: str) -> None:
        if shutil.which("tmux") is None:
            pytest.skip("tmux is not installed: the terminal session cannot be shown")
        script = tmp_path / "session.sh"
        exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in dict(vardex.env, COLUMNS="140").items())
        command = " ".join(shlex.quote(part) for part in vardex.command(*args))
        script.write_text(f"{exports}{command}\necho \"EXIT=$?\"\nsleep 600\n")
        self.tmux = ["tmux", "-S", str(tmp_path / "tmux.sock")]
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "140", "-y", "60", "bash", str(script)], check=True)

    def __enter__(self) -> "Pane":
        return self

    def __exit__(self, *failure: object) -> None:
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)

    def keys(self, *keys: str) -> None:
        subprocess.run(self.tmux + ["send-keys", *keys], check=True)

    def wait_for(self, text: str) -> str:
        """The screen, with its colour escape sequences, once it shows `text` (or the command ended)."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            screen = subprocess.run(self.tmux + ["capture-pane", "-p", "-e", "-S", "-200"], capture_output=True,
                                    text=True, check=True).stdout
            if text in screen or "EXIT=" in screen:
                return screen
            time.sleep(0.2)
        raise AssertionError(f"{text!r} did not show in time; the screen shows:\n{screen}")


def on_screen(vardex, tmp_path, *args: str) -> str:
    """The screen of `vardex ARGS` in a terminal once the command has ended."""
    with Pane(vardex, tmp_path, *args) as pane:
        return pane.wait_for("EXIT=")


def test_memory_report_on_a_terminal_and_through_a_pipe(vardex, tmp_path):
    folder = tmp_path / "agent"
    shutil.copytree(EXAMPLE / "before", folder)
    db = tmp_path / "h.sqlite3"
    vardex("memory", "scan", folder, "--db", db, code=0)
    shutil.copytree(EXAMPLE / "change", folder, dirs_exist_ok=True)
    screen = on_screen(vardex, tmp_path, "memory", "scan", str(folder), "--db", str(db))
    plain = re.sub(r"\x1b\[[0-9;]*m", "", screen)
    assert "EXIT=1" in plain
    assert "┏━━━━━━━━━━┳" in plain and "┃ Severity ┃ Type" in plain and "│ memory/2026-05-05.md │ 2:34" in plain
    assert "\x1b[1m\x1b[31mUNSAFE: 2 anomalies, 1 secret." in screen  # bold red
    assert "\x1b[1m\x1b[31mcritical" in screen

    piped = vardex("memory", "diff", folder, "--db", db, code=1).stdout
    assert "\x1b[" not in piped
    assert "┃ Severity ┃ Type" in piped and "UNSAFE: 2 anomalies, 1 secret." in piped


def test_inspect_on_a_terminal_highlights_look_alikes(vardex, tmp_path):
    screen = on_screen(vardex, tmp_path, "inspect", "pr\u0435vious")
    assert "EXIT=1" in screen and "CYRILLIC SMALL LETTER IE" in screen
    assert "\x1b[1m\x1b[30m\x1b[43m\u0435" in screen  # the look-alike, bold black on yellow
    assert "\x1b[" not in vardex("inspect", "pr\u0435vious", code=1).stdout


def test_the_progress_bar_shows_on_a_terminal_only(vardex, tmp_path):
    files = []
    for index in range(30):
        files.append(tmp_path / f"f{index}.txt")
        files[-1].write_text(f"line {index}\nkey AKIAZ4HX2N6TQ3WPLM7D\n")
    screen = on_screen(vardex, tmp_path, "redact", "--check", "--jobs", "2", *map(str, files))
    plain = re.sub(r"\x1b\[[0-9;]*m", "", screen)
    assert "EXIT=1" in plain and "redacting" in plain and "100%" in plain
    assert f"{files[0]}:2:5: aws_access_key" in plain
    piped = vardex("redact", "--check", "--jobs", "2", *files, code=1)
    assert "redacting" not in piped.stderr and "\x1b[" not in piped.stderr
    assert len(piped.stderr.splitlines()) == 30


def test_redact_at_a_terminal_gives_each_line_as_it_is_entered(vardex, tmp_path):
    with Pane(vardex, tmp_path, "redact") as pane:
        pane.keys("my key AKIAZ4HX2N6TQ3WPLM7D here", "Enter")
        screen = pane.wait_for("[REDACTED")
        assert "my key [REDACTED:aws_access_key] here" in screen and "<stdin>:1:8: aws_access_key" in screen
        pane.keys("fine, and password=Tr0ub4dor-and-3", "Enter")
        screen = pane.wait_for("password=[REDACTED")
        assert "<stdin>:2:20: context_secret" in screen and "EXIT=" not in screen, screen.strip()
        pane.keys("C-d")
        assert "EXIT=0" in pane.wait_for("EXIT=")
