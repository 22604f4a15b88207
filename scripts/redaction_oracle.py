"""The redaction table, and rules documents, applied with Python's `re`: an independent engine
for texts on which its dialect and the module's agree (no \\x1c-\\x1f, no combining marks,
no connector punctuation other than "_", no numerals outside Nd, no dotless or dotted I; for
documents, ASCII texts). Used by the tests as an oracle and by the benchmarks as the Python
peer."""

import json
import math
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[1]
DOCUMENT = ROOT / "core" / "redaction_patterns.json"


def load_patterns() -> list[tuple[str, re.Pattern, bool]]:
    """(kind, compiled pattern, group_only) in table order. "$" is the end of the text."""
    rows = json.loads(DOCUMENT.read_text())["patterns"]
    return [(r["kind"], re.compile(r["pattern"].replace("$", r"\Z"), re.I if "i" in r["flags"] else 0),
             r["group_only"]) for r in rows]


def utf16_length(s: str) -> int:
    return len(s.encode("utf-16-le")) // 2


def redact(text: str, patterns) -> tuple[str, list[tuple[str, int]]]:
    found = []
    for kind, rx, group_only in patterns:
        marker = f"[REDACTED:{kind}]"

        def replace(m: re.Match) -> str:
            if not group_only:
                found.append((kind, utf16_length(m.group(0))))
                return marker
            group = m.group(1)
            if not group:
                return m.group(0)
            found.append((kind, utf16_length(group)))
            return m.group(0).replace(group, marker, 1)

        text = rx.sub(replace, text)
    return text, found


def contains(text: str, patterns) -> bool:
    return any(rx.search(text) for _, rx, _ in patterns)


# ---------------------------------------------------------------------------------------
# Rules documents (include, amend, document-wide allow entries, keywords, secret groups,
# entropy floors, allow entries of every target), applied with `re` the plain way: one pass
# per rule over the text the previous passes left, every match judged in turn.

BUILTIN = {"spec": DOCUMENT, "extended": ROOT / "core" / "redaction_rules_extended.json"}
LINE_REACH = 256


def python_pattern(pattern: str) -> str:
    """The pattern for `re`: an unescaped "$" outside classes is the very end of the text."""
    out, i, in_class = [], 0, False
    while i < len(pattern):
        c = pattern[i]
        if c == "\\":
            out.append(pattern[i:i + 2])
            i += 2
            continue
        if c == "[" and not in_class:
            in_class = True
            out.append(c)
            if pattern[i + 1:i + 2] == "^":
                out.append("^")
                i += 1
            if pattern[i + 1:i + 2] == "]":
                out.append("]")
                i += 1
        elif c == "]" and in_class:
            in_class = False
            out.append(c)
        elif c == "$" and not in_class:
            out.append(r"\Z")
        else:
            out.append(c)
        i += 1
    return "".join(out)


class Rule:
    def __init__(self, r: dict):
        self.id, self.kind = r["id"], r["kind"]
        self.regex = re.compile(python_pattern(r["pattern"]), re.I if r.get("flags") == "i" else 0)
        self.group = r.get("secret_group", 0)
        self.keywords = [k.lower() for k in r.get("keywords", [])]
        self.entropy = r.get("entropy")
        self.allow = []
        self.add_allow(r.get("allow", []))

    def add_allow(self, entries: list) -> None:
        for a in entries:
            a = {"pattern": a} if isinstance(a, str) else a
            self.allow.append((re.compile(python_pattern(a["pattern"])), a.get("target", "secret")))

    @staticmethod
    def shannon(text: str) -> float:
        counts = {}
        for c in text:
            counts[c] = counts.get(c, 0) + 1
        return -sum(n / len(text) * math.log2(n / len(text)) for n in counts.values())

    def line_of(self, text: str, m: re.Match) -> str:
        before = text.rfind("\n", 0, m.start())
        begin = max(before + 1, m.start() - LINE_REACH) if before >= 0 else max(0, m.start() - LINE_REACH)
        after = text.find("\n", m.end(), m.end() + LINE_REACH)
        return text[begin:after if after >= 0 else min(len(text), m.end() + LINE_REACH)]

    def secret(self, text: str, m: re.Match, regions: dict) -> tuple[int, int] | None:
        """The replaced span of a match that is a finding, or None."""
        secret = m.group(self.group)
        if not secret:
            return None
        if self.keywords and not any(k in m.group(0).lower() for k in self.keywords):
            return None
        if self.entropy is not None and self.shannon(secret) < self.entropy:
            return None
        for rx, target in self.allow:
            if target == "region":
                if rx not in regions:
                    regions[rx] = [r.span() for r in rx.finditer(text)]
                if any(a <= m.start() and m.end() <= b for a, b in regions[rx]):
                    return None
                continue
            subject = {"secret": secret, "match": m.group(0)}.get(target) or self.line_of(text, m)
            if rx.search(subject):
                return None
        first = m.start() + m.group(0).find(secret)
        return first, first + len(secret)


def load_rules(document: dict) -> list[Rule]:
    """The rules of a rules document (or of the shipped redaction table), in order."""
    if "patterns" in document:
        return [Rule({"id": r["kind"], "kind": r["kind"], "pattern": r["pattern"],
                      "flags": "i" if "i" in r["flags"] else "", "secret_group": 1 if r["group_only"] else 0})
                for r in document["patterns"]]
    rules = load_rules(json.loads(BUILTIN[document["include"]].read_text())) if "include" in document else []
    by_id = {r.id: r for r in rules}
    for rule_id, amendment in document.get("amend", {}).items():
        rule = by_id[rule_id]
        rule.add_allow(amendment.get("allow", []))
        rule.keywords += [k.lower() for k in amendment.get("keywords", [])]
        rule.entropy = amendment.get("entropy", rule.entropy)
    rules += [Rule(r) for r in document.get("rules", [])]
    for rule in rules:
        rule.add_allow(document.get("allow", []))
    return rules


def redact_rules(text: str, rules: list[Rule]) -> tuple[str, list[tuple[str, int]]]:
    found = []
    for rule in rules:
        marker = f"[REDACTED:{rule.kind}]"
        pieces, pos, regions = [], 0, {}
        for m in rule.regex.finditer(text):
            span = rule.secret(text, m, regions)
            if span is None:
                continue
            pieces.append(text[pos:span[0]] + marker)
            found.append((rule.kind, utf16_length(text[span[0]:span[1]])))
            pos = span[1]
        text = "".join(pieces) + text[pos:]
    return text, found


def contains_rules(text: str, rules: list[Rule]) -> bool:
    return any(rule.secret(text, m, {}) for rule in rules for m in rule.regex.finditer(text))
