"""Lengths handed to libraries that count in 32 bits (ICU, the JSON reader). Lower-casing
cuts long texts into pieces at characters that end every case context; normalisation
refuses a segment it cannot cut, the JSON reader a text beyond 4 GiB. limits_probe runs
them with small limits in place of the real ones, and one test feeds a real segment of more
than 2 GiB through the module when the machine has the memory."""

import pathlib
import subprocess

import pytest
from hypothesis import given, settings, strategies as st

import vardex_core as vc

LIMIT = 2**31 - 1
SEGMENT = "a normalisation segment (a character and the characters joined to it)"


def probe_path() -> pathlib.Path | None:
    beside = pathlib.Path(vc.__file__).parent / "limits_probe"
    if beside.exists():
        return beside
    built = list((pathlib.Path(__file__).resolve().parents[2] / "build").glob("*/limits_probe"))
    return max(built, key=lambda p: p.stat().st_mtime) if built else None


@pytest.fixture(scope="module")
def probe():
    path = probe_path()
    if path is None:
        pytest.skip("limits_probe is not built")

    def run(requests: list[tuple[str, int, str]]) -> list[str]:
        lines = "".join(f"{op} {limit} {text.encode().hex()}\n" for op, limit, text in requests)
        out = subprocess.run([str(path)], input=lines, capture_output=True, text=True, check=True).stdout
        results = []
        for line in out.splitlines():
            kind, _, rest = line.partition(" ")
            results.append(bytes.fromhex(rest).decode() if kind == "ok" else ("limit", rest))
        return results

    return run


# Letters whose lower case Python 3.11 and ICU agree on (nothing newer than Unicode 14), the
# final-sigma cases, a dotted capital I, combining marks, and every kind of separator.
ALPHABET = "ΣσςΑαABzÄİ\u0301 .:'^`-,;0123456789\n"


def cut_points_exist(text: str, limit: int) -> bool:
    """Whether every stretch of `limit` bytes offers a cut: after an ASCII character that
    is neither a letter nor case-ignorable. ASCII text never reaches ICU."""
    if text.isascii():
        return True
    data = text.encode()
    while len(data) > limit:
        cut = limit
        while cut > 0 and not (data[cut - 1] < 0x80 and not chr(data[cut - 1]).isalpha()
                               and chr(data[cut - 1]) not in ".:'^`"):
            cut -= 1
        if cut == 0:
            return False
        data = data[cut:]
    return True


@settings(max_examples=200, deadline=None)
@given(st.text(alphabet=ALPHABET, min_size=1, max_size=40), st.integers(4, 24))
def test_lower_casing_in_pieces_matches_the_whole(probe, text, limit):
    """Cut or not, the result is Python's own lower-casing (final sigma included)."""
    [got] = probe([("lower", limit, text)])
    if cut_points_exist(text, limit):
        assert got == text.lower()
    else:
        assert got[0] == "limit" and got[1].endswith(f"exceeds the limit of {limit} bytes")


@pytest.mark.parametrize(
    "text, limit",
    [
        ("ΣΑΣ ΣΑΣ", 7),  # cut after the space: each last sigma stays final
        ("ΑΣ.Σ ΑΣ", 8),  # "." is case-ignorable: the cut falls after the space instead
        ("ΑΣ````Σ 1ΑΣ", 12),
    ],
)
def test_lower_casing_cuts_only_where_no_context_spans(probe, text, limit):
    assert probe([("lower", limit, text)]) == [text.lower()]


def test_a_run_without_cut_points_beyond_the_limit_is_refused(probe):
    message = "lower-casing a run without spaces, digits or punctuation of 12 bytes exceeds the limit of 6 bytes"
    assert probe([("lower", 6, "ÄÄÄÄÄÄ")]) == [("limit", message)]


@pytest.mark.parametrize("marks", [1, 5, 20])
def test_a_segment_beyond_the_limit_is_refused_and_one_within_is_normalised(probe, marks):
    text = "plain " + "e" + "\u0301" * marks + " and " + "o\u0308" * 30
    segment = 1 + 2 * marks
    within, beyond = probe([("normalize", segment, text), ("normalize", segment - 1, text)])
    assert within == vc.normalize_for_matching(text)
    assert beyond == ("limit", f"{SEGMENT} of {segment} bytes exceeds the limit of {segment - 1} bytes")


@pytest.mark.parametrize(
    "text, limit, expected",
    [
        ('{"b": [1, 2], "a": "x"}', 23, '{"a":"x","b":[1,2]}'),
        ('{"b": [1, 2], "a": "x"}  \n', 23, '{"a":"x","b":[1,2]}'),  # trailing white space is not counted
        ('{"b": [1, 2], "a": "x"}', 22, ("limit", "a JSON text of 23 bytes exceeds the limit of 22 bytes")),
        ('{"b": [1, 2]', 22, "error: "),
    ],
)
def test_a_json_text_beyond_the_limit_is_refused_not_misread(probe, text, limit, expected):
    [got] = probe([("json", limit, text)])
    assert got == expected or (expected == "error: " and got.startswith(expected))


def available_memory() -> int:
    for line in pathlib.Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) * 1024
    return 0


def sanitized() -> bool:
    return "libasan" in pathlib.Path("/proc/self/maps").read_text()


big_input = pytest.mark.skipif(
    sanitized() or available_memory() < 8 << 30,
    reason="needs 8 GB of free memory; the sanitizer build runs the small-limit tests only",
)


@big_input
def test_a_segment_of_2_gib_is_refused_with_the_limit_named():
    """One letter followed by 716 million Hangul vowels is one normalisation segment of
    more than 2 GiB: refused, naming the limit, where ICU used to read out of bounds."""
    text = "x" + "\u1161" * 716_000_000
    with pytest.raises(OverflowError) as info:
        vc.normalize_for_matching(text)
    assert str(info.value) == f"{SEGMENT} of {1 + 3 * 716_000_000} bytes exceeds the limit of {LIMIT} bytes"
