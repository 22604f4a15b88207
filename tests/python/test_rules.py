"""Rule sets: rules documents and their faults, the samples of every built-in row, what a rule
does with its matches (keywords, secret group, entropy, allow entries of every target),
inclusion and amendment, the passes of every set against the plain rules (redaction_probe),
find() positions, and the Redactor surface."""

import concurrent.futures
import json
import pathlib
import random

import pytest
from hypothesis import given, settings, strategies as st

import redaction_oracle
import vardex_core as vc
from redaction_texts import ALNUM, HEX, chars, generated_texts, plain_results

ROOT = pathlib.Path(__file__).resolve().parents[2]
SPEC_DOCUMENT = json.loads((ROOT / "core" / "redaction_patterns.json").read_text())


def spec_rule(row: dict, **extra) -> dict:
    """A row of the shipped redaction table as a rule mapping."""
    rule = {"id": row["kind"], "kind": row["kind"], "pattern": row["pattern"],
            "flags": "i" if "i" in row["flags"] else "", "secret_group": 1 if row["group_only"] else 0}
    rule.update(extra)
    return rule


def document(rules: list, **top) -> str:
    return json.dumps({"version": 1, "rules": rules, **top})


def redacted(rules, text: str, **options) -> str:
    return vc.Redactor(rules, **options).redact(text).redacted


def assert_as_plain_rules(doc: dict, text: str, cut_every: int = 0) -> None:
    """`doc` redacts `text` as its rules applied with Python's `re` do; with `cut_every`,
    so does a stream given the text in two parts cut at every that many characters."""
    redactor = vc.Redactor(json.dumps(doc))
    r = redactor.redact(text)
    assert (r.redacted, [(m.kind, m.length) for m in r.found]) == redaction_oracle.redact_rules(
        text, redaction_oracle.load_rules(doc))
    for cut in range(1, len(text), cut_every) if cut_every else ():
        s = redactor.stream()
        assert s.feed(text[:cut]) + s.feed(text[cut:]) + s.finish() == r.redacted, cut


# ---------------------------------------------------------------------------------------
# Samples of the built-in rows

@pytest.mark.parametrize("row", SPEC_DOCUMENT["patterns"], ids=lambda r: r["kind"])
def test_spec_row_samples(row):
    samples = row["samples"]
    assert samples["match"] and samples["no_match"] and row["comment"]
    alone = vc.Redactor([spec_rule(row)])
    for text in samples["match"]:
        assert [f.rule for f in alone.find(text)] and {f.rule for f in alone.find(text)} == {row["kind"]}, text
    for text in samples["no_match"]:
        assert alone.find(text) == [], text
    # The compile-time check agrees.
    vc.Redactor([spec_rule(row, samples=samples)])


# ---------------------------------------------------------------------------------------
# Documents and their faults

GOOD_RULE = {"id": "ticket", "kind": "ticket", "pattern": r"\bTCK-[0-9]{8}\b"}


