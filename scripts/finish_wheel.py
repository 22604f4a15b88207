"""Finishes a wheel that auditwheel repaired: adds the licence of each shared library it carries
(the copyright file of the Debian package the library came from) to the wheel's licences,
writes the wheel to the output folder and prints its tag, size and contents.

Usage: python scripts/finish_wheel.py REPAIRED_WHEEL OUTPUT_DIR
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile


def library_package(name: str) -> str | None:
    """The Debian package that installed the library NAME ("libicuuc.so.72.1"), if dpkg knows it."""
    try:
        found = subprocess.run(["dpkg-query", "-S", f"*/{name}"], capture_output=True, text=True)
    except FileNotFoundError:
        return None
    if found.returncode != 0:
        return None
    return found.stdout.split(":", 1)[0].split(",")[0].strip()


def carried_libraries(unpacked: pathlib.Path) -> list[str]:
    """The original file names of the libraries auditwheel copied in (it adds a hash to each)."""
    names = [p.name for libs in unpacked.glob("*.libs") for p in libs.iterdir()]
    return sorted(re.sub(r"-[0-9a-f]{8}(?=\.so)", "", n) for n in names)


def add_licences(unpacked: pathlib.Path) -> None:
    dist_info = next(unpacked.glob("*.dist-info"))
    licences = dist_info / "licenses" / "carried"
    licences.mkdir(parents=True, exist_ok=True)
    added = []
    for library in carried_libraries(unpacked):
        package = library_package(library)
        copyright_file = pathlib.Path("/usr/share/doc", package or "-", "copyright")
        if package is None or not copyright_file.is_file():
            print(f"warning: no licence found for {library}; add it before publishing the wheel", file=sys.stderr)
            continue
        target = licences / f"{package}.copyright"
        if not target.exists():
            target.write_bytes(copyright_file.read_bytes())
            added.append(f"carried/{target.name}")
        print(f"  {library}: from the Debian package {package}, licence licenses/carried/{target.name}")
    metadata = dist_info / "METADATA"
    head, blank, body = metadata.read_text(encoding="utf-8").partition("\n\n")
    head += "".join(f"\nLicense-File: {name}" for name in added)
    metadata.write_text(head + blank + body, encoding="utf-8")


def size_text(size: int) -> str:
    return f"{size / 1e6:.1f} MB" if size >= 100_000 else f"{size / 1e3:.1f} kB"


def report(wheel: pathlib.Path) -> None:
    with zipfile.ZipFile(wheel) as archive:
        files = [i for i in archive.infolist() if not i.is_dir()]
    installed = sum(i.file_size for i in files)
    tag = "-".join(wheel.stem.split("-")[2:])
    print(f"\n{wheel}\n  tag {tag}; {size_text(wheel.stat().st_size)} to download, {size_text(installed)} installed")
    print(f"  {'installed':>10} {'in wheel':>10}  file")
    for info in sorted(files, key=lambda i: -i.file_size):
        print(f"  {size_text(info.file_size):>10} {size_text(info.compress_size):>10}  {info.filename}")
    largest = max(files, key=lambda i: i.file_size)
    print(f"  largest: {largest.filename}, {100 * largest.file_size / installed:.0f}% of the installed size")


def main() -> None:
    repaired, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([sys.executable, "-m", "wheel", "unpack", "-d", work, str(repaired)], check=True)
        unpacked = next(pathlib.Path(work).iterdir())
        add_licences(unpacked)
        subprocess.run([sys.executable, "-m", "wheel", "pack", "-d", str(output), str(unpacked)], check=True)
    report(next(output.glob("*.whl")))


if __name__ == "__main__":
    main()
