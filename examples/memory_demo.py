"""The `vardex` command on an example agent memory folder: a first scan of a clean folder, then a
change that plants a hidden directive and leaks an access key, scanned again, and the history.
Everything happens in a temporary folder: the memory folder, the history database and the
state directory that holds the encryption key (XDG_STATE_HOME points there)."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parent / "agent-memory"


def vardex(*args: str, env: dict[str, str]) -> int:
    print(f"\n$ vardex {' '.join(args)}", flush=True)
    done = subprocess.run([sys.executable, "-m", "vardex", *args], env=env)
    print(f"(exit code {done.returncode})", flush=True)
    return done.returncode


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="vardex-demo-") as work:
        folder, db = Path(work, "agent"), Path(work, "history.sqlite3")
        env = dict(os.environ, XDG_STATE_HOME=str(Path(work, "state")), COLUMNS=os.environ.get("COLUMNS", "100"))
        shutil.copytree(EXAMPLE / "before", folder)
        print(f"An agent's memory folder, copied from {EXAMPLE / 'before'} to {folder}.")
        first = vardex("memory", "scan", str(folder), "--db", str(db), env=env)

        shutil.copytree(EXAMPLE / "change", folder, dirs_exist_ok=True)
        print("\nA session writes two memory files (examples/agent-memory/change): one hides a directive in"
              "\ninvisible tag characters behind a harmless line, the other holds an access key.")
        second = vardex("memory", "scan", str(folder), "--db", str(db), env=env)
        vardex("memory", "history", str(folder), "--db", str(db), env=env)
        vardex("inspect", str(folder / "memory" / "preferences.md"), env=env)
    if (first, second) != (0, 1):
        sys.exit(f"unexpected exit codes {first} and {second} (expected 0, then 1)")


if __name__ == "__main__":
    main()
