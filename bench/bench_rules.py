"""Rule sets: Redactor with the "extended" and "spec" sets on 1 MB of English prose, clean and
with one secret every 2 KB, beside the same rules applied with Python's re and beside
detect-secrets scanning a file (on a 32 KB slice, the same for all, as it is slow); every
hostile input family of bench_redaction for every built-in set; compiling 1,000 rules of a
user's document beside Python's re compiling the same patterns; and a 1 GB stream through
RedactStream, with its throughput and how much the process's memory grew."""

import json
import os
import pathlib
import random
import re
import resource
import string
import sys
import time

import vardex_core as vc
from bench_redaction import detect_secrets_file, hostile, prose, with_secrets
from common import Row, compare, median_time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
import redaction_oracle  # noqa: E402

MB = 1 << 20
ROOT = pathlib.Path(__file__).resolve().parents[1]


def builtin_document(name: str) -> dict:
    path = ROOT / "core" / ("redaction_patterns.json" if name == "spec" else "redaction_rules_extended.json")
    return json.loads(path.read_text())


def user_rules(count: int) -> list[dict]:
    """`count` rules in the shape of vendor formats: a distinct prefix and a body, some with
    keywords, allow entries or a secret group, each with a sample."""
    rng = random.Random(1)
    alnum = string.ascii_letters + string.digits
    rules = []
    for i in range(count):
        prefix = "".join(rng.choice(string.ascii_lowercase) for _ in range(4)) + f"{i:03d}_"
        body = rng.randint(20, 40)
        rule = {"id": f"vendor_{i}", "kind": f"vendor_{i % 50}", "pattern": rf"\b{prefix}[A-Za-z0-9]{{{body}}}\b",
                "samples": {"match": ["key " + prefix + "".join(rng.choice(alnum) for _ in range(body))],
                            "no_match": [prefix + "short"]}}
        if i % 4 == 1:
            rule["pattern"] = rf"(?i)\b{prefix}token\s*[:=]\s*([A-Za-z0-9]{{{body},}})"
            rule["secret_group"] = 1
            rule["samples"] = {"match": [f"{prefix}TOKEN = " + "a1" * body]}
        if i % 4 == 2:
            rule["keywords"] = [prefix]
            rule["allow"] = ["^EXAMPLE", {"pattern": "# test", "target": "line"}]
        rules.append(rule)
    return rules


def stream_figure(redactor: vc.Redactor, total: int) -> Row:
    """`total` bytes of prose with secrets through one stream in 64 KB chunks; the name
    carries how much the process's peak memory grew (Linux reports it in KB)."""
    text = with_secrets(prose(4 * MB))[0]
    chunk = 64 << 10
    pieces = [text[i:i + chunk] for i in range(0, len(text), chunk)]
    piece_bytes = [len(p.encode()) for p in pieces]
    stream = redactor.stream()
    for p in pieces[:8]:  # warm up: tables built, buffers at their working size
        stream.feed(p)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    fed, out, i = 0, 0, 0
    start = time.perf_counter()
    while fed < total:
        out += len(stream.feed(pieces[i % len(pieces)]))
        fed += piece_bytes[i % len(pieces)]
        i += 1
    out += len(stream.finish())
    seconds = time.perf_counter() - start
    grew = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    assert out > fed // 2
    return Row(f"RedactStream, {fed / 1e9:.1f} GB of prose with secrets in 64 KB chunks (peak memory +{grew:.1f} MB)",
               seconds, None, size=fed)


def run():
    rows = []
    clean = prose(MB)
    secret, count = with_secrets(clean)
    for name in ("extended", "spec"):
        redactor = vc.Redactor(name)
        rules = redaction_oracle.load_rules(builtin_document(name))
        assert not redactor.contains(clean)
        assert len(redactor.redact(secret).found) >= count
        for label, text in (("1 MB prose", clean), ("1 MB prose, a secret every 2 KB", secret)):
            size = len(text.encode())
            rows.append(compare(f"Redactor({name!r}).redact, {label}", lambda: redactor.redact(text),
                                lambda: redaction_oracle.redact_rules(text, rules), "Python re", size))
            rows.append(compare(f"Redactor({name!r}).contains, {label}", lambda: redactor.contains(text),
                                lambda: redaction_oracle.contains_rules(text, rules), "Python re", size))
        slice_ = secret[:32 * 1024]
        ours = median_time(lambda: redactor.redact(slice_))
        with detect_secrets_file(slice_) as scan:
            peer = median_time(scan, repeat=3, min_time=0)
        rows.append(Row(f"Redactor({name!r}).redact, 32 KB prose with secrets", ours, peer, "detect-secrets",
                        len(slice_.encode())))
        rows.append(compare(f"Redactor({name!r}, decode=True).redact, 1 MB prose, a secret every 2 KB",
                            lambda: vc.Redactor(name, decode=True).redact(secret), size=len(secret.encode())))
        for family, text in hostile(random.Random(11)):
            rows.append(compare(f"Redactor({name!r}).redact, hostile: {family}", lambda: redactor.redact(text),
                                size=len(text.encode())))

    document = json.dumps({"version": 1, "rules": user_rules(1000)})
    patterns = [r["pattern"] for r in user_rules(1000)]

    def python_compile():
        re.purge()
        return [re.compile(p) for p in patterns]
    rows.append(compare("Redactor(document of 1,000 rules with samples), compile", lambda: vc.Redactor(document),
                        python_compile, "Python re.compile"))

    gigabytes = float(os.environ.get("VARDEX_STREAM_GB", "1"))
    rows.append(stream_figure(vc.Redactor("extended"), int(gigabytes * 1e9)))
    return rows