@pytest.mark.parametrize("rules, message", [
    ('{"version": 1, "rules": [', "invalid rules: rules document: not valid JSON: "),
    ('{"rules": []}', 'invalid rules: rules document: missing "version"'),
    ('{"version": 2, "rules": []}', 'invalid rules: rules document: "version" must be 1'),
    ('{"version": 1}', 'invalid rules: rules document: missing "rules"'),
    ('{"version": 1, "rules": {}}', 'invalid rules: rules document: "rules" must be a list'),
    ('{"version": 1, "rules": [], "rule": []}', 'invalid rules: rules document: unknown key "rule"'),
    ('{"version": 1, "include": "spex"}', 'invalid rules: rules document: "include" names no built-in rule set: "spex"'),
    ('{"version": 1, "include": "spec", "amend": {"nope": {}}}',
     'invalid rules: rules document: "amend" names "nope", which is not an included rule'),
    ('{"version": 1, "include": "spec", "amend": {"jwt": {"pattern": "x"}}}',
     'invalid rules: amend "jwt": unknown key "pattern"'),
    ('{"version": 1, "rules": [], "allow": [{"pattern": "("}]}',
     "invalid rules: rules document: allow 0: bad pattern: missing closing parenthesis at offset 1"),
    (["x"], "invalid rules: rules[0]: must be an object"),
    ([{"kind": "k", "pattern": "ab"}], 'invalid rules: rules[0]: missing "id"'),
    ([{"id": "Bad-Id", "kind": "k", "pattern": "ab"}], 'invalid rules: rules[0]: "id" must be 1 to 64 of the characters'),
    ([{"id": "x", "pattern": "ab"}], 'invalid rules: rule "x": missing "kind"'),
    ([{"id": "x", "kind": "k k", "pattern": "ab"}], 'invalid rules: rule "x": "kind" must be 1 to 64'),
    ([{"id": "x", "kind": "k"}], 'invalid rules: rule "x": missing "pattern"'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "flag": "i"}], 'invalid rules: rule "x": unknown key "flag"'),
    ([{"id": "x", "kind": "k", "pattern": "a(b"}],
     'invalid rules: rule "x": bad pattern: missing closing parenthesis at offset 3'),
    ([{"id": "x", "kind": "k", "pattern": "[a-"}],
     'invalid rules: rule "x": bad pattern: missing terminating ] for character class at offset 3'),
    ([{"id": "x", "kind": "k", "pattern": "a*"}], 'invalid rules: rule "x": the pattern can match empty text'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "flags": "g"}], 'invalid rules: rule "x": "flags" must be "" or "i"'),
    ([{"id": "x", "kind": "k", "pattern": "(a)b", "secret_group": 2}],
     'invalid rules: rule "x": "secret_group" is 2 but the pattern has 1 capturing groups'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "secret_group": -1}],
     'invalid rules: rule "x": "secret_group" must be a whole number from 0 to 99'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "keywords": "ab"}],
     'invalid rules: rule "x": "keywords" must be a list of non-empty strings'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "keywords": [""]}],
     'invalid rules: rule "x": "keywords" must be a list of non-empty strings'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "entropy": -1}],
     'invalid rules: rule "x": "entropy" must be a number of at least 0'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "entropy": "high"}],
     'invalid rules: rule "x": "entropy" must be a number of at least 0'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "allow": ["("]}],
     'invalid rules: rule "x": allow 0: bad pattern: missing closing parenthesis at offset 1'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "allow": [{"pattern": "a", "target": "word"}]}],
     'invalid rules: rule "x": allow 0: "target" must be "secret", "match", "line" or "region"'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "allow": [{"target": "line"}]}],
     'invalid rules: rule "x": allow 0: missing "pattern"'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "allow": [""]}], 'invalid rules: rule "x": allow 0: the pattern is empty'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "samples": {"match": ["xyz"]}}],
     'invalid rules: rule "x": sample "xyz" should match but gives no finding'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "samples": {"no_match": ["cab\\n"]}}],
     'invalid rules: rule "x": sample "cab\\\\n" should not match but gives a finding'),
    ([{"id": "x", "kind": "k", "pattern": "ab", "samples": {"maybe": []}}],
     'invalid rules: rule "x": unknown key "maybe"'),
    ([GOOD_RULE, GOOD_RULE], 'invalid rules: rule "ticket": the id is used twice'),
    ([{"id": "x", "kind": "k", "pattern": 5}], 'invalid rules: rule "x": "pattern" must be a string'),
])
def test_document_faults_name_the_rule_and_the_fault(rules, message):
    with pytest.raises(ValueError) as info:
        vc.Redactor(rules)
    assert str(info.value).startswith(message), str(info.value)


def test_a_document_may_amend_included_rules_and_add_its_own():
    doc = json.dumps({
        "version": 1, "include": "spec", "comment": "a team's rules",
        "amend": {"context_secret": {"allow": ["^changeme"], "samples": {"no_match": ["password=changeme12345"]}}},
        "allow": ["^EXAMPLE"],
        "rules": [dict(GOOD_RULE, samples={"match": ["ref TCK-12345678"], "no_match": ["TCK-1234567"]})],
    })
    r = vc.Redactor(doc)
    assert r.redact("password=changeme12345 and password=hunter2hunter2 TCK-87654321").redacted == \
        "password=changeme12345 and password=[REDACTED:context_secret] [REDACTED:ticket]"
    assert r.redact("token=EXAMPLEVALUE0123").redacted == "token=EXAMPLEVALUE0123"  # document-wide allow
    # The same document as text and as a list of mappings (without the top-level keys).
    assert vc.Redactor([GOOD_RULE]).redact("TCK-00000001").redacted == "[REDACTED:ticket]"
    # An amendment's samples are checked.
    bad = json.loads(doc)
    bad["amend"]["context_secret"]["samples"] = {"no_match": ["password=hunter2hunter2"]}
    with pytest.raises(ValueError, match='rule "context_secret": sample "password=hunter2hunter2" should not match'):
        vc.Redactor(json.dumps(bad))


# ---------------------------------------------------------------------------------------
# What a rule does with its matches

LABEL = r"(?i)\b(?:pin|code)\s*[:=]\s*([A-Za-z0-9]{6,})"


@pytest.mark.parametrize("rule, text, expected", [
    # the secret group is what is replaced; an empty group is no finding
    ({"pattern": LABEL, "secret_group": 1}, "PIN: 83jd92kx ok", "PIN: [REDACTED:k] ok"),
    ({"pattern": r"key(=)?([a-z]*)x", "secret_group": 2}, "key=x", "key=x"),
    # the first occurrence of the secret's text within the match is replaced
    ({"pattern": r"([a-z]+)=\w+", "secret_group": 1}, "abc=abc", "[REDACTED:k]=abc"),
    # keywords: ASCII case-insensitive, anywhere in the matched text
    ({"pattern": r"[a-z]+-[0-9]{4}", "keywords": ["ZONE"]}, "zone-1234 area-1234", "[REDACTED:k] area-1234"),
    # entropy of the secret in bits per character
    ({"pattern": r"v=([a-z0-9]{8,})", "secret_group": 1, "entropy": 2.5}, "v=aaaaaaaa v=a8x2k9q1",
     "v=aaaaaaaa v=[REDACTED:k]"),
    # allow entries of every target
    ({"pattern": r"v=([a-z0-9]{8,})", "secret_group": 1, "allow": ["^test"]}, "v=testtest1 v=prod12345",
     "v=testtest1 v=[REDACTED:k]"),
    ({"pattern": r"v=([a-z0-9]{8,})", "secret_group": 1, "allow": [{"pattern": "^v=", "target": "match"}]},
     "v=prod12345", "v=prod12345"),
    ({"pattern": r"v=([a-z0-9]{8,})", "secret_group": 1, "allow": [{"pattern": "# example$", "target": "line"}]},
     "v=prod12345 # example\nv=prod12345\n", "v=prod12345 # example\nv=[REDACTED:k]\n"),
    ({"pattern": r"[A-Za-z0-9]{12}", "allow": [{"pattern": r"(?s)<cert>.*?</cert>", "target": "region"}]},
     "<cert>\nAAAAAAAAAAAA\n</cert> BBBBBBBBBBBB", "<cert>\nAAAAAAAAAAAA\n</cert> [REDACTED:k]"),
    # a region must hold the whole match
    ({"pattern": r"[A-Za-z0-9]{12}", "allow": [{"pattern": r"<c>\w{6}", "target": "region"}]},
     "<c>AAAAAAAAAAAA", "<c>[REDACTED:k]"),
    # rejected matches stay, and the pass resumes after them as a plain search does
    ({"pattern": r"[0-9]{4}", "allow": ["^1234$"]}, "12345678", "1234[REDACTED:k]"),
    # look-behinds, Unicode word boundaries and "$" at the very end
    ({"pattern": r"(?<=id:)[0-9]{6}"}, "id:123456 xid:1234567", "id:[REDACTED:k] xid:[REDACTED:k]7"),
    ({"pattern": r"\bZZ[0-9]{4}\b"}, "\u00e9ZZ1234 ZZ1234\u0301 ZZ1234", "\u00e9ZZ1234 ZZ1234\u0301 [REDACTED:k]"),
    ({"pattern": r"[0-9]{4}$"}, "1234\n5678", "1234\n[REDACTED:k]"),
    # case-insensitive rules fold the long s and the Kelvin sign, as the dialect does
    ({"pattern": "secret-[0-9]{4}", "flags": "i"}, "\u017fecret-1234 SE\u212aRET-1234", "[REDACTED:k] SE\u212aRET-1234"),
    ({"pattern": "sk-[0-9]{4}", "flags": "i"}, "S\u212a-1234", "[REDACTED:k]"),
    # quotes and comments are literal text and nothing, whatever they hold; escapes are whole
    ({"pattern": r"\Qa+(\s\E[0-9]{2}"}, "a+(\\s12 aa 12", "[REDACTED:k] aa 12"),
    ({"pattern": r"[\Q\s\E]x"}, "sx \\x \tx", "[REDACTED:k] [REDACTED:k] \tx"),
    ({"pattern": r"a(?#x+(\s)b"}, "ab", "[REDACTED:k]"),
    ({"pattern": r"\x2d\b"}, "- -a", "- [REDACTED:k]a"),
    ({"pattern": r"(*UTF)\bzz[0-9]{4}"}, "zz1234", "[REDACTED:k]"),
    # a repeat before an atomic group that can match nothing still gives back what it took
    ({"pattern": r"b?(?>a?|c)[ab]"}, "b", "[REDACTED:k]"),
    # word boundaries beside groups, at non-ASCII letters and marks
    ({"pattern": r"\b(?:zz|yy)[0-9]{4}(?:q|rr)\b"}, "\u00e9zz1234q yy1234rr\u0301 zz1234rr",
     "\u00e9zz1234q yy1234rr\u0301 [REDACTED:k]"),
])
def test_rule_filters(rule, text, expected):
    assert redacted([dict({"id": "r", "kind": "k"}, **rule)], text) == expected


