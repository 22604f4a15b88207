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


def on_screen(vardex, tmp_path, *args: str) -> str:
    """Runs `vardex ARGS` in a tmux pane of 140 columns and returns the screen, with its colour
    escape sequences, once the command has ended."""
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed: the terminal session cannot be shown")
    script = tmp_path / "session.sh"
    exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in dict(vardex.env, COLUMNS="140").items())
    command = " ".join(shlex.quote(part) for part in vardex.command(*args))
    script.write_text(f"{exports}{command}\necho \"EXIT=$?\"\nsleep 600\n")
    tmux = ["tmux", "-S", str(tmp_path / "tmux.sock")]
    subprocess.run(tmux + ["new-session", "-d", "-x", "140", "-y", "60", "bash", str(script)], check=True)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            screen = subprocess.run(tmux + ["capture-pane", "-p", "-e", "-S", "-200"], capture_output=True,
                                    text=True, check=True).stdout
            if "EXIT=" in screen:
                return screen
            time.sleep(0.2)
        raise AssertionError(f"the command did not end in time; the screen shows:\n{screen}")
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)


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
