"""`vardex redact` through the command: the stream filter and the files against the module's
Redactor run in this process (the oracle for texts and places), --in-place, --check, rule sets,
decoding, the process pool, and bad input."""

import base64
import json
import os
import re
import select
import shlex
import signal
import stat
import subprocess
import threading
import time

import pytest
import yaml

import vardex_core as vc
from conftest import CHECKOUT

AWS = "AKIAZ4HX2N6TQ3WPLM7D"
PASSWORD = "password=Tr0ub4dor-and-3"
PEM = ("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
       "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n-----END RSA PRIVATE KEY-----")
TEXTS = [
    "nothing to see here\n",
    f"first line\nsecond has {AWS} in it\nthird: login with {PASSWORD} please\n",
    f"a literal [REDACTED:aws_access_key] marker, then {AWS}\n",
    f"\U0001F600\U0001F600 astral characters before {AWS}",
    f"key:\n{PEM}\nafter the block {AWS}\n",
    f"{AWS}{AWS} {AWS}\n" * 3,
]


def places(text: str, redactor: vc.Redactor, name: str) -> list[str]:
    """FILE:LINE:COLUMN: kind of each finding, computed here from Redactor.find."""
    lines = []
    for finding in sorted(redactor.find(text), key=lambda f: (f.start, f.end)):
        line = text.count("\n", 0, finding.start) + 1
        column = finding.start - (text.rfind("\n", 0, finding.start) + 1) + 1
        lines.append(f"{name}:{line}:{column}: {finding.kind}")
    return lines


def reported(stderr: str) -> list[str]:
    """The findings of a run, without the rule names."""
    return [re.sub(r" \(.*\)$", "", line) for line in stderr.splitlines() if not line.startswith("vardex:")]


@pytest.mark.parametrize("text", TEXTS)
def test_the_stream_filter_matches_the_module(vardex, text):
    redactor = vc.Redactor("extended")
    done = vardex("redact", input=text, code=0)
    assert done.stdout == redactor.redact(text).redacted
    assert reported(done.stderr) == places(text, redactor, "<stdin>")
    for secret in (AWS, PASSWORD, PEM.splitlines()[1]):
        assert secret not in done.stderr


def test_a_long_stream_is_redacted_in_pieces_with_every_place(vardex):
    rng = __import__("random").Random(3)
    parts = []
    for index in range(40_000):
        parts.append(f"line {index} of the log, all is well " + ("\U0001F600" if index % 7 == 0 else ""))
        if rng.random() < 0.01:
            parts.append(rng.choice([AWS, PASSWORD, f"token {AWS} end", PEM]))
    text = "\n".join(parts) + "\n"
    redactor = vc.Redactor("extended")
    done = vardex("redact", input=text, code=0)
    assert done.stdout == redactor.redact(text).redacted
    assert reported(done.stderr) == places(text, redactor, "<stdin>")


def test_the_stream_decodes_other_encodings_with_replacement(vardex):
    done = vardex("redact", input=f"caf\xe9 {AWS}\n".encode("latin-1"), code=0)
    assert done.stdout == "caf\ufffd [REDACTED:aws_access_key]\n"
    assert "vardex: standard input: not UTF-8; decoded with replacement characters" in done.stderr


@pytest.fixture
def files(tmp_path):
    made = []
    for index, text in enumerate(TEXTS):
        made.append(tmp_path / f"f{index}.txt")
        made[-1].write_text(text)
    return made


def test_files_to_standard_output_with_findings_on_standard_error(vardex, files):
    redactor = vc.Redactor("extended")
    done = vardex("redact", *files, code=0)
    assert done.stdout == "".join(redactor.redact(f.read_text()).redacted for f in files)
    assert reported(done.stderr) == [p for f in files for p in places(f.read_text(), redactor, str(f))]
    assert f"{files[1]}:2:12: aws_access_key" in done.stderr


def test_the_pool_gives_what_one_process_gives(vardex, tmp_path):
    many = []
    for index in range(60):
        many.append(tmp_path / f"m{index}.txt")
        many[-1].write_text(TEXTS[index % len(TEXTS)] * (index % 4 + 1))
    one = vardex("redact", "--jobs", "1", *many, code=0)
    pool = vardex("redact", "--jobs", "2", *many, code=0)
    assert (pool.stdout, pool.stderr) == (one.stdout, one.stderr)
    check = vardex("redact", "--jobs", "2", "--check", "--json", *many, code=1)
    assert [json.loads(line)["file"] for line in check.stderr.splitlines()] == [
        json.loads(line)["file"] for line in vardex("redact", "-j", "1", "--check", "--json", *many, code=1).stderr.splitlines()]


