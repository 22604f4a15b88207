"""Redaction with decoding (encoded runs that hide a secret become one marker) and redaction
as a stream (every way of cutting a text into chunks gives what redact() gives on the whole)."""

import base64
import binascii
import json
import random
import urllib.parse

import pytest
from hypothesis import given, settings, strategies as st

import vardex_core as vc
from redaction_texts import generated_texts
from test_rules import REGION_PIECES, USER_PIECES, USER_RULES, user_texts

GITHUB = "ghp_" + "Ab1" * 12  # 40 characters
SECRET_TEXT = f"config: token {GITHUB} end"


def escaped_u(text: str) -> str:
    """Every UTF-16 code unit as "\\uXXXX" (characters beyond the BMP as surrogate pairs)."""
    units = text.encode("utf-16-be")
    return "".join(f"\\u{units[i]:02x}{units[i + 1]:02x}" for i in range(0, len(units), 2))


def escaped_x(text: str) -> str:
    return "".join(f"\\x{b:02x}" for b in text.encode())


# ---------------------------------------------------------------------------------------
# Decoding

ENCODINGS = {
    "base64": lambda t: base64.b64encode(t.encode()).decode(),
    "base64 without padding": lambda t: base64.b64encode(t.encode()).decode().rstrip("="),
    "base64url": lambda t: base64.urlsafe_b64encode((t + "\u00e9?>").encode()).decode(),
    "hex": lambda t: binascii.hexlify(t.encode()).decode(),
    "hex after 0x": lambda t: "0x" + binascii.hexlify(t.encode()).decode().upper(),
    "percent-encoding": lambda t: urllib.parse.quote(t, safe=""),
    "\\u escapes": escaped_u,
    "\\x escapes": escaped_x,
    "\\u escapes with a surrogate pair": lambda t: escaped_u(t.replace(" ", "\U0001F511")),
}


@pytest.mark.parametrize("name", ENCODINGS)
def test_an_encoded_secret_becomes_one_marker(name):
    run = ENCODINGS[name](SECRET_TEXT)
    text = f"payload: {run} (sent)"
    r = vc.Redactor("spec", decode=True)
    result = r.redact(text)
    findings = r.find(text)
    decoded_runs = [f for f in findings if text[f.start:f.end] != GITHUB]
    assert decoded_runs and decoded_runs[0].kind == "github" and decoded_runs[0].rule == "github"
    f = decoded_runs[0]
    assert text[f.start:f.end] in run and len(text[f.start:f.end]) >= 16
    assert result.redacted == text[:f.start] + "[REDACTED:github]" + text[f.end:]
    assert result.found[0].kind == "github" and result.found[0].length == len(text[f.start:f.end].encode("utf-16-le")) // 2
    assert r.contains(text)
    # Without decoding the run is left alone (or found as base64 or a token, never as github).
    assert "github" not in [m.kind for m in vc.Redactor("spec").redact(text).found]


def b64(text: str) -> str:
    return base64.b64encode(text.encode()).decode()


@pytest.mark.parametrize("text, found", [
    (b64(urllib.parse.quote(SECRET_TEXT, safe="")), ["github"]),
    (b64(b64(SECRET_TEXT)), ["github"]),
    (binascii.hexlify(b64(SECRET_TEXT).encode()).decode(), ["github"]),
    (b64(b64(b64(SECRET_TEXT))), []),
])
def test_decoding_goes_two_levels_deep(text, found):
    github_only = [{"id": "github", "kind": "github", "pattern": r"\bghp_[A-Za-z0-9_]{30,}"}]
    assert [m.kind for m in vc.Redactor(github_only, decode=True).redact(text).found] == found


