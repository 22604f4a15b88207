import json
import os
import pathlib
import subprocess
import sys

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


class Vardex:
    """Runs the `vardex` command of this checkout in a child process, against the module under
    test, with its state directory (and so its key) in a temporary folder. Every run is checked
    to end without a traceback."""

    def __init__(self, state: pathlib.Path) -> None:
        self.state = state
        paths = [str(pathlib.Path(vc.__file__).parent), str(CHECKOUT)]
        self.env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "FORCE_COLOR", "VARDEX_DEBUG")}
        self.env.update(PYTHONPATH=os.pathsep.join(paths + [os.environ.get("PYTHONPATH", "")]),
                        XDG_STATE_HOME=str(state), COLUMNS="200", PYTHONUNBUFFERED="1")

    def command(self, *args: str) -> list[str]:
        return [sys.executable, "-m", "vardex", *args]

    def __call__(self, *args: object, input: bytes | str | None = None, code: int | None = None,
                 timeout: float = 120):
        done = subprocess.run(self.command(*map(str, args)), input=input.encode() if isinstance(input, str) else input,
                              capture_output=True, env=self.env, timeout=timeout)
        out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
        assert "Traceback" not in err, err
        if code is not None:
            assert done.returncode == code, f"exit {done.returncode}, expected {code}\n{out}\n{err}"
        return subprocess.CompletedProcess(done.args, done.returncode, out, err)

    def json(self, *args: object, input: bytes | str | None = None, code: int | None = None):
        done = self(*args, "--json", input=input, code=code)
        return json.loads(done.stdout)


@pytest.fixture
def vardex(tmp_path: pathlib.Path) -> Vardex:
    return Vardex(tmp_path / "state")
