"""Other threads during long calls, and two threads against one.

Pauses: beside each long call a thread asks to run every millisecond (it sleeps 1 ms and
notes how late it wakes); the row shows the longest lateness seen during one call (median
of five calls). When a running thread keeps the interpreter lock, a waiting thread gets it
only after the switch interval (5 ms), so a pause under 5 ms means the call never kept the
lock that long. Peers: str.lower() of the same text, a C call that keeps the lock (and that,
like any call returning a large str, builds it with the lock held), and hashlib.sha256 of
64 MB, a C call that lets other threads run.

Scaling: the same total work done by one thread, then split over two; the peer column
holds the one-thread time, so the ratio column is the speed-up (2.0 at best, on two cores
that nothing else uses). The work runs on a pool of two threads started once, as a
threaded host keeps its workers. With two threads started afresh for each sample of ten
or twenty milliseconds, a third to a half of the samples ran nearly one after the other,
hashlib.sha256 (which holds no lock) among them: that measured where the kernel first puts
new threads, not the calls.

The allocator matters here: glibc gives large freed blocks back to the kernel, so a
multi-megabyte result string may be made in fresh memory, and the kernel's page faults then
happen while the interpreter holds the lock (the module stages long results apart and frees
what it can first, so that the string finds touched memory more often). To see the figures
of a host that keeps its memory:
MALLOC_TRIM_THRESHOLD_=4000000000 MALLOC_MMAP_THRESHOLD_=4000000000 python bench/bench_threads.py

Run alone: python bench/bench_threads.py"""

import hashlib
import statistics
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import vardex_core as vc
from bench_memory import snapshots
from bench_normalize import mixed_text
from bench_redaction import prose, with_secrets
from common import Row, print_table

MB = 1 << 20
SAMPLES = 5


def longest_pause(call) -> float:
    """The latest a 1 ms ticker woke while `call` ran once (its result is dropped after the
    ticker stops: freeing what the host keeps is the host's own time)."""
    stop = threading.Event()
    running = threading.Event()
    worst = [0.0]

    def tick():
        running.set()
        while not stop.is_set():
            start = time.perf_counter()
            time.sleep(0.001)
            worst[0] = max(worst[0], time.perf_counter() - start - 0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    running.wait()
    time.sleep(0.02)
    worst[0] = 0.0
    result = call()
    stop.set()
    ticker.join()
    del result
    return worst[0]


def median_pause(call) -> float:
    return statistics.median(longest_pause(call) for _ in range(SAMPLES))


def split_time(pool: ThreadPoolExecutor, calls: list, threads: int) -> float:
    """Seconds for `threads` of the pool's threads to make all `calls` between them."""
    shares = [calls[i::threads] for i in range(threads)]

    def work(share):
        for c in share:
            c()

    start = time.perf_counter()
    for done in [pool.submit(work, share) for share in shares]:
        done.result()
    return time.perf_counter() - start


def scaling(name: str, calls: list) -> Row:
    with ThreadPoolExecutor(2) as pool:
        split_time(pool, calls, 2)  # starts both threads and warms them
        one = statistics.median(split_time(pool, calls, 1) for _ in range(SAMPLES))
        two = statistics.median(split_time(pool, calls, 2) for _ in range(SAMPLES))
    return Row(f"2 threads vs 1: {name}", two, one, "1 thread")


def run():
    text, _ = with_secrets(prose(8 * MB))
    mixed = mixed_text(8 * MB)
    before, after = snapshots(100_000)
    snap_before = vc.create_memory_snapshot(before, 0)
    snap_after = vc.create_memory_snapshot(after, 1)
    as_dicts = ({"entries": before, "takenAt": 0}, {"entries": after, "takenAt": 1})
    plain = "memory note: the agent prefers short answers. " * (64 * MB // 46)
    eight = plain[:8 * MB]
    key = vc.derive_memory_key(vc.generate_keypair().priv_key)
    org = vc.generate_keypair()
    block = bytes(64 * MB)
    extended = vc.Redactor("extended")

    hashing = ("sha256 64 MB", median_pause(lambda: hashlib.sha256(block).digest()))
    long_calls = [
        ("redact_secrets, 8 MB prose with secrets (+ .redacted)", lambda: vc.redact_secrets(text).redacted,
         ("str.lower()", median_pause(text.lower))),
        ("Redactor('extended').redact, 8 MB prose with secrets (+ .redacted)",
         lambda: extended.redact(text).redacted, ("str.lower()", median_pause(text.lower))),
        ("normalize_for_matching, 8 MB mixed scripts", lambda: vc.normalize_for_matching(mixed),
         ("str.lower()", median_pause(mixed.lower))),
        ("diff_memory_snapshots, 100,000 entries (MemorySnapshot)",
         lambda: vc.diff_memory_snapshots(snap_before, snap_after), hashing),
        ("diff_memory_snapshots, 100,000 entries (dicts: read with the lock, paced)",
         lambda: vc.diff_memory_snapshots(*as_dicts), hashing),
        ("encrypt_memory_content, 64 MB (+ .ciphertext)", lambda: vc.encrypt_memory_content(plain, key).ciphertext,
         hashing),
        ("encrypt_for_org, 64 MB", lambda: vc.encrypt_for_org(plain, org.pub_key, "aad", "note"), hashing),
    ]
    rows = [Row(f"longest pause beside {name}", median_pause(call), peer, peer_name)
            for name, call, (peer_name, peer) in long_calls]

    pieces = [text[i:i + MB // 2] for i in range(0, 8 * MB, MB // 2)]
    mixed_pieces = [mixed[i:i + MB // 4] for i in range(0, len(mixed), MB // 4)][:16]
    small = [snapshots(10_000, seed) for seed in range(8)]
    small = [(vc.create_memory_snapshot(b, 0), vc.create_memory_snapshot(a, 1)) for b, a in small]
    rows += [
        scaling("redact_secrets, 16 x 512 KB", [lambda p=p: vc.redact_secrets(p).redacted for p in pieces]),
        scaling("Redactor('extended').redact, 16 x 512 KB",
                [lambda p=p: extended.redact(p).redacted for p in pieces]),
        scaling("normalize_for_matching, 16 x 256 K chars", [lambda p=p: vc.normalize_for_matching(p)
                                                            for p in mixed_pieces]),
        scaling("diff_memory_snapshots, 8 x 10,000 entries", [lambda s=s: vc.diff_memory_snapshots(*s) for s in small]),
        scaling("encrypt_memory_content, 8 x 8 MB",
                [lambda: vc.encrypt_memory_content(eight, key).ciphertext] * 8),
    ]
    return rows


if __name__ == "__main__":
    print_table(run())