@pytest.mark.parametrize("text", [
    # too short, binary, or nothing secret inside
    base64.b64encode(b"ghp_abc").decode(),
    base64.b64encode(bytes(range(256))).decode(),
    base64.b64encode(b"just an ordinary sentence, nothing to hide").decode(),
    urllib.parse.quote("a%20b plain words, no secret here", safe=""),
    # a run longer than 64 KiB is not decoded
    base64.b64encode((SECRET_TEXT + " " * (60 << 10)).encode()).decode().rstrip("="),
])
def test_runs_that_hide_nothing_stay_as_they_are(text):
    decoded = vc.Redactor("spec", decode=True).redact(text)
    plain = vc.Redactor("spec").redact(text)
    assert (decoded.redacted, [m.kind for m in decoded.found]) == (plain.redacted, [m.kind for m in plain.found])
    assert vc.Redactor("spec", decode=True).contains(text) is vc.Redactor("spec").contains(text)


def test_decoding_changes_only_runs_that_hide_a_secret():
    plain, decoding = vc.Redactor("spec"), vc.Redactor("spec", decode=True)
    changed = 0
    for text in generated_texts(51, 500):
        text = text.replace("%", "")  # no percent-encoding
        expected = plain.redact(text)
        got = decoding.redact(text)
        if (got.redacted, [m.kind for m in got.found]) != (expected.redacted, [m.kind for m in expected.found]):
            changed += 1
            # A decoded run is reported first, under the kind found inside it.
            assert got.found[0].kind in {m.kind for m in plain.redact(text + " ").found} | {"generic_token", "base64"} \
                or decoding.find(text)[0].end - decoding.find(text)[0].start >= 16
    assert changed < 50


# ---------------------------------------------------------------------------------------
# Streams

def streamed(redactor: vc.Redactor, chunks: list[str]) -> tuple[str, list[tuple[str, int]]]:
    s = redactor.stream()
    out = "".join(s.feed(c) for c in chunks) + s.finish()
    return out, sorted((m.kind, m.length) for m in s.found)


def whole(redactor: vc.Redactor, text: str) -> tuple[str, list[tuple[str, int]]]:
    r = redactor.redact(text)
    return r.redacted, sorted((m.kind, m.length) for m in r.found)


def cut(text: str, points: list[int]) -> list[str]:
    points = sorted({min(p, len(text)) for p in points})
    return [text[a:b] for a, b in zip([0] + points, points + [len(text)])]


REDACTORS = {
    "spec": lambda: vc.Redactor("spec"),
    "extended": lambda: vc.Redactor("extended"),
    "user": lambda: vc.Redactor(json.dumps(USER_RULES)),
    "spec, decoding": lambda: vc.Redactor("spec", decode=True),
}
POOLS = {
    "spec": generated_texts(61, 300),
    "extended": user_texts(65, 300, USER_PIECES + REGION_PIECES),
    "user": user_texts(62, 300),
    "spec, decoding": [t + " " + base64.b64encode(t.encode()).decode() for t in generated_texts(63, 200)],
}


@pytest.mark.parametrize("name", REDACTORS)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_every_chunking_gives_the_whole_redaction(name, data):
    redactor = REDACTORS[name]()
    text = data.draw(st.sampled_from(POOLS[name]))
    points = data.draw(st.lists(st.integers(0, len(text)), max_size=12))
    assert streamed(redactor, cut(text, points)) == whole(redactor, text)


EDGES = [
    "a hex token at the very end " + "0123456789abcdef" * 3,
    "password" + " " * 30 + "=  hunter2hunter2",
    "Authorization: Bearer\u00a0" + "t0ken" * 6,
    "-----BEGIN EC PRIVATE KEY-----\n" + "MHcCAQEE" * 20 + "\n-----END EC PRIVATE KEY-----",
    "blob " + base64.b64encode(bytes(range(40, 100))).decode() + "==",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlMDEyMzQ1Njc4OQ",
    "\U0001F600" * 5 + "sk-ant-" + "x" * 25 + "\u00e9",
    "https://hooks.slack.com/services/T0000/B0000/" + "X" * 24,
    base64.b64encode(SECRET_TEXT.encode()).decode(),
    # Regions that allow what lies inside them (the extended set's data URIs, MIME bodies
    # and public key blocks; the user document's certificates).
    "an icon data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ and Zx81kQp3LmT7vR2wYc9bN4",
    "Content-Transfer-Encoding: base64\r\nX-Note: a\r\n\r\nQmVhckVhdHNCZWVmMTIzNDU2Nzg5MGFiY2RlZmdoaWprbG1u\r\n\r\nrest",
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQmVhckVhdHNCZWVmMTIzNDU2\n-----END CERTIFICATE-----\n",
]