# Word boundaries beside groups, escapes and optional atoms: where one side surely is a word
# character, only the other is looked at; these shapes must still match as Python's re does.
BOUNDARY_PATTERNS = [
    r"\b(?:ab|c)\b", r"(?:ab|c)?\bx", r"\b(?:a|-)b", r"x(?:key|tokens?)\b", r"(?:ab|cd)*\b-",
    r"\b(?:(?:a|b)c|d)", r"(?P<n>ab|c)\b", r"\b(?>ab|c)x", r"(?:a|b)\b(?:c|d)", r"\b[a-z]{2}\b",
    r"\x2d\b", r"\b(?:ab|\d)", r"\b(?:a|b)?c", r"(?:a|-)\b", r"(?:ab|c-)\b", r"ke?\bn",
]


@pytest.mark.parametrize("pattern", BOUNDARY_PATTERNS)
def test_word_boundaries_beside_groups_match_as_python_re(pattern):
    rng = random.Random(pattern)
    doc = {"version": 1, "rules": [{"id": "b", "kind": "b", "pattern": pattern}]}
    for _ in range(300):
        assert_as_plain_rules(doc, "".join(rng.choice("abcdxkeytons-_ 12") for _ in range(rng.randrange(12))))


# Generated patterns: nested groups of every kind that matches, look-arounds, word boundaries,
# anchors, escapes, comments and repeats of every kind, with and without case folding. The
# pattern rewrite and the engine must leave each meaning what Python's re reads in it, for a
# whole text and for a stream cut anywhere.
ATOMS = ["a", "b", "k", "s", "[k-s]", "-", "_", " ", "1", "\u00e9", r"\d", r"\s", r"\S", r"\w", ".", "[ab]", "[a-]", "[^a]",
         r"[\s-]", r"\x2d", r"\x61"]
QUANTIFIERS = ["", "", "?", "*", "+", "{1,2}", "??", "*?", "{1,2}?", "*+"]


def patterns(depth: int = 2):
    atom = st.sampled_from(ATOMS)
    if depth:
        inner = st.lists(patterns(depth - 1), min_size=1, max_size=3)
        group = st.sampled_from(["(?:", "(?>", "(", "(?=", "(?!"])
        atom = atom | st.tuples(group, inner).map(lambda g: g[0] + "|".join(g[1]) + ")")
    zero_width = st.sampled_from([r"\b", r"\B", "(?#c+(|)", "(?<=a)", "(?<![ -])", "^", "$"])
    element = st.tuples(atom, st.sampled_from(QUANTIFIERS)).map("".join) | zero_width
    return st.lists(element, min_size=1, max_size=4).map("".join)


TEXTS = st.lists(st.text(alphabet="abks-_ 1\u00e9K\n\t\u00a0\u212a\u017fS", max_size=10), min_size=1, max_size=15)


@settings(max_examples=150, deadline=None)
@given(patterns(), st.sampled_from(["", "i"]), TEXTS)
def test_generated_patterns_match_as_python_re(pattern, flags, texts):
    doc = {"version": 1, "rules": [{"id": "g", "kind": "g", "flags": flags, "pattern": pattern + "[ab]"}]}
    for text in texts:
        try:
            assert_as_plain_rules(doc, text, cut_every=1)
        except ValueError as error:  # nested repeats that backtrack without end use up the step budget
            assert "match limit exceeded" in str(error)


# A candidate whose literal stretch is followed by a character that no match can go on with
# is skipped before the pattern runs; every other candidate must still give its match: the
# character may come from optional parts after the stretch, from a case-folded or non-ASCII
# class, or be missing where a match may end with the stretch.
FOLLOW_RULES = {"version": 1, "rules": [
    {"id": "env", "kind": "env", "secret_group": 1,
     "pattern": r"\b(?:[A-Z0-9]{1,8}_){0,2}(?:KEY|TOKEN)S?(?:_[A-Z]{1,8}){0,2}[ \t]{0,2}[:=][ \t]{0,2}([A-Za-z0-9]{8,})"},
    {"id": "phrase", "kind": "phrase", "flags": "i", "secret_group": 1,
     "pattern": "\\bpassphrase(?:\u00e9|x)?[:=]([a-z0-9]{6,})"},
    {"id": "zone", "kind": "zone", "pattern": r"\b[0-9]{6}zone(?:[:=][0-9]+)?"},
]}


@pytest.mark.parametrize("text", [
    "-----BEGIN RSA PRIVATE KEY-----\nMY_KEY-x\n",
    "MY_KEY=abcdefgh12 MY_KEYS_PROD \t= abcdefgh12 A_TOKEN_X_Y:Z1y2x3w4v5",
    "KEYKEY=abcdefgh12 KEY_KEY=abcdefgh12 KEY-KEY=abcdefgh12",
    "API_KEY",
    "API_KEY\n=abcdefgh12 API_KEY",
    "PASSPHRASE=abc123def PassPhraseX:abcdef12 passphrase-:abcdef12 passphrase\u00e9=abc123",
    "123456zone 123456zone=42 123456zone",
])
def test_candidates_skipped_by_the_next_character_hold_no_match(text):
    # A stream cut right after each stretch decides it only with the next character.
    assert_as_plain_rules(FOLLOW_RULES, text, cut_every=1)


