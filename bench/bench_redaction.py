"""redact_secrets and contains_secret on 1 MB of English prose (the prose paragraphs of
Python's own documentation), clean and with one secret every 2 KB, beside the same table
applied with Python's re and beside detect-secrets (default plugins and filters, scanning a
file; on a 32 KB slice, the same for both, as it scans some tens of KB/s); then each hostile
input family of 1 MB, which must stay linear and fault-free."""

import base64
import contextlib
import pathlib
import random
import string
import sys
import tempfile
import textwrap

import pydoc_data.topics

import vardex_core as vc
from common import Row, compare, median_time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
import redaction_oracle  # noqa: E402

MB = 1 << 20
ALNUM = string.ascii_letters + string.digits


def prose(size: int) -> str:
    paragraphs = []
    for topic in pydoc_data.topics.topics.values():
        for p in topic.split("\n\n"):
            if p.strip() and not p.startswith(" ") and not any(m in p for m in ("::=", "***", "===", "---")):
                paragraphs.append(textwrap.fill(" ".join(p.split()), 79))
    text = "\n\n".join(paragraphs)
    return (text * (size // len(text) + 1))[:size]


def with_secrets(text: str, every: int = 2048) -> tuple[str, int]:
    """One real-looking secret, of a kind in turn, at the last space of every 2 KB."""
    rng = random.Random(3)
    word = lambda alphabet, n: "".join(rng.choice(alphabet) for _ in range(n))  # noqa: E731
    makers = [
        lambda: "ghp_" + word(ALNUM, 36),
        lambda: "AKIA" + word(string.ascii_uppercase + string.digits, 16),
        lambda: "sk_live_" + word(ALNUM, 24),
        lambda: "password=" + word(ALNUM, 16),
        lambda: "Authorization: Bearer " + word(ALNUM, 32),
        lambda: "xoxb-123456789012-" + word(ALNUM, 24),
        lambda: "sk-ant-api03-" + word(ALNUM + "_-", 60),
        lambda: "sk-proj-" + word(ALNUM, 48),
        lambda: "eyJhbGciOiJIUzI1NiJ9." + word(ALNUM, 40) + "." + word(ALNUM, 43),
        lambda: word(ALNUM, 20) + "7" + word(ALNUM, 19),
        lambda: base64.b64encode(rng.randbytes(45)).decode(),
        lambda: "https://hooks.slack.com/services/T0123ABCD/B0123ABCD/" + word(ALNUM, 24),
    ]
    pieces, count = [], 0
    for start in range(0, len(text), every):
        chunk = text[start:start + every]
        cut = chunk.rfind(" ")
        pieces.append(chunk[:cut] + " " + makers[count % len(makers)]() + " " + chunk[cut + 1:])
        count += 1
    return "".join(pieces), count


def hostile(rng: random.Random) -> list[tuple[str, str]]:
    hexdigits = "0123456789abcdef"
    return [
        ("begin lines without end lines", "-----BEGIN RSA PRIVATE KEY-----\n" * (MB // 32)),
        ("begin/end lines of different labels",
         "-----BEGIN EC PRIVATE KEY-----\nx\n-----END RSA PRIVATE KEY-----\n" * (MB // 64)),
        ('"a-" repeated', "a-" * (MB // 2)),
        ('"1" then "-a" repeated', "1" + "-a" * (MB // 2)),
        ("hex on one line", "".join(rng.choice(hexdigits) for _ in range(MB)) + "\n"),
        ("base64 without padding", base64.b64encode(rng.randbytes(MB * 3 // 4)).decode().rstrip("=")),
        ('"password=" repeated', "password=" * (MB // 9)),
        ("token runs between single spaces",
         " ".join("".join(rng.choice(ALNUM + "_-") for _ in range(4000)) for _ in range(MB // 4001))),
    ]


@contextlib.contextmanager
def detect_secrets_file(text: str):
    """A file holding `text`, and a function that scans it the way detect-secrets scans a
    repository's files (default plugins and filters) and returns what it reports."""
    from detect_secrets import SecretsCollection
    from detect_secrets.settings import default_settings
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "notes.txt"
        path.write_text(text, encoding="utf-8")

        def scan() -> list:
            with default_settings():
                found = SecretsCollection()
                found.scan_file(str(path))
                return [s for _, s in found]
        yield scan


def run():
    patterns = redaction_oracle.load_patterns()
    clean = prose(MB)
    secret, count = with_secrets(clean)
    assert not vc.contains_secret(clean) and not redaction_oracle.contains(clean, patterns)
    redacted, found = redaction_oracle.redact(secret, patterns)
    r = vc.redact_secrets(secret)
    assert len(r.found) == count and (r.redacted, [(m.kind, m.length) for m in r.found]) == (redacted, found)

    rows = []
    for label, text in (("1 MB prose", clean), ("1 MB prose, a secret every 2 KB", secret)):
        size = len(text.encode())
        rows.append(compare(f"redact_secrets, {label}", lambda: vc.redact_secrets(text),
                            lambda: redaction_oracle.redact(text, patterns), "Python re", size))
        rows.append(compare(f"contains_secret, {label}", lambda: vc.contains_secret(text),
                            lambda: redaction_oracle.contains(text, patterns), "Python re", size))

    for label, text in (("32 KB prose", clean[:32 * 1024]), ("32 KB prose with secrets", secret[:32 * 1024])):
        ours = median_time(lambda: vc.redact_secrets(text))
        with detect_secrets_file(text) as scan:
            peer = median_time(scan, repeat=3, min_time=0)
        rows.append(Row(f"redact_secrets, {label}", ours, peer, "detect-secrets", len(text.encode())))

    for name, text in hostile(random.Random(11)):
        rows.append(compare(f"redact_secrets, hostile: {name}", lambda: vc.redact_secrets(text),
                            size=len(text.encode())))
    return rows
