"""The module in several interpreters and across imports. Each module object keeps its own
classes and cached objects: sub-interpreters work with their own Sequence and Mapping
subclasses and dataclasses, destroying one leaves the others working, and a reload or a
fresh import keeps working beside instances made by the earlier import. Each scenario runs
in a fresh process, so that a crash fails the test instead of the run."""

import subprocess
import sys
import textwrap

import pytest

# Uses the module with objects whose classes belong to the running interpreter.
USE = textwrap.dedent(
    """
    import collections.abc, dataclasses, vardex_core as vc

    class Seq(collections.abc.Sequence):
        def __len__(self):
            return 2
        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return i + 1

    class Map(collections.abc.Mapping):
        def __init__(self, **members):
            self.members = members
        def __getitem__(self, key):
            return self.members[key]
        def __iter__(self):
            return iter(self.members)
        def __len__(self):
            return len(self.members)

    @dataclasses.dataclass
    class Cell:
        data: object

    assert vc.parse_byte_array_field(Seq()) == b"\\x01\\x02"
    assert vc.parse_byte_array_field(Map(data=Seq())) == b"\\x01\\x02"
    assert vc.parse_byte_array_field(Cell(Seq())) == b"\\x01\\x02"
    class Entries(collections.abc.Sequence):
        def __len__(self):
            return 2
        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return Map(key="k", value=str(i))

    entry = vc.classify_memory_write(Map(toolName="write", params=Map(path="memory/a.md", content="x")), Cell(None))
    assert type(entry) is vc.MemoryEntry and entry.value == "x"
    snapshot = vc.create_memory_snapshot(Entries(), 0)
    assert type(snapshot) is vc.MemorySnapshot and [e.value for e in snapshot.entries] == ["0", "1"]
    assert type(vc.redact_secrets("token ghp_" + "a" * 36)) is vc.RedactResult
    assert len(vc.__all__) == len(set(vc.__all__)) and all(hasattr(vc, name) for name in vc.__all__)
    """
)

SUBINTERPRETERS = textwrap.dedent(
    """
    import sys
    # Interpreters that share the main interpreter's lock: the module declares no support for
    # a lock of their own, which its limited-API build cannot declare.
    try:
        import _interpreters as interpreters
    except ImportError:  # before 3.13
        import _xxsubinterpreters as interpreters

        def create():
            return interpreters.create(isolated=False)

        run_string = interpreters.run_string
    else:
        def create():
            return interpreters.create("legacy")

        def run_string(interp, code):
            failure = interpreters.run_string(interp, code)
            assert failure is None, failure.errdisplay

    use = {use!r}
    setup = "import sys; sys.path[:] = " + repr(sys.path) + "\\n"
    exec(use)
    first, second = create(), create()
    for interp in (first, second):
        run_string(interp, setup + use)
    interpreters.destroy(first)
    run_string(second, use)
    exec(use)
    interpreters.destroy(second)
    exec(use)
    third = create()
    run_string(third, setup + use)
    interpreters.destroy(third)
    exec(use)
    print("ok")
    """
)

IMPORTS = textwrap.dedent(
    """
    import gc, importlib, sys
    import vardex_core as first

    use = {use!r}
    entry = first.classify_memory_write({{"toolName": "write", "params": {{"path": "memory/a.md", "content": "x"}}}}, {{}})
    snapshot = first.create_memory_snapshot([{{"key": "k", "value": "v"}}], 0)
    pair = first.generate_keypair()

    names = list(first.__all__)
    assert importlib.reload(first) is first and first.__all__ == names
    exec(use)

    del sys.modules["vardex_core"]
    import vardex_core as second
    assert second is not first and second.MemoryEntry is not first.MemoryEntry
    exec(use)
    # Instances made by the first import are read by the second.
    assert second.format_entry_for_scan(entry, False) == first.format_entry_for_scan(entry, False)
    assert second.diff_memory_snapshots(snapshot, snapshot).safe
    assert second.load_agent(pair.priv_key) == first.load_agent(pair.priv_key)
    del first, entry, snapshot, pair
    gc.collect()
    exec(use)
    print("ok")
    """
)


@pytest.mark.parametrize("script", [SUBINTERPRETERS, IMPORTS], ids=["sub-interpreters", "reload and re-import"])
def test_each_module_object_keeps_its_own_state(script):
    done = subprocess.run([sys.executable, "-c", script.format(use=USE)], capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr
