"""Prints the quality of the built-in secret rule sets: recall on the credential set of
tests/data/credentials (per family, beside detect-secrets when it is installed) and noise
over the standard library of the running interpreter (redactions per MB, outside the test
directories and whole), with the extended set also composed without its allow-lists to show
what they remove. Usage: PYTHONPATH=build/dev python scripts/secret_rules_report.py"""

import json
import pathlib
import tempfile

import secret_quality
import vardex_core as vc


def without_allow_lists() -> vc.Redactor:
    doc = json.loads(secret_quality.EXTENDED.read_text(encoding="utf-8"))
    doc.pop("amend", None)
    doc.pop("allow", None)
    return vc.Redactor(json.dumps(doc))


def detect_secrets_redact():
    """A redact-like function for detect-secrets (its default plugins and filters, scanning
    the sample as a file, as its command line does): detect-secrets reports lines, not
    spans, so a sample counts as caught when it reports anything in it (each sample holds
    one secret)."""
    try:
        from detect_secrets import SecretsCollection
        from detect_secrets.settings import default_settings
    except ImportError:
        return None

    def redact(text: str) -> str:
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder, "sample.txt")
            path.write_text(text, encoding="utf-8")
            found = SecretsCollection()
            with default_settings():
                found.scan_file(str(path))
            return "" if any(True for _ in found) else text
    return redact


def table(header: list[str], rows: list[list[str]]) -> None:
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    for r in [header, ["-" * w for w in widths]] + rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    print()


def main() -> None:
    sets = {"spec": vc.Redactor("spec"), "extended": vc.Redactor(secret_quality.EXTENDED.read_text(encoding="utf-8"))}
    records = secret_quality.credential_records()
    peers = {name: (lambda r: lambda t: r.redact(t).redacted)(r) for name, r in sets.items()}
    ds = detect_secrets_redact()
    if ds is not None:
        peers["detect-secrets"] = ds
    results = {name: secret_quality.recall(fn, records) for name, fn in peers.items()}
    formats = len({r["format"] for r in records})
    print(f"Recall: {len(records)} samples of {formats} credential formats (caught / total)\n")
    families = sorted(results["spec"], key=lambda f: (f == "all", f))
    table(["family"] + list(results),
          [[f] + [f"{r[f][0]}/{r[f][1]} ({100 * r[f][0] / r[f][1]:.1f}%)" for r in results.values()] for f in families])

    bare = without_allow_lists()
    print("Noise: redactions over the standard library of this interpreter\n")
    rows = []
    for label, include_tests in (("outside test directories", False), ("whole, test directories included", True)):
        texts = list(secret_quality.stdlib_texts(include_tests))
        counts = {}
        for name, r in list(sets.items()) + [("extended without allow-lists", bare)]:
            counts[name], size = secret_quality.noise(lambda t: len(r.redact(t).found), texts)
        mb = size / 1e6
        rows.append([label, f"{mb:.1f} MB"] + [f"{c} ({c / mb:.2f}/MB)" for c in counts.values()]
                    + [f"{counts['extended'] / counts['spec']:.3f}" if counts["spec"] else "-"])
    table(["standard library", "size", "spec", "extended", "extended without allow-lists", "extended/spec"], rows)


if __name__ == "__main__":
    main()