# A "line" entry is searched only in lines that hold its literal stretch; the places of
# those stretches are scanned once per pass, past the lines already judged, so a stretch cut
# by the end of one match's reach must still count for the next match's line.
LINE_RULES = {"version": 1, "rules": [
    {"id": "tok", "kind": "tok", "pattern": r"\b[a-z]{2}[0-9]{2}[A-Za-z0-9]{8}\b",
     "allow": [{"pattern": r"(?i)\bmarker\b|^--", "target": "line"}]},
]}


def line_texts() -> list[str]:
    tokens = " ".join(f"ab{i % 100:02d}cd34ef56" for i in range(120))
    texts = []
    for at in (0, 200, 260, 262, 700, 1300, len(tokens) - 3):
        texts.append(tokens[:at] + " marker " + tokens[at:])
        texts.append(tokens[:at] + "\n--" + tokens[at:] + "\nMARKER\n" + tokens)
    texts.append((tokens + "\n") * 3 + "-" + tokens)
    return texts


@pytest.mark.parametrize("text", line_texts())
def test_line_entries_gated_by_their_literals_allow_as_before(text):
    assert_as_plain_rules(LINE_RULES, text)


# A "secret" or "match" entry is not searched in a text without any of the few characters
# that each of its alternatives must match; those come from its parts that cannot be left
# out, with case folding, never from optional parts or from only some alternatives.
@pytest.mark.parametrize("allow, text", [
    (r"[a-z]{2}[_-][a-z]{2}", "v=ab_cd1234 v=abcd12345 v=ab-cd9999"),
    (r"x[_-]?y|q", "v=xy000000 v=x_y00000 v=abcdefgh v=qqqqqqqq"),
    (r"(?i)zz", "v=zz123456 v=ZZ123456 v=zy123456"),
    (r"(?i)kk", "v=kk123456 v=\u212a\u212a123456 v=KK123456 v=xk123456"),
    (r"^[0-9]+$|#", "v=12345678 v=1234#5678 v=1234a678"),
    (r"(?:ab)*=", "v=abababab v=ab=ab=ab"),
])
def test_allow_entries_skipped_by_their_required_characters_allow_as_before(allow, text):
    for target in ("secret", "match"):
        doc = {"version": 1, "rules": [{"id": "r", "kind": "k", "pattern": r"v=(\S{8,})", "secret_group": 1,
                                        "allow": [{"pattern": allow, "target": target}]}]}
        assert_as_plain_rules(doc, text)


# Rules whose prefilters share words, whole or as one alternative among others, are scanned
# for once per word: every rule must still get each of its candidates.
SHARED_WORD_RULES = {"version": 1, "rules": [
    {"id": "a", "kind": "a", "flags": "i", "secret_group": 1, "pattern": r"\b(?:password|pass)=([a-z0-9]{6,})"},
    {"id": "b", "kind": "b", "flags": "i", "secret_group": 1, "pattern": r"\b(?:password|pwd|token)=([a-z0-9]{4,5})\b"},
    {"id": "c", "kind": "c", "secret_group": 1, "keywords": ["pass"], "pattern": r"([A-Z]{3,})[ =]"},
    {"id": "d", "kind": "d", "secret_group": 1, "keywords": ["password", "pass"], "pattern": r"(?i)pass(?:word)?:([0-9]{4,})"},
]}


@pytest.mark.parametrize("text", [
    "password=abc123 pass=zz9999 PASSWORD=ab12 pwd=q1w2 token=a1b2c",
    "PASS AB= pass: ABC= password:1234 pass:98765",
    "password=" * 40 + "k9k9k9",
])
def test_rules_sharing_prefilter_words_each_find_their_matches(text):
    assert_as_plain_rules(SHARED_WORD_RULES, text, cut_every=7)


def test_later_rules_see_earlier_markers():
    rules = [{"id": "a", "kind": "a", "pattern": "[0-9]{6}"},
             {"id": "b", "kind": "b", "pattern": r"x=\S+", "allow": [r"^x=\[REDACTED:a\]$"]},
             {"id": "c", "kind": "c", "pattern": r"REDACTED:a"}]
    r = vc.Redactor(rules)
    result = r.redact("x=123456 y=123456z")
    assert result.redacted == "x=[[REDACTED:c]] y=[[REDACTED:c]]z"
    assert [(m.kind, m.length) for m in result.found] == [("a", 6), ("a", 6), ("c", 10), ("c", 10)]