def test_in_place_replaces_atomically_and_keeps_the_mode(vardex, files, tmp_path):
    files[1].chmod(0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(files[2])
    clean_inode = files[0].stat().st_ino
    expected = {f: vc.Redactor("extended").redact(f.read_text()).redacted for f in files}
    done = vardex("redact", "--in-place", *files[:2], link, code=0)
    assert done.stdout == ""
    assert files[1].read_text() == expected[files[1]] and stat.S_IMODE(files[1].stat().st_mode) == 0o640
    assert link.is_symlink() and files[2].read_text() == expected[files[2]]
    assert files[0].stat().st_ino == clean_inode  # nothing to redact: not rewritten
    assert not list(tmp_path.glob("*.vardex-tmp"))


def test_check_changes_nothing_and_exits_1_when_anything_would_be_redacted(vardex, files):
    before = {f: f.read_bytes() for f in files}
    done = vardex("redact", "--check", *files, code=1)
    assert done.stdout == "" and {f: f.read_bytes() for f in files} == before
    assert len(reported(done.stderr)) == sum(len(vc.Redactor().find(t)) for t in TEXTS)
    assert vardex("redact", "--check", files[0], code=0).stderr == ""
    assert vardex("redact", "--check", input=AWS, code=1).stdout == ""


def test_json_findings_parse_and_name_no_secret(vardex, files):
    done = vardex("redact", "--check", "--json", files[1], code=1)
    rows = [json.loads(line) for line in done.stderr.splitlines()]
    assert [f"{r['file']}:{r['line']}:{r['column']}: {r['kind']}" for r in rows] == places(
        files[1].read_text(), vc.Redactor("extended"), str(files[1]))
    assert (rows[0]["line"], rows[0]["column"], rows[0]["kind"]) == (2, 12, "aws_access_key")
    assert all(set(r) == {"file", "line", "column", "kind", "rule"} for r in rows)
    assert AWS not in done.stderr


def test_rule_sets_and_rule_documents(vardex, tmp_path):
    text = f"ticket TCK-12345678 and {AWS}\n"
    document = tmp_path / "rules.json"
    document.write_text(json.dumps({"version": 1, "rules": [
        {"id": "ticket", "kind": "ticket", "pattern": r"\bTCK-[0-9]{8}\b"}]}))
    assert vardex("redact", "--rules", document, input=text, code=0).stdout == f"ticket [REDACTED:ticket] and {AWS}\n"
    for rules in ("spec", "extended"):
        assert vardex("redact", "--rules", rules, input=text, code=0).stdout == vc.Redactor(rules).redact(text).redacted
    bad = tmp_path / "bad.json"
    bad.write_text('{"version": 1, "rules": [{"id": "x", "kind": "k", "pattern": "a*"}]}')
    done = vardex("redact", "--rules", bad, input=text, code=2)
    assert done.stderr == 'vardex: error: the rules cannot be used: invalid rules: rule "x": the pattern can match empty text\n'
    done = vardex("redact", "--rules", tmp_path / "missing.json", input=text, code=2)
    assert done.stderr.startswith("vardex: error: cannot read the rules") and done.stderr.count("\n") == 1


def test_decode_replaces_encoded_secrets(vardex):
    hidden = base64.b64encode(f"aws key {AWS} inside".encode()).decode()
    text = f"payload {hidden} end\n"
    assert vardex("redact", input=text, code=0).stdout == vc.Redactor("extended").redact(text).redacted
    decoded = vardex("redact", "--decode", input=text, code=0).stdout
    assert decoded == vc.Redactor("extended", decode=True).redact(text).redacted and hidden not in decoded


@pytest.mark.parametrize("content, reason", [
    (b"\x89PNG\0\0", "binary (contains NUL bytes)"),
    (None, "no such file or directory"),
    (f"caf\xe9 {AWS}".encode("latin-1"), "not UTF-8; left unchanged (rewriting it would lose its bytes)"),
])
def test_files_that_cannot_be_taken_are_named_and_left_alone(vardex, files, tmp_path, content, reason):
    bad = tmp_path / "bad.txt"
    if content is not None:
        bad.write_bytes(content)
    done = vardex("redact", "--in-place", files[1], bad, code=2)
    assert f"vardex: skipped {bad}: {reason}" in done.stderr
    assert (bad.read_bytes() if content is not None else None) == content
    assert AWS not in files[1].read_text()  # the other file was still redacted


@pytest.mark.parametrize("args, message", [
    (["--in-place"], "--in-place needs FILEs"),
    (["--in-place", "--check", "x"], "--in-place and --check exclude each other"),
    (["--jobs", "0", "x"], "Invalid value for '--jobs'"),
])
def test_usage_errors(vardex, args, message):
    assert message in vardex("redact", *args, code=2).stderr


def test_an_interrupted_in_place_run_leaves_every_file_whole(vardex, tmp_path):
    many = []
    original = f"{'lorem ipsum ' * 4000}\n{AWS}\n" * 4
    for index in range(400):
        many.append(tmp_path / f"w{index:03}.txt")
        many[-1].write_text(original)
    redacted = vc.Redactor("extended").redact(original).redacted
    child = subprocess.Popen(vardex.command("redact", "--in-place", "--jobs", "2", *map(str, many)), env=vardex.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while many[0].read_text() == original and time.monotonic() < deadline:
        time.sleep(0.01)
    child.send_signal(signal.SIGTERM)  # as soon as the first file is done
    err = child.communicate(timeout=120)[1].decode()
    assert child.returncode == 130 and err.strip() == "vardex: error: interrupted; nothing was left half-written"
    contents = [f.read_text() for f in many]
    assert set(contents) == {original, redacted} and contents[-1] == original  # the rest was cancelled
    assert not [p for p in tmp_path.iterdir() if p.name.endswith(".vardex-tmp")]


def test_in_place_leaves_a_named_pipe_in_place(vardex, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_text, args=(f"key {AWS}\n",))
    writer.start()
    done = vardex("redact", "--in-place", fifo, code=2)
    writer.join()
    assert done.stderr == f"{fifo}:1:5: aws_access_key\nvardex: skipped {fifo}: not a regular file; left unchanged\n"
    assert stat.S_ISFIFO(fifo.stat().st_mode)


def arrived(child: subprocess.Popen, until: str) -> str:
    """What the child writes to standard output until it has written `until`."""
    out = b""
    deadline = time.monotonic() + 60
    while not out.decode("utf-8", "replace").endswith(until):
        assert time.monotonic() < deadline, f"only {out!r} arrived"
        if select.select([child.stdout], [], [], 0.1)[0]:
            out += os.read(child.stdout.fileno(), 1 << 16)
    return out.decode()


def test_line_buffered_gives_each_line_as_it_ends(vardex):
    redactor = vc.Redactor("extended")
    child = subprocess.Popen(vardex.command("redact", "--line-buffered"), env=vardex.env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for pieces in ([f"first {AWS} line\n"],
                       [f"{PEM}\n"],  # a key block arriving at once is redacted whole
                       [f"token {AWS[:8]}", f"{AWS[8:]} end\n"]):  # a line is never cut where input pauses
            for piece in pieces:
                child.stdin.write(piece.encode())
                child.stdin.flush()
                time.sleep(0.2)
            line = "".join(pieces)
            assert arrived(child, redactor.redact(line).redacted[-8:]) == redactor.redact(line).redacted
        child.stdin.close()
        assert child.wait(timeout=60) == 0
        assert child.stdout.read() == b""
        assert reported(child.stderr.read().decode()) == [
            "<stdin>:1:7: aws_access_key", "<stdin>:2:1: private_key_pem", "<stdin>:6:7: aws_access_key"]
    finally:
        child.kill()
        child.wait()


def test_the_hook_definition_runs_the_check(vardex, tmp_path):
    hooks = yaml.safe_load((CHECKOUT / ".pre-commit-hooks.yaml").read_text())
    assert [h["id"] for h in hooks] == ["vardex-secrets"] and hooks[0]["language"] == "python"
    program, *args = shlex.split(hooks[0]["entry"])
    assert program == "vardex"  # the console script that the package installs
    (tmp_path / "clean.md").write_text("nothing here\n")
    (tmp_path / "leak.md").write_text(f"x\n{AWS}\n")
    assert vardex(*args, tmp_path / "clean.md", code=0).stderr == ""
    assert vardex(*args, tmp_path / "clean.md", tmp_path / "leak.md", code=1).stderr == \
        f"{tmp_path / 'leak.md'}:2:1: aws_access_key\n"