@pytest.mark.parametrize("text", EDGES)
def test_two_chunks_cut_anywhere(text):
    for redactor in (vc.Redactor("spec"), vc.Redactor("spec", decode=True), vc.Redactor(json.dumps(USER_RULES)),
                     vc.Redactor("extended")):
        expected = whole(redactor, text)
        for i in range(len(text) + 1):
            assert streamed(redactor, [text[:i], text[i:]]) == expected, i
        assert streamed(redactor, list(text)) == expected


def test_the_rest_of_a_marker_that_a_later_rule_cut_ends_the_stream():
    # The second rule takes the start of the first rule's marker; the rest of that marker
    # stands for no input and lies where the text ends.
    redactor = vc.Redactor([{"id": "a", "kind": "a", "pattern": r"pin: ([A-Za-z0-9]{6,})", "secret_group": 1},
                            {"id": "b", "kind": "b", "pattern": r"\[RED"}])
    text = "pin: 12ab34cd8D8"
    assert whole(redactor, text)[0] == "pin: [REDACTED:b]ACTED:a]"
    for i in range(len(text) + 1):
        assert streamed(redactor, [text[:i], text[i:]]) == whole(redactor, text), i


def test_a_long_stream_gives_out_text_as_it_goes():
    r = vc.Redactor("spec")
    # About 1.3 MB; armour begin lines would hold everything after them until their end line.
    text = "\n".join(generated_texts(64, 3000)).replace("BEGIN", "BEGAN") * 2
    s = r.stream()
    out = []
    rng = random.Random(5)
    pos = 0
    while pos < len(text):
        n = rng.randint(1, 9000)
        out.append(s.feed(text[pos:pos + n]))
        pos += n
        # What is held back stays small: the redaction of prose is decided a few runs back.
        assert pos - sum(map(len, out)) < (64 << 10) + 40 * len(r.redact(text[:pos]).found)
    out.append(s.finish())
    assert "".join(out) == r.redact(text).redacted


def test_a_stream_holds_back_a_bounded_amount():
    """An armour begin line whose end line is far away would hold everything: past the bound
    the stream gives out the older text as it stands."""
    r = vc.Redactor("spec")
    s = r.stream()
    s.feed("-----BEGIN RSA PRIVATE KEY-----\n")
    chunk = "abc def ghi\n" * 5000  # 60 KB
    given_out = 0
    for i in range(64):
        given_out += len(s.feed(chunk))
        assert (i + 1) * len(chunk) - given_out <= (1 << 20) + len(chunk)
    rest = s.finish()
    assert given_out + len(rest) > 64 * len(chunk)


def test_stream_surface():
    r = vc.Redactor("spec")
    s = r.stream()
    assert repr(s) == "RedactStream(found=[0 matches], finished=False)"
    out = s.feed("x ghp_" + "a" * 36 + " y") + s.finish()
    assert out == "x [REDACTED:github] y"
    assert [(m.kind, m.length) for m in s.found] == [("github", 40)] and s.found is not s.found
    assert repr(s) == "RedactStream(found=[1 matches], finished=True)"
    with pytest.raises(ValueError, match="the RedactStream is finished"):
        s.feed("more")
    with pytest.raises(ValueError, match="the RedactStream is finished"):
        s.finish()
    with pytest.raises(TypeError) as info:
        r.stream().feed(b"bytes")
    assert info.value.__notes__ == ["while processing 'chunk'"]
    with pytest.raises(TypeError):
        vc.RedactStream()
    with pytest.raises(AttributeError):
        s.found = []