# Region entries of several rules: the gates of all of them are scanned as one database,
# and each rule still sees only the regions of its own entries (one entry has no gate).
REGION_RULES = {"version": 1, "rules": [
    {"id": "upper", "kind": "upper", "pattern": r"[A-Z]{10}",
     "allow": [{"pattern": r"(?s)<cert>.*?</cert>", "target": "region"}]},
    {"id": "digits", "kind": "digits", "pattern": r"[0-9]{10}",
     "allow": [{"pattern": r"(?s)<pub>.*?</pub>", "target": "region"}, {"pattern": r"=\d{12}", "target": "region"}]},
]}


@pytest.mark.parametrize("text", [
    "<cert>AAAAAAAAAA 1111111111</cert> <pub>BBBBBBBBBB 2222222222</pub> CCCCCCCCCC 3333333333",
    "<pub>0000000000</pub><cert>0000000000</cert> <pub>DDDDDDDDDD",
    "x=123456789012 y=1234567890 <cert>EEEEEEEEEE</cert><cert>FFFFFFFFFF",
])
def test_region_entries_of_several_rules_keep_to_their_own_rule(text):
    assert_as_plain_rules(REGION_RULES, text, cut_every=7)


SPEC_RULES = {"version": 1, "rules": [spec_rule(row) for row in SPEC_DOCUMENT["patterns"]]}
KEY_BLOCK = "BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n-----END RSA PRIVATE KEY-----"


@pytest.mark.parametrize("text", [
    " ".join("-" * n + KEY_BLOCK for n in (4, 5, 6, 11)),
    "x-----" + KEY_BLOCK + " -----BEGIN -----BEGIN\t----- BEGIN " + "-" * 300 + KEY_BLOCK,
    "a ------BEGIN " + "password=abcdefghijkl ----------" + KEY_BLOCK + "-----BEGIN",
])
def test_key_blocks_begin_after_stretches_of_dashes(text):
    """A begin line is found where any stretch of dashes ends in it, also in a stream cut
    inside the dashes or the word."""
    assert_as_plain_rules(SPEC_RULES, text, cut_every=1)


# ---------------------------------------------------------------------------------------
# The passes against the plain rules

# A user document that reaches the engine's other ways of finding candidates: a literal
# after a bounded part, keywords only, a pattern without literals, one outside the shape
# reading (a back-reference), look-behinds, allow entries of every target, and amended
# hand-written rows.
USER_RULES = {
    "version": 1, "include": "spec",
    "amend": {"generic_token": {"allow": [{"pattern": r"-----BEGIN CERTIFICATE-----[\s\S]*?-----END CERTIFICATE-----",
                                           "target": "region"}], "entropy": 3.0},
              "base64": {"allow": [{"pattern": "^--", "target": "line"}]}},
    "rules": [
        {"id": "ticket", "kind": "ticket", "pattern": r"\b[A-Z]{2}[0-9]{2}-TCK-[0-9]{8}\b"},
        {"id": "labelled", "kind": "label", "pattern": LABEL, "secret_group": 1, "keywords": ["pin", "code"],
         "entropy": 2.0, "allow": ["^0+$", {"pattern": "test", "target": "match"}]},
        {"id": "env_key", "kind": "env", "pattern": r"\b[A-Z][A-Z0-9_]*_(?:KEY|SECRET)\s*=\s*(\S+)", "secret_group": 1,
         "keywords": ["_KEY", "_SECRET"], "allow": [{"pattern": "# example", "target": "line"}]},
        {"id": "card", "kind": "card", "pattern": r"\b[0-9]{4}(?:[ -]?[0-9]{4}){3}\b"},
        {"id": "doubled", "kind": "doubled", "pattern": r"\b([a-z])\1{7}\b"},
        {"id": "after_label", "kind": "after", "pattern": r"(?<=token:)[A-Za-z0-9]{10}"},
        {"id": "folded", "kind": "folded", "pattern": "secretword-[0-9]{4}", "flags": "i"},
        {"id": "far_keyword", "kind": "far", "pattern": r"[0-9a-f]{20,40}[ ]{0,8}is the key", "flags": "i"},
    ],
}
USER_PIECES = ["XY99-TCK-0000000", "pin:", "PIN = ", "code=", "000000", "test", "A_KEY=", "MY_SECRET = ",
               "# example", "4111 1111 1111 1111", "4111-1111-1111-1111", "aaaaaaaa", "bbbbbbbbb", "token:",
               "\u017fecretword-", "SECRETWORD-1234", " is the key", "-----BEGIN CERTIFICATE-----",
               "-----END CERTIFICATE-----", "--", "\n"]
# The extended set's regions: data URIs, MIME bodies, public key blocks.
REGION_PIECES = ["data:image/png;base64,", "-----BEGIN PUBLIC KEY-----\n", "\n-----END PUBLIC KEY-----",
                 "Content-Transfer-Encoding: base64\r\nX-Note: a\r\n\r\n"]


