import os
import pathlib

import pytest

import vardex_core as vc

VECTORS = pathlib.Path(__file__).resolve().parents[1] / "vectors"


@pytest.fixture(scope="session")
def vectors() -> pathlib.Path:
    """The test vectors kept in tests/vectors (origin and licences in the README there)."""
    assert VECTORS.is_dir(), f"test vectors missing: {VECTORS}"
    return VECTORS


@pytest.fixture(scope="session")
def probe_program():
    """Finds a C++ test program that a CMake build of this checkout makes with VARDEX_TESTS:
    beside the module (an in-tree build), else in the folder VARDEX_PROBE_DIR names (the build
    that scripts/test makes for an installed wheel, which carries none). Without either the
    test skips, naming the program and why."""

    def find(name: str) -> pathlib.Path:
        beside = pathlib.Path(vc.__file__).parent / name
        if beside.exists():
            return beside
        folder = os.environ.get("VARDEX_PROBE_DIR")
        if folder:
            path = pathlib.Path(folder) / name
            assert path.exists(), f"VARDEX_PROBE_DIR={folder} holds no {name}: build its 'probes' target"
            return path
        pytest.skip(f"{name} is not built: it comes from a CMake build of this checkout (beside the module, "
                    f"or in VARDEX_PROBE_DIR), and the module under test ({vc.__file__}) has none")

    return find
