"""Figures for the `vardex` command, each run as a person runs it (a child process), with its
wall time and peak memory (the largest resident set of the child and its workers), the median
of several runs:

- redact: `vardex redact` as a filter on a 1 GB stream of log lines with a secret every ~50 KB,
  generated and piped (never written to disk), beside `cat` on the same pipe (what the pipe and
  the feeder can carry); and `vardex redact --check` on 10,000 files (100 MB), the process pool
  on all cores against one process.
- memory: `vardex memory scan` of a folder of 10,000 memory files into a new history: the first
  scan (every file checked and stored), the second (nothing changed), a third after 100 files
  changed.

Usage: PYTHONPATH=build/dev python bench/vardex_command.py [redact] [memory] [--repeat N] [--keep]
Large inputs go to a temporary folder that is removed at the end (--keep leaves it)."""

from __future__ import annotations

import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable

import vardex_core as vc

CHECKOUT = pathlib.Path(__file__).resolve().parents[1]
WORDS = ("the shop opens at nine and closes at six customers ask about delivery dates invoices go out "
         "in EUR the supplier raised prices in June Jana prefers mail to phone calls").split()
SECRETS = ["AKIAZ4HX2N6TQ3WPLM7D", "password=Tr0ub4dor-and-3", "ghp_" + "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8"]
STREAM_BYTES = 1 << 30


def environment(work: pathlib.Path) -> dict[str, str]:
    paths = [str(pathlib.Path(vc.__file__).parent), str(CHECKOUT), os.environ.get("PYTHONPATH", "")]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(paths), XDG_STATE_HOME=str(work / "state"))


