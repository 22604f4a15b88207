"""Figures for the `vardex` command, each run as a person runs it (a child process), with its
wall time and peak memory (the child's maximum resident set size):

- memory: `vardex memory scan` of a folder of 10,000 memory files, the first scan (every file
  checked and stored) and the second (nothing changed), and a third after 100 files changed.

Usage: PYTHONPATH=build/dev python bench/vardex_command.py [memory] [--keep]
Large inputs go to a temporary folder that is removed at the end (--keep leaves it)."""

from __future__ import annotations

import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

import vardex_core as vc

CHECKOUT = pathlib.Path(__file__).resolve().parents[1]
WORDS = ("the shop opens at nine and closes at six customers ask about delivery dates invoices go out "
         "in EUR the supplier raised prices in June Jana prefers mail to phone calls").split()


def environment(work: pathlib.Path) -> dict[str, str]:
    paths = [str(pathlib.Path(vc.__file__).parent), str(CHECKOUT), os.environ.get("PYTHONPATH", "")]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(paths), XDG_STATE_HOME=str(work / "state"))


def run(args: list[str], env: dict[str, str], stdin: int | None = None, stdout: int | None = None) -> tuple[float, float, int]:
    """(seconds, peak resident megabytes, exit code) of `vardex ARGS`."""
    start = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-m", "vardex", *args], env=env, stdin=stdin,
                             stdout=stdout if stdout is not None else subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode not in (0, 1):
        raise SystemExit(f"vardex {' '.join(args)} failed: {child.stderr.read().decode() if child.stderr else ''}")
    return seconds, usage.ru_maxrss / 1024, child.returncode


def prose(rng: random.Random, words: int) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(words)) + ".\n"


def bench_memory(work: pathlib.Path) -> list[tuple[str, str]]:
    rng = random.Random(7)
    folder = work / "agent"
    (folder / "memory").mkdir(parents=True)
    for index in range(10_000):
        (folder / "memory" / f"note-{index:05}.md").write_text(prose(rng, rng.randint(20, 200)))
    size = sum(p.stat().st_size for p in (folder / "memory").iterdir())
    env = environment(work)
    scan = ["memory", "scan", str(folder), "--db", str(work / "history.sqlite3")]
    rows = []
    for name in ("first scan (baseline)", "second scan (no change)"):
        seconds, peak, _ = run(scan, env)
        rows.append((f"memory scan, 10,000 files ({size / 1e6:.1f} MB), {name}", f"{seconds:.2f} s, peak {peak:.0f} MB"))
    for index in rng.sample(range(10_000), 100):
        (folder / "memory" / f"note-{index:05}.md").write_text(prose(rng, 50))
    seconds, peak, _ = run(scan, env)
    rows.append(("memory scan, 10,000 files, third scan (100 modified)", f"{seconds:.2f} s, peak {peak:.0f} MB"))
    return rows


def main() -> None:
    wanted = [a for a in sys.argv[1:] if not a.startswith("--")] or ["memory"]
    work = pathlib.Path(tempfile.mkdtemp(prefix="vardex-bench-"))
    try:
        rows = []
        for name in wanted:
            rows += {"memory": bench_memory}[name](work / name)
        width = max(len(r[0]) for r in rows)
        for name, figure in rows:
            print(f"{name.ljust(width)}  {figure}")
    finally:
        if "--keep" in sys.argv:
            print(f"inputs kept in {work}")
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
