import pathlib

import pytest

import vardex_core as vc

VECTORS = pathlib.Path(__file__).resolve().parents[1] / "vectors"
CHECKOUT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def vectors() -> pathlib.Path:
    """The test vectors kept in tests/vectors (origin and licences in the README there)."""
    assert VECTORS.is_dir(), f"test vectors missing: {VECTORS}"
    return VECTORS


@pytest.fixture(scope="session")
def probe_program():
    """Finds a C++ test program that a CMake build of this checkout makes: beside the module
    (an in-tree build), else the newest in a build folder (the build behind an installed
    wheel). A module installed from a wheel built elsewhere has none: the test skips, naming
    the program and why."""

    def find(name: str) -> pathlib.Path:
        beside = pathlib.Path(vc.__file__).parent / name
        if beside.exists():
            return beside
        built = list((CHECKOUT / "build").glob(f"*/{name}"))
        if not built:
            pytest.skip(f"{name} is not built: it comes from a CMake build of this checkout, "
                        f"and the module under test ({vc.__file__}) has none")
        return max(built, key=lambda p: p.stat().st_mtime)

    return find