def run(command: list[str], env: dict[str, str], stdin: int | None = None) -> tuple[float, float, float]:
    """(seconds, peak resident megabytes, processor seconds of it and its workers) of COMMAND; its output is dropped (standard error goes
    to a file, so that a long list of findings never blocks it). Exit codes 0 and 1 are results."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        child = subprocess.Popen(command, env=env, stdin=stdin, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = code = os.waitstatus_to_exitcode(status)
        if code not in (0, 1):
            errors.seek(0)
            raise SystemExit(f"{' '.join(command[:6])} ... failed ({code}): {errors.read()[-2000:].decode()}")
    return seconds, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime


def vardex(*args: str) -> list[str]:
    return [sys.executable, "-m", "vardex", *args]


def median(runs: list[tuple[float, float, float]]) -> tuple[float, float, float]:
    """The median time, the largest peak and the median processor time of several runs."""
    return statistics.median(r[0] for r in runs), max(r[1] for r in runs), statistics.median(r[2] for r in runs)


def prose(rng: random.Random, words: int) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(words)) + ".\n"


def log_block(rng: random.Random, size: int) -> bytes:
    """About `size` bytes of log lines with a secret every ~50 KB."""
    lines, total = [], 0
    while total < size:
        line = f"2026-05-04 12:00:{rng.randint(10, 59)} INFO {prose(rng, rng.randint(5, 25)).strip()}"
        if rng.random() < 0.002:
            line += " " + rng.choice(SECRETS)
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()


def piped(command: list[str], env: dict[str, str], block: bytes) -> tuple[float, float, float]:
    """Runs COMMAND with STREAM_BYTES of repeated BLOCK fed to its standard input by a thread."""
    reading, writing = os.pipe()

    def feed() -> None:
        sent = 0
        view = memoryview(block)
        while sent < STREAM_BYTES:
            part = view[: min(len(block), STREAM_BYTES - sent)]
            while part:
                written = os.write(writing, part)
                part, sent = part[written:], sent + written
        os.close(writing)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        return run(command, env, stdin=reading)
    finally:
        os.close(reading)
        feeder.join()


def bench_redact(work: pathlib.Path, repeat: int) -> list[tuple[str, str]]:
    rng = random.Random(11)
    work.mkdir(parents=True)
    env = environment(work)
    rows = []
    block = log_block(rng, 1 << 20)
    megabytes = STREAM_BYTES / 1e6
    ours = median([piped(vardex("redact"), env, block) for _ in range(repeat)])
    ceiling = median([piped(["cat"], env, block) for _ in range(repeat)])
    rows.append(("redact, 1 GB stream on standard input",
                 f"{megabytes / ours[0]:.0f} MB/s ({ours[0]:.1f} s, processor {ours[2]:.1f} s), peak {ours[1]:.0f} MB; "
                 f"cat on the same pipe {megabytes / ceiling[0]:.0f} MB/s; ratio {ceiling[0] / ours[0]:.2f}"))

    folder = work / "files"
    folder.mkdir()
    paths = []
    for index in range(10_000):
        paths.append(folder / f"f{index:05}.log")
        paths[-1].write_bytes(log_block(rng, 10_000))
    size = sum(p.stat().st_size for p in paths) / 1e6
    figures = {}
    for jobs in ("1", str(os.cpu_count() or 1)):
        figures[jobs] = median([run(vardex("redact", "--check", "--jobs", jobs, *map(str, paths)), env)
                                for _ in range(repeat)])
        rows.append((f"redact --check, 10,000 files ({size:.0f} MB), --jobs {jobs}",
                     f"{figures[jobs][0]:.2f} s, {size / figures[jobs][0]:.0f} MB/s, processor {figures[jobs][2]:.2f} s, "
                     f"peak {figures[jobs][1]:.0f} MB"))
    pool = figures[str(os.cpu_count() or 1)]
    rows.append(("redact --check, 10,000 files, pool against one process",
                 f"ratio {figures['1'][0] / pool[0]:.2f} (on {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})"))
    return rows


def bench_memory(work: pathlib.Path, repeat: int) -> list[tuple[str, str]]:
    rng = random.Random(7)
    folder = work / "agent"
    (folder / "memory").mkdir(parents=True)
    for index in range(10_000):
        (folder / "memory" / f"note-{index:05}.md").write_text(prose(rng, rng.randint(20, 200)))
    size = sum(p.stat().st_size for p in (folder / "memory").iterdir()) / 1e6
    env = environment(work)
    changed = rng.sample(range(10_000), 100)
    originals = {i: (folder / "memory" / f"note-{i:05}.md").read_text() for i in changed}
    scans: list[list[tuple[float, float, float]]] = [[], [], []]
    for attempt in range(repeat):
        for index, text in originals.items():
            (folder / "memory" / f"note-{index:05}.md").write_text(text)
        scan = vardex("memory", "scan", str(folder), "--db", str(work / f"history-{attempt}.sqlite3"))
        scans[0].append(run(scan, env))
        scans[1].append(run(scan, env))
        for index in changed:
            (folder / "memory" / f"note-{index:05}.md").write_text(prose(rng, 50))
        scans[2].append(run(scan, env))
    rows = []
    for name, runs in zip(("first scan (new history)", "second scan (no change)", "third scan (100 modified)"), scans):
        seconds, peak, _ = median(runs)
        rows.append((f"memory scan, 10,000 files ({size:.1f} MB), {name}", f"{seconds:.2f} s, peak {peak:.0f} MB"))
    first, second = median(scans[0])[0], median(scans[1])[0]
    rows.append(("memory scan, first against second", f"ratio {first / second:.2f}"))
    return rows


BENCHES: dict[str, Callable[[pathlib.Path, int], list[tuple[str, str]]]] = {
    "redact": bench_redact, "memory": bench_memory}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", choices=[[], *BENCHES], default=[])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each figure (the median is shown)")
    parser.add_argument("--keep", action="store_true", help="keep the inputs")
    options = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="vardex-bench-"))
    try:
        rows = []
        for name in options.names or list(BENCHES):
            rows += BENCHES[name](work / name, options.repeat)
        width = max(len(r[0]) for r in rows)
        print(f"medians of {options.repeat} runs")
        for name, figure in rows:
            print(f"{name.ljust(width)}  {figure}")
    finally:
        if options.keep:
            print(f"inputs kept in {work}")
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
