"""Texts for the differential tests of redaction: pieces that reach every row of the built-in
sets near its limits (keys, labels, separators, armour lines, markers, non-ASCII letters),
joined at random; and the plain application of a rule set by redaction_probe."""

import json
import random
import string
import subprocess

ALNUM = string.ascii_letters + string.digits
TOKEN = ALNUM + "_-"
B64 = ALNUM + "+/"
HEX = "0123456789abcdef"


def chars(rng: random.Random, alphabet: str, n: int) -> str:
    return "".join(rng.choice(alphabet) for _ in range(n))


NON_ASCII = ["\u00e9", "\u00df", "\u0436", "\u4e2d", "\u017f", "\u212a", "\u0301", "\u00a0", "\u3000", "\u2003",
             "\u203f", "\u0663", "\U0001F600", "\u2028", "\u03a9", "\u0131"]
SEPARATORS = list(" \n\t.,:=\"';)]}>!#([{</+-_") + ["  ", " = ", ": ", "\r\n", '": "']
KEYWORDS = ["password", "passwd", "pwd", "secret", "token", "api_key", "API-KEY", "apikey", "client_secret",
            "refresh-token", "access_token", "auth_token", "credential", "private_key", "Bearer", "bearer", "BEARER",
            "aws_secret", "AWS-SECRET", "secret_access_key", "\u017fecret", "api\u212aey", "Authorization: Bearer "]
PREFIXES = ["sk-ant-", "sk-proj-", "sk-", "ghp_", "gho_", "ghs_", "github_pat_", "AIza", "ya29.", "AKIA", "ASIA",
            "AIPA", "sk_live_", "pk_test_", "rk_live_", "xoxb-", "xoxp-", "https://hooks.slack.com/services/T", "/B",
            "SG.", "AC", "key-", "npm_", "eyJ", "-eyJ", "https:"]
ARMOUR = ["-----BEGIN PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----", "-----END PRIVATE KEY-----",
          "-----END EC PRIVATE KEY-----", "------BEGIN PRIVATE KEY-----", "-----BEGIN PUBLIC KEY-----",
          "-----END PRIVATE KEY----", "-----BEGIN PRIVATE KEY PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----"]
MARKERS = ["[REDACTED:openai]", "[REDACTED:private_key_pem]", "[REDACTED:context_secret]"]


def key_near_threshold(rng: random.Random) -> str:
    """A key of some row with its variable parts around their length limits."""
    n = lambda k: max(0, k + rng.randint(-2, 2))  # noqa: E731
    up = string.ascii_uppercase + string.digits
    return rng.choice([
        lambda: rng.choice(["sk-ant-", "sk-proj-"]) + chars(rng, TOKEN, n(20)),
        lambda: "sk-" + chars(rng, ALNUM, n(20)),
        lambda: rng.choice(["ghp_", "ghr_", "github_pat_"]) + chars(rng, ALNUM + "_", n(30)),
        lambda: "AIza" + chars(rng, TOKEN, n(35)),
        lambda: "ya29." + chars(rng, TOKEN, n(20)),
        lambda: rng.choice(["AKIA", "ANVA", "ASCA"]) + chars(rng, up, n(16)),
        lambda: rng.choice(["sk", "rk", "pk"]) + rng.choice(["_live_", "_test_"]) + chars(rng, ALNUM, n(20)),
        lambda: "xox" + rng.choice("abprseoz") + "-" + chars(rng, ALNUM + "-", n(10)),
        lambda: "https://hooks.slack.com/services/T" + chars(rng, ALNUM, n(2)) + "/B" + chars(rng, ALNUM, n(2)) + "/"
                + chars(rng, ALNUM, n(20)),
        lambda: "SG." + chars(rng, TOKEN, n(20)) + "." + chars(rng, TOKEN, n(20)),
        lambda: "AC" + chars(rng, HEX + "ABCDEF", n(32)),
        lambda: "key-" + chars(rng, HEX, n(32)),
        lambda: "npm_" + chars(rng, ALNUM, n(36)),
        lambda: "eyJ" + ".".join(chars(rng, TOKEN, n(10)) for _ in range(3)),
        lambda: rng.choice(KEYWORDS[:14] + ["aws_secret", "secret-access-key"]) + rng.choice(SEPARATORS)
                + chars(rng, ALNUM + "+/=._-", n(14)) + rng.choice(SEPARATORS + ["", "x", "\u00e9"]),
        lambda: rng.choice(["aws_secret", "SECRET_ACCESS_KEY", "awssecret"]) + rng.choice(['="', ": ", " " * 9, "::"])
                + chars(rng, B64 + "=", n(40)),
        lambda: rng.choice(["Bearer", "bearer"]) + rng.choice([" ", "\t", "\u00a0", "", "  "]) + chars(rng, TOKEN + ".", n(20)),
        lambda: "-".join(chars(rng, HEX, k) for k in (8, 4, 4, 4, 12)),
        lambda: chars(rng, TOKEN, n(32)),
        lambda: chars(rng, B64, n(40)) + "=" * rng.randint(0, 3),
    ])()


PIECES = [  # (weight, maker)
    (15, lambda rng: chars(rng, TOKEN, rng.randint(1, 60))),
    (7, lambda rng: chars(rng, B64, rng.randint(30, 70)) + "=" * rng.randint(0, 3)),
    (5, lambda rng: chars(rng, rng.choice([HEX, HEX.upper()]), rng.randint(8, 50))),
    (15, lambda rng: rng.choice(SEPARATORS)),
    (8, lambda rng: rng.choice(NON_ASCII)),
    (8, lambda rng: rng.choice(KEYWORDS)),
    (8, lambda rng: rng.choice(PREFIXES)),
    (5, lambda rng: rng.choice(ARMOUR)),
    (3, lambda rng: rng.choice(MARKERS)),
    (26, key_near_threshold),
]


def piece(rng: random.Random) -> str:
    return rng.choices([make for _, make in PIECES], [weight for weight, _ in PIECES])[0](rng)


def generated_texts(seed: int, count: int) -> list[str]:
    rng = random.Random(seed)
    return ["".join(piece(rng) for _ in range(rng.randint(1, 25))) for _ in range(count)]


def plain_results(probe_program, texts: list[str], rules: str = "spec") -> list[dict]:
    """The plain application of a built-in set (or "@" and a document's path) to each text,
    by redaction_probe (found with the probe_program fixture)."""
    path = probe_program("redaction_probe")
    data = b"".join(b"%d\n%s" % (len(t.encode()), t.encode()) for t in texts)
    out = subprocess.run([str(path), rules], input=data, capture_output=True, check=True).stdout.decode()
    return [json.loads(line) for line in out.split("\n")[:-1]]


