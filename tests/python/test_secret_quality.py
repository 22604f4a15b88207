"""Recall and noise of the built-in rule sets on data that no rule author wrote: fake
credentials in vendors' documented shapes, public material made by independent libraries
(certificates by `cryptography`, digests by `hashlib`, MIME bodies by `email`), and the
standard library of the running interpreter."""

import base64
import datetime
import email.message
import functools
import hashlib
import importlib.util
import json
import random
import re

import pydoc_data.topics
import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.x509.oid import NameOID

import secret_quality
import vardex_core as vc

@functools.cache
def redactor(name: str) -> vc.Redactor:
    return vc.Redactor(name)


def redact(name: str, text: str) -> str:
    return redactor(name).redact(text).redacted


def test_the_recall_set_is_what_its_generator_writes():
    path = secret_quality.CREDENTIALS.with_name("generate.py")
    spec = importlib.util.spec_from_file_location("credentials_generate", path)
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    records = secret_quality.credential_records()
    assert list(generator.records()) == records
    assert len({r["format"] for r in records}) >= 100
    assert {r["form"] for r in records} == {"sentence", "assignment"}
    assert all(r["secret"] in r["text"] for r in records)


@pytest.fixture(scope="module")
def recall_outcomes():
    records = secret_quality.credential_records()
    return records, {name: [secret_quality.caught(redact(name, r["text"]), r["secret"]) for r in records]
                     for name in ("spec", "extended")}


def test_extended_catches_at_least_95_percent_of_the_recall_set(recall_outcomes):
    records, outcome = recall_outcomes
    missed = [r["text"] for r, hit in zip(records, outcome["extended"]) if not hit]
    assert len(missed) <= 0.05 * len(records), missed


def test_extended_keeps_what_the_base_set_catches(recall_outcomes):
    # The allow-lists of the included rows give up one thing on purpose: a bare hexadecimal
    # value with no word naming a credential near it, which cannot be told from a digest.
    # Anything else the base rows catch, the extended set must catch too.
    records, outcome = recall_outcomes
    lost = [r["secret"] for r, base, ext in zip(records, outcome["spec"], outcome["extended"]) if base and not ext]
    assert [s for s in lost if not re.fullmatch(r"[0-9a-f]{32,}", s)] == []


@pytest.mark.parametrize("include_tests", [False, True], ids=["outside test directories", "whole"])
def test_extended_makes_at_most_a_tenth_of_the_base_sets_redactions_over_the_standard_library(include_tests):
    texts = list(secret_quality.stdlib_texts(include_tests))
    base, size = secret_quality.noise(lambda t: len(redactor("spec").redact(t).found), texts)
    extended, _ = secret_quality.noise(lambda t: len(redactor("extended").redact(t).found), texts)
    assert size > 5_000_000 and base > 0  # the corpus is there and shows the base set's noise
    assert extended * 10 <= base, (extended, base)


def self_signed_certificate() -> str:
    key = rsa.generate_private_key(65537, 2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "test.example")])
    now = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now)
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    return cert.public_bytes(serialization.Encoding.PEM).decode()


def mime_message() -> str:
    msg = email.message.EmailMessage()
    msg["Subject"] = "The assert statement"
    msg.set_content(pydoc_data.topics.topics["assert"], cte="base64")
    return msg.as_string()


def digests() -> str:
    lines = [f"{name}(b'abc') = {hashlib.new(name, b'abc').hexdigest()} # test vector"
             for name in ("md5", "sha1", "sha224", "sha256", "sha384", "sha512", "sha3_256", "blake2b")]
    return "\n".join(lines)


def data_uri() -> str:
    image = base64.b64encode(random.Random(7).randbytes(600)).decode()
    return f'<img alt="logo" src="data:image/png;base64,{image}">'


PUBLIC_MATERIAL = {
    "certificates": lambda: self_signed_certificate() + self_signed_certificate(),
    "MIME body": mime_message,
    "hash test vectors": digests,
    "data URI": data_uri,
    "test names": lambda: "def test_posonly_keywords_opt2_kwonly_opt(self):\n"
                          "class TestPositionalsNargsNoneOneOrMore1(ParserTestCase):",
}


@pytest.mark.parametrize("make", PUBLIC_MATERIAL.values(), ids=PUBLIC_MATERIAL.keys())
def test_public_material_stays_in_place(make):
    text = make()
    assert redactor("spec").contains(text)  # the base rows alone do redact it
    assert redactor("extended").find(text) == []


def pem_private_key(key, fmt) -> str:
    return key.private_bytes(serialization.Encoding.PEM, fmt, serialization.NoEncryption()).decode()


@pytest.mark.parametrize("secret, context", [
    (pem_private_key(ec.generate_private_key(ec.SECP256R1()), serialization.PrivateFormat.PKCS8), "{cert}\n{secret}"),
    (pem_private_key(ed25519.Ed25519PrivateKey.generate(), serialization.PrivateFormat.OpenSSH), "{secret}\n{cert}"),
    ("ghp_" + "k3Jx9QmZ2pLw8RtY5vNb7CdFg4HsAe6UiOo1", "{cert}\nGITHUB_TOKEN={secret}"),
    ("0f3a9c27e4b15d86a2c7f19e3b5d0a48", "{cert}\nDD_API_KEY={secret}"),
    ("9Z7zrpEFivB50756", "sha256: " + hashlib.sha256(b"x").hexdigest() + "\nDATABASE_URL=postgresql://app:{secret}@db:5432/prod"),
], ids=["PKCS #8 key after a certificate", "OpenSSH key before a certificate", "token after a certificate",
        "hex key after a certificate", "URL password after a digest"])
def test_secrets_beside_public_material_are_still_found(secret, context):
    text = context.format(secret=secret, cert=self_signed_certificate())
    assert secret not in redact("extended", text)