def user_texts(seed: int, count: int, pieces: list[str] = USER_PIECES) -> list[str]:
    rng = random.Random(seed)
    base = generated_texts(seed, count)
    extra = lambda: rng.choice(pieces + [chars(rng, HEX, rng.randint(18, 42)), chars(rng, ALNUM, 10),  # noqa: E731
                                              chars(rng, "0123456789", rng.randint(4, 8)),
                                              "AB12-TCK-" + chars(rng, "0123456789", rng.randint(7, 9))])
    return ["".join(rng.choice([t, extra(), extra()]) for _ in range(rng.randint(1, 6))) + t for t in base]


@pytest.fixture(scope="module")
def user_document(tmp_path_factory) -> pathlib.Path:
    path = tmp_path_factory.mktemp("rules") / "user.json"
    path.write_text(json.dumps(USER_RULES))
    return path


def module_results(redactor: vc.Redactor, texts: list[str]) -> list[dict]:
    out = []
    for t in texts:
        r = redactor.redact(t)
        out.append({"redacted": r.redacted, "found": [[m.kind, m.length] for m in r.found], "contains": redactor.contains(t)})
    return out


@pytest.mark.parametrize("seed", [21, 22])
def test_spec_set_equals_the_plain_rules(probe_program, seed):
    texts = generated_texts(seed, 2000)
    for text, ours, plain in zip(texts, module_results(vc.Redactor("spec"), texts), plain_results(probe_program, texts)):
        assert ours == plain, text


@pytest.mark.parametrize("seed", [31, 32])
def test_a_user_document_equals_the_plain_rules(probe_program, seed, user_document):
    texts = user_texts(seed, 1500)
    plain = plain_results(probe_program, texts, "@" + str(user_document))
    reported = {kind for p in plain for kind, _ in p["found"]}
    assert {"ticket", "label", "env", "card", "doubled", "after", "folded", "far"} <= reported, reported
    ours = module_results(vc.Redactor(json.dumps(USER_RULES)), texts)
    for text, o, p in zip(texts, ours, plain):
        assert o == p, text


# ---------------------------------------------------------------------------------------
# find()

@pytest.mark.parametrize("text", [
    "\U0001F600 ghp_" + "a" * 36 + " and password=hunter2hunter2",
    "\u00e9\u00e9 AKIAIOSFODNN7EXAMPLE \U0001F511 sk-ant-" + "b" * 24,
    "-----BEGIN PRIVATE KEY-----\n\U0001F600 ghp_" + "c" * 36 + "\n-----END PRIVATE KEY----- tail",
])
def test_find_gives_string_indices_of_what_redact_replaces(text):
    r = vc.Redactor("spec")
    findings, result = r.find(text), r.redact(text)
    assert [(f.kind, f.end - f.start) for f in findings if f.kind != "private_key_pem"] == \
        [(m.kind, len(text[f.start:f.end])) for f, m in zip(findings, result.found) if f.kind != "private_key_pem"]
    assert [f.kind for f in findings] == [m.kind for m in result.found]
    # Replacing the outermost spans by their markers, right to left, gives the redacted text.
    outer = [f for f in findings if not any(g is not f and g.start <= f.start and f.end <= g.end for g in findings)]
    expected = text
    for f in sorted(outer, key=lambda f: f.start, reverse=True):
        expected = expected[:f.start] + f"[REDACTED:{f.kind}]" + expected[f.end:]
    assert expected == result.redacted
    assert all(f.rule == f.kind for f in findings)


def test_secret_finding_record():
    f = vc.Redactor("spec").find("x ghp_" + "a" * 36)[0]
    assert repr(f) == "SecretFinding(kind='github', start=2, end=42, rule='github')"
    assert (type(f.start), type(f.end), type(f.kind), type(f.rule)) == (int, int, str, str)
    with pytest.raises(AttributeError):
        f.start = 0
    with pytest.raises(TypeError):
        vc.SecretFinding()


# ---------------------------------------------------------------------------------------
# The class surface

