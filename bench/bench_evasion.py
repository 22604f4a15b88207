"""The evasion-proof checks: normalize_for_matching_strict on the mixed-script megabyte and on
ASCII (peer: the straightforward Python rendering of its decomposition and mark stripping),
reveal_hidden_text on text without hidden characters (peer: one Python regular-expression
search for the characters it examines), and diff_memory_snapshots_strict beside the specified
diff on the 10,000-entry snapshots."""

import re
import unicodedata

import vardex_core as vc
from bench_memory import snapshots
from bench_normalize import ascii_prose, mixed_text
from common import compare

EXAMINED = re.compile("[\b\x7f\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufe00-\ufe0f\ufeff"
                      "\U000e0000-\U000e007f\U000e0100-\U000e01ef]")


def python_strict(s: str) -> str:
    return "".join(c for c in unicodedata.normalize("NFKD", s) if not unicodedata.category(c).startswith("M"))


def run():
    ascii_text = ascii_prose(1 << 20)
    mixed = mixed_text(1 << 20)
    # The mixed megabyte without its zero-width characters: text that hides nothing.
    clean = mixed.replace("\u200b", "").replace("\u200c", "")
    assert not vc.reveal_hidden_text(clean).payloads and EXAMINED.search(clean) is None
    before, after = snapshots(10_000)
    wrap = ({"entries": before, "takenAt": 0}, {"entries": after, "takenAt": 1})
    return [
        compare("normalize_for_matching_strict, 1 MB mixed scripts",
                lambda: vc.normalize_for_matching_strict(mixed), lambda: python_strict(mixed), "NFKD + strip marks",
                len(mixed.encode())),
        compare("normalize_for_matching_strict, 1 MB ASCII prose",
                lambda: vc.normalize_for_matching_strict(ascii_text), lambda: python_strict(ascii_text),
                "NFKD + strip marks", len(ascii_text)),
        compare("reveal_hidden_text, 1 MB ASCII prose", lambda: vc.reveal_hidden_text(ascii_text),
                lambda: EXAMINED.search(ascii_text), "re.search", len(ascii_text)),
        compare("reveal_hidden_text, 1 MB mixed scripts, nothing hidden", lambda: vc.reveal_hidden_text(clean),
                lambda: EXAMINED.search(clean), "re.search", len(clean.encode())),
        compare("diff_memory_snapshots_strict, 10,000 entries", lambda: vc.diff_memory_snapshots_strict(*wrap),
                lambda: vc.diff_memory_snapshots(*wrap), "diff_memory_snapshots"),
    ]
