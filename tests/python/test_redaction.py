"""Secret redaction and detection: the table's rows on real-looking keys and their near
misses, the pass semantics, the Unicode dialect, the fast passes against the plain patterns
(redaction_probe) and against Python's re, and hostile inputs."""

import base64
import collections
import random
import string

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import redaction_oracle
import vardex_core as vc
from redaction_texts import (ALNUM, B64, HEX, TOKEN, chars, generated_texts, plain_results)

KINDS = [
    "anthropic", "openai_project", "openai", "github", "google", "google_oauth", "aws_access_key", "stripe", "slack",
    "slack_webhook", "sendgrid", "twilio_sid", "mailgun", "npm_token", "jwt", "private_key_pem", "aws_secret_key",
    "generic_token", "base64", "context_secret", "bearer",
]


def kinds(text: str) -> list[str]:
    return [m.kind for m in vc.redact_secrets(text).found]


def pem(key) -> str:
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


def traditional_pem(key) -> str:
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption()).decode()


def samples() -> list[tuple[str, str, str]]:
    """(kind, text, the part that is replaced) for one real-looking key of each vendor format."""
    rng = random.Random(5)
    b64url = ALNUM + "_-"
    jwt = ("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0Ijox"
           "NTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c")
    rows = [
        ("anthropic", "sk-ant-api03-" + chars(rng, b64url, 93) + "AA"),
        ("anthropic", "sk-ant-admin01-" + chars(rng, b64url, 93) + "AA"),
        ("openai_project", "sk-proj-" + chars(rng, b64url, 74) + "T3BlbkFJ" + chars(rng, b64url, 74)),
        ("openai", "sk-" + chars(rng, ALNUM, 20) + "T3BlbkFJ" + chars(rng, ALNUM, 20)),
        ("github", "ghp_" + chars(rng, ALNUM, 36)),
        ("github", "gho_" + chars(rng, ALNUM, 36)),
        ("github", "ghu_" + chars(rng, ALNUM, 36)),
        ("github", "ghs_" + chars(rng, ALNUM, 36)),
        ("github", "ghr_" + chars(rng, ALNUM, 36)),
        ("github", "github_pat_11" + chars(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 20) + "_" + chars(rng, ALNUM, 59)),
        ("google", "AIza" + chars(rng, b64url, 35)),
        ("google_oauth", "ya29.a0" + chars(rng, b64url, 150)),
        ("aws_access_key", "AKIAIOSFODNN7EXAMPLE"),
        ("aws_access_key", "ASIA" + chars(rng, string.ascii_uppercase + string.digits, 16)),
        ("aws_access_key", "AROA" + chars(rng, string.ascii_uppercase + string.digits, 16)),
        ("stripe", "sk_live_51" + chars(rng, ALNUM, 97)),
        ("stripe", "rk_test_" + chars(rng, ALNUM, 24)),
        ("stripe", "pk_live_" + chars(rng, ALNUM, 24)),
        ("slack", "xoxb-1234567890123-1234567890123-" + chars(rng, ALNUM, 24)),
        ("slack", "xoxp-1234567890123-1234567890123-1234567890123-" + chars(rng, HEX, 32)),
        ("slack", "xoxe-1-" + chars(rng, ALNUM, 140)),
        ("slack_webhook", "https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX"),
        ("sendgrid", "SG." + chars(rng, b64url, 22) + "." + chars(rng, b64url, 43)),
        ("twilio_sid", "AC" + chars(rng, HEX, 32)),
        ("mailgun", "key-" + chars(rng, HEX, 32)),
        ("npm_token", "npm_" + chars(rng, ALNUM, 36)),
        ("jwt", jwt),
        ("private_key_pem", pem(ec.generate_private_key(ec.SECP256K1())).strip()),
        ("private_key_pem", traditional_pem(ec.generate_private_key(ec.SECP256R1())).strip()),
        ("private_key_pem", traditional_pem(rsa.generate_private_key(65537, 1024)).strip()),
        ("private_key_pem", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
                            "-----END OPENSSH PRIVATE KEY-----"),
        ("aws_secret_key", "secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
        ("aws_secret_key", "SECRET-ACCESS-KEY:\t" + base64.b64encode(bytes(range(30))).decode()),
        ("generic_token", "tok_" + chars(rng, ALNUM, 20) + "9" + chars(rng, "ghijkz", 12)),
        ("base64", base64.b64encode(bytes(range(200, 240))).decode()),
        ("context_secret", "hunter2hunter2!x"[:-2] + "Zq"),
        ("bearer", chars(rng, ALNUM, 30) + "." + chars(rng, ALNUM, 12)),
    ]
    contexts = {
        "aws_secret_key": "aws_{}",
        "context_secret": "password={}",
        "bearer": "Authorization: Bearer {}",
    }
    return [(kind, contexts.get(kind, "{}").format(secret), secret) for kind, secret in rows]


@pytest.mark.parametrize("kind, text, secret", samples(), ids=lambda v: v if v in KINDS else "")
def test_each_vendor_format_is_reported_under_its_own_kind(kind, text, secret):
    for context in ("{}", "note: {} end", "(\"{}\")", "{}\n"):
        wrapped = context.format(text)
        r = vc.redact_secrets(wrapped)
        assert [(m.kind, m.length) for m in r.found] == [(kind, redaction_oracle.utf16_length(secret))], wrapped
        assert r.redacted == wrapped.replace(secret, f"[REDACTED:{kind}]", 1)
        assert vc.contains_secret(wrapped)


# Rows whose pattern begins with a word boundary.
BOUNDARY_ROWS = set(KINDS[:9] + KINDS[10:15] + ["generic_token"])


@pytest.mark.parametrize("kind, text, secret", samples(), ids=lambda v: v if v in KINDS else "")
def test_a_letter_right_before_the_key(kind, text, secret):
    found = kinds("\u00e9" + text)
    if kind in BOUNDARY_ROWS:
        assert kind not in found
    else:
        assert found == [kind]


@pytest.mark.parametrize("text, reported", [
    # too short for the vendor rows, and too short or too plain for the generic ones
    ("sk-ant-" + "a" * 19, []),
    ("sk-proj-" + "a" * 19, []),
    ("sk-" + "a" * 19, []),
    ("ghp_" + "a" * 29, []),
    ("AIza" + "a" * 34, []),
    ("ya29." + "a" * 19, []),
    ("AKIA" + "A" * 15, []),
    ("sk_live_" + "a" * 19, []),
    ("xoxb-" + "a" * 9, []),
    ("https://hooks.slack.com/services/T1/B1/" + "a" * 19, []),
    ("SG." + "a" * 20 + "." + "a" * 19, []),
    ("AC" + "a" * 31, []),
    ("key-" + "a" * 31, []),
    ("npm_" + "a" * 35, []),
    ("eyJ" + "a" * 10 + "." + "a" * 10 + "." + "a" * 9, []),
    # a word character right before the key: no word boundary
    ("\u00e9sk-" + "a" * 30, []),
    ("\u00e9sk-" + "a1" * 20, ["generic_token"]),  # the "-" after "k" starts a token
    ("\u00e9ghp_" + "a1" * 18, []),
    ("\u00e9AKIAIOSFODNN7EXAMPLE", []),
    ("\u0436AIza" + "a" * 35, []),
    ("x\u203fsk_live_" + "a" * 24, []),  # connector punctuation is a word character
    ("AKIAIOSFODNN7EXAMPLE\u0301", []),  # so is a combining mark after the key
    ("AKIAIOSFODNN7EXAMPLE1", []),
    ("AC" + "a" * 32 + "g", []),
    ("key-" + "A" * 32, []),  # mailgun keys are lower-case hex
    # UUIDs and hex digests
    ("id 123e4567-e89b-12d3-a456-426614174000 ok", []),
    ("id 123e4567-e89b-12d3-a456-426614174000", []),
    ("123e4567-e89b-12d3-a456-426614174000x" + "1" * 10, ["generic_token"]),
    ("sha " + "0123456789abcdef" * 2 + "01234567", []),
    ("sha " + "0123456789abcdef" * 2 + "01234567 more", ["generic_token"]),
    ("sha " + "0123456789abcdef" * 2 + "01234567\n", ["generic_token"]),  # "$" is only the very end
    ("a" * 40, []),
    ("1" * 40, []),
    ("a1" * 16, []),  # hex digits only, up to the end
    ("g1" * 16, ["generic_token"]),
    ("g1" * 15 + "g", []),
    # base64 needs a symbol, a digit and a letter, and nothing of its alphabet after "=="
    ("Zm9v" * 10, ["generic_token"]),
    ("Zm9v/" * 8, ["base64"]),
    ("Zm9v/" * 8 + "===", []),
    ("Zm9v/" * 8 + "==", ["base64"]),
    ("ab/cd/ef+gh/ij/kl/mn/op/qr/st/uv/wx/yz/ABCD", []),
    # labelled values
    ("password=" + "a" * 11, []),
    ("password=" + "a" * 12 + "!", []),
    ("xpassword=" + "a" * 12, []),
    ("my_password=" + "a" * 12, []),
    ("my-password=" + "a" * 12, ["context_secret"]),
    ("\u017fpassword=" + "a" * 12, []),  # "ſ" is a letter of [A-Za-z] under case-insensitive matching
    ("\u212aBearer " + "a" * 20, []),
    ("Bearer " + "a" * 19, []),
    ("xBearer " + "a" * 20, []),
    ("Bearer\u180e" + "a" * 20, []),  # the Mongolian vowel separator is not white space
    ("aws_secret=" + "A" * 39, []),
    ("-----BEGIN PRIVATE KEY-----\nabc\n", []),
    ("-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----", []),
    ("-----BEGIN PRIVATE KEY----\nabc\n-----END PRIVATE KEY-----", []),
])
def test_near_misses(text, reported):
    assert kinds(text) == reported
    assert vc.contains_secret(text) is bool(reported)


@pytest.mark.parametrize("text, redacted, found", [
    ("", "", []),
    ("nothing to see here", "nothing to see here", []),
    ("Authorization: Bearer " + "Ab1" * 10, "Authorization: Bearer [REDACTED:bearer]", [("bearer", 30)]),
    ("password=abcdefgh123456", "password=[REDACTED:context_secret]", [("context_secret", 14)]),
    ("PASSWORD: abcdefgh123456", "PASSWORD: [REDACTED:context_secret]", [("context_secret", 14)]),
    ('api_key: "abcdefgh12345678",', 'api_key: "[REDACTED:context_secret]",', [("context_secret", 16)]),
    ("access_token=access_token", "[REDACTED:context_secret]=access_token", [("context_secret", 12)]),
    ("token = 'abcdefghijklmnop'", "token = '[REDACTED:context_secret]'", [("context_secret", 16)]),
    ("{'secret':'abcdefghijklmnop'}", "{'secret':'[REDACTED:context_secret]'}", [("context_secret", 16)]),
    # case-insensitive rows fold "ſ" to "s" and the Kelvin sign to "k"
    ("pa\u017f\u017fword=abcdefghijklmn", "pa\u017f\u017fword=[REDACTED:context_secret]", [("context_secret", 14)]),
    ("api_\u212aey=abcdefghijklmn", "api_\u212aey=[REDACTED:context_secret]", [("context_secret", 14)]),
    ("bearer\u3000" + "x" * 20 + "\u017f", "bearer\u3000[REDACTED:bearer]", [("bearer", 21)]),
    ("Bearer\u00a0" + "a" * 25, "Bearer\u00a0[REDACTED:bearer]", [("bearer", 25)]),
    ("key: 0123456789abcdef0123456789abcdef01234567.", "key: [REDACTED:generic_token].", [("generic_token", 40)]),
    ("36 chars " + "ghijkl" * 5 + "123456", "36 chars [REDACTED:generic_token]", [("generic_token", 36)]),
    # identical secrets twice; earlier rows are reported first whatever their position
    ("a ghp_" + "x" * 36 + " b ghp_" + "x" * 36, "a [REDACTED:github] b [REDACTED:github]",
     [("github", 40), ("github", 40)]),
    ("password=abcdefghijklmn then sk-ant-" + "a" * 20,
     "password=[REDACTED:context_secret] then [REDACTED:anthropic]", [("anthropic", 27), ("context_secret", 14)]),
    # a later pass sees the earlier markers, never the secrets they replaced
    ("password=sk-" + "a" * 20, "password=[REDACTED:openai]", [("openai", 23)]),
    # characters outside the Basic Multilingual Plane count twice
    ("-----BEGIN PRIVATE KEY-----\n\U0001F600\n-----END PRIVATE KEY-----", "[REDACTED:private_key_pem]",
     [("private_key_pem", 56)]),
    ("-----BEGIN A PRIVATE KEY-----x-----END B PRIVATE KEY----------END PRIVATE KEY-----", "[REDACTED:private_key_pem]"
     "-----END PRIVATE KEY-----", [("private_key_pem", 57)]),
])
def test_redaction_cases(text, redacted, found):
    r = vc.redact_secrets(text)
    assert r.redacted == redacted
    assert [(m.kind, m.length) for m in r.found] == found
    assert vc.contains_secret(text) is bool(found)


def test_result_records():
    r = vc.redact_secrets('say "hi"\n\tto sk-ant-' + "a" * 20 + "\u200b")
    assert repr(r) == 'RedactResult(redacted="say \\"hi\\"\\n\\tto [REDACTED:anthropic]\\u{200b}", found=[1 matches])'
    assert repr(r.found[0]) == "SecretMatch(kind='anthropic', length=27)"
    assert repr(vc.redact_secrets("plain")) == 'RedactResult(redacted="plain", found=[0 matches])'
    assert r.found is not r.found and r.found[0] is not r.found[0] and type(r.found) is list
    assert type(r.found[0].length) is int and type(r.redacted) is str


# ---------------------------------------------------------------------------------------
# The fast passes against the plain patterns

def module_result(text: str) -> dict:
    r = vc.redact_secrets(text)
    return {"redacted": r.redacted, "found": [[m.kind, m.length] for m in r.found], "contains": vc.contains_secret(text)}


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_fast_passes_equal_the_plain_patterns(probe_program, seed):
    texts = generated_texts(seed, 4000)
    plain = plain_results(probe_program, texts)
    reported = collections.Counter(kind for p in plain for kind, _ in p["found"])
    assert set(reported) == set(KINDS) and min(reported.values()) >= 10, reported  # the generator reaches every row
    for text, expected in zip(texts, plain):
        assert module_result(text) == expected, text


def test_detection_sees_across_its_chunks(probe_program):
    """Detection goes through long texts in chunks; secrets before, across and after chunk
    edges, and texts made of many generated ones, answer as the plain patterns do."""
    filler = "plain words of prose, nothing secret here. " * 4000  # 172 KB
    begin, end = "-----BEGIN PRIVATE KEY-----\n", "\n-----END PRIVATE KEY-----"
    texts = [
        filler,
        filler + "ghp_" + "x" * 36,
        begin + filler + end,
        begin + filler,
        "password" + " " * 70000 + "= abcdefghijklmnop ",
        "Bearer" + "\u00a0" * 70000 + "a" * 20,
        "x" * 65530 + "/" + "a1" * 40 + " " + filler,
        ". " * (3 * 32768 - 3) + "ghp_" + "x" * 36 + " " + filler,  # across the second chunk's edge
        filler * 3 + "password=" + "a1b2c3d4e5f6",  # chunks grow: past the third edge
        "\n".join(generated_texts(4, 600)),
    ]
    for text, expected in zip(texts, plain_results(probe_program, texts)):
        assert module_result(text) == expected, text[:80]


def test_python_re_agrees_on_its_common_dialect():
    patterns = redaction_oracle.load_patterns()
    differ = set("\u0301\u203f\u0131\u0130")  # marks, connector punctuation, dotless i: the dialects differ
    texts = [t for t in generated_texts(9, 3000) if not differ & set(t)]
    for text in texts:
        redacted, found = redaction_oracle.redact(text, patterns)
        r = vc.redact_secrets(text)
        assert (r.redacted, [(m.kind, m.length) for m in r.found]) == (redacted, found), text
        assert vc.contains_secret(text) is redaction_oracle.contains(text, patterns)


# ---------------------------------------------------------------------------------------
# Hostile inputs: each is linear work (timed in bench/bench_redaction.py) and none faults

MB = 1 << 20


def token_runs(rng: random.Random) -> str:
    return " ".join(chars(rng, TOKEN, 4000) for _ in range(MB // 4001))


# name: (text from a seeded generator, the kinds reported; None for a base64 blob, whose
# token runs go first and the rest as base64)
HOSTILE = {
    "begin lines without end lines": (lambda rng: "-----BEGIN RSA PRIVATE KEY-----\n" * (MB // 32), []),
    "begin and end lines of different labels": (
        lambda rng: "-----BEGIN EC PRIVATE KEY-----\nx\n-----END RSA PRIVATE KEY-----\n" * (MB // 64),
        ["private_key_pem"] * (MB // 64)),
    '"a-" repeated': (lambda rng: "a-" * (MB // 2), []),
    '"1" then "-a" repeated': (lambda rng: "1" + "-a" * (MB // 2), ["generic_token"]),
    "hex on one line": (lambda rng: chars(rng, HEX, MB) + "\n", ["generic_token"]),
    "hex to the end": (lambda rng: chars(rng, HEX, MB), []),
    "base64 without padding": (lambda rng: base64.b64encode(rng.randbytes(MB * 3 // 4)).decode().rstrip("="), None),
    '"password=" repeated': (lambda rng: "password=" * (MB // 9), ["context_secret"]),
    "token runs between single spaces": (token_runs, ["generic_token"] * (MB // 4001)),
    '"-eyJ" repeated': (lambda rng: "-eyJ" * (MB // 4) + ".aaaaaaaaaa.aaaaaaaaaa", ["jwt"]),
    '"sk-" repeated': (lambda rng: "sk-" * (MB // 3), []),
    "Bearer and a long token": (lambda rng: "Bearer " + "a" * MB + "\u00e9", []),
}


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_inputs_do_not_fault(name):
    make, reported = HOSTILE[name]
    text = make(random.Random(11))
    found = kinds(text)
    if reported is not None:
        assert found == reported
    else:
        assert found and set(found) <= {"generic_token", "base64"}
    assert vc.contains_secret(text) is bool(found)


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_inputs_do_not_fault_the_extended_set(name):
    text = HOSTILE[name][0](random.Random(11))
    r = vc.Redactor("extended")
    assert r.contains(text) is bool(r.redact(text).found) or r.contains(text)


def test_an_aborted_search_is_an_internal_fault_and_counts_as_a_secret():
    text = " npm_" + "a" * (4 * MB) + "_"  # backing off over 4 M characters exceeds the step limit
    with pytest.raises(BaseException) as info:
        vc.redact_secrets(text)
    assert type(info.value).__name__ == "InternalFault" and not isinstance(info.value, Exception)
    assert str(info.value) == "redaction search aborted for kind npm_token: match limit exceeded"
    assert vc.contains_secret(text) is True