def test_redactor_arguments():
    with pytest.raises(TypeError, match=r"Redactor\(\) takes from 0 to 1 positional arguments but 2 were given"):
        vc.Redactor("spec", True)
    with pytest.raises(TypeError, match="unexpected keyword argument 'decoding'"):
        vc.Redactor("spec", decoding=True)
    with pytest.raises(TypeError, match="got multiple values for argument 'rules'"):
        vc.Redactor("spec", rules="spec")
    with pytest.raises(TypeError, match="'int' object is not an instance of 'bool'") as info:
        vc.Redactor("spec", decode=1)
    assert info.value.__notes__ == ["while processing 'decode'"]
    for wrong in (5, b"spec", None, {"id": "x"}):
        with pytest.raises(TypeError):
            vc.Redactor(wrong)
    with pytest.raises(ValueError, match='unknown rule set "spek"'):
        vc.Redactor("spek")
    with pytest.raises(ValueError, match="not JSON serializable|cannot|object"):
        vc.Redactor([{"id": "x", "kind": "k", "pattern": object()}])
    r = vc.Redactor("spec", decode=True)
    assert repr(r) == "Redactor(rules='spec', decode=True)"
    assert repr(vc.Redactor([GOOD_RULE])) == "Redactor(rules=<1 rules>, decode=False)"
    with pytest.raises(TypeError) as info:
        r.redact(5)
    assert info.value.__notes__ == ["while processing 's'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 's'"):
        r.find()
    assert r.contains(s="ghp_" + "a" * 36)
    with pytest.raises(TypeError):
        class Derived(vc.Redactor):  # noqa: F841
            pass


def test_hostile_rule_mappings_are_read_once():
    class Shifty(dict):
        def keys(self):
            raise RuntimeError("keys() of a hostile mapping")
    with pytest.raises(ValueError, match="RuntimeError: keys"):
        vc.Redactor([Shifty(GOOD_RULE)])

    class Growing(list):
        def __len__(self):
            self.append(GOOD_RULE)
            return 1 << 40
    assert repr(vc.Redactor(Growing([GOOD_RULE]))).startswith("Redactor(rules=<")


def test_a_redactor_is_shared_between_threads():
    r = vc.Redactor(json.dumps(USER_RULES))
    texts = ["\n".join(generated_texts(seed, 400)) for seed in range(40, 48)]  # each well over 64 KB
    expected = [(r.redact(t).redacted, r.contains(t), [(f.start, f.end) for f in r.find(t)]) for t in texts]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        got = list(pool.map(lambda t: (r.redact(t).redacted, r.contains(t), [(f.start, f.end) for f in r.find(t)]),
                            texts * 2))
    assert got == expected * 2


def test_search_limits_are_errors_for_a_redactor():
    text = " npm_" + "a" * (4 << 20) + "_"
    with pytest.raises(ValueError, match="search aborted for rule 'npm_token': match limit exceeded"):
        vc.Redactor("spec").redact(text)
    assert vc.Redactor("spec").contains(text)



def test_python_re_agrees_on_ascii_texts():
    """The rules applied with Python's re (include, amend, keywords, entropy, allow entries of
    every target) give the same redaction on ASCII texts."""
    rules = redaction_oracle.load_rules(USER_RULES)
    redactor = vc.Redactor(json.dumps(USER_RULES))
    texts = [t for t in user_texts(71, 1500) if t.isascii()]
    assert len(texts) > 300
    for text in texts:
        r = redactor.redact(text)
        assert (r.redacted, [(m.kind, m.length) for m in r.found]) == redaction_oracle.redact_rules(text, rules), text
        assert redactor.contains(text) is redaction_oracle.contains_rules(text, rules)


# ---------------------------------------------------------------------------------------
# The extended set

EXTENDED_DOCUMENT = ROOT / "core" / "redaction_rules_extended.json"


def test_extended_set_is_the_default_and_its_samples_pass():
    assert repr(vc.Redactor()) == "Redactor(rules='extended', decode=False)"
    document = json.loads(EXTENDED_DOCUMENT.read_text())
    assert document["include"] == "spec" and len(document["rules"]) + len(SPEC_DOCUMENT["patterns"]) >= 150
    # Compiled as a user's document, every rule's samples run: its own rules, the amended
    # rows, and with a document-wide allow entry, all of them.
    assert document.get("allow")
    vc.Redactor(EXTENDED_DOCUMENT.read_text())
    for rule in document["rules"]:
        assert rule["samples"]["match"] and rule["comment"], rule["id"]


@pytest.mark.parametrize("seed", [81, 82])
def test_extended_set_equals_the_plain_rules(probe_program, seed):
    texts = user_texts(seed, 1200, USER_PIECES + REGION_PIECES)
    plain = plain_results(probe_program, texts, "extended")
    ours = module_results(vc.Redactor("extended"), texts)
    for text, o, p in zip(texts, ours, plain):
        assert o == p, text


def test_python_re_agrees_with_the_extended_set_on_ascii_texts():
    rules = redaction_oracle.load_rules(json.loads(EXTENDED_DOCUMENT.read_text()))
    redactor = vc.Redactor("extended")
    texts = [t for t in user_texts(83, 1200, USER_PIECES + REGION_PIECES) if t.isascii()]
    for text in texts:
        r = redactor.redact(text)
        assert (r.redacted, [(m.kind, m.length) for m in r.found]) == redaction_oracle.redact_rules(text, rules), text
