"""Hostile callers. A table of adversarial objects (hooks that lie, raise, interrupt, or
change the very containers being read) is applied to every function that takes objects,
sequences, mappings, numbers or texts, in every such parameter. Each call must end with a
result or an ordinary error (ValueError, TypeError, OverflowError, MemoryError, or the
hook's own exception passed through unchanged), never crash, never raise the internal
fault, and leave nothing of the hostile object alive.

Functions added later join by adding rows to CALLS; new kinds of hostility join as rows of
HOSTILE."""

import array
import collections.abc
import dataclasses
import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vardex_core as vc

PUB = "02" + "11" * 32
KEY = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"
ROW = {"id": 1, "content_cipher": "00", "nonce": [0] * 12, "score": 5, "created_at": 100}
ENTRY = {"key": "k", "value": "v"}


class HookError(Exception):
    """What the hostile hooks raise."""


class UnprintableError(Exception):
    """An error whose text cannot be had: str() itself is interrupted."""

    def __str__(self):
        raise KeyboardInterrupt


class Marker:
    """Placed inside hostile objects: it must be released with them."""


ORDINARY = (ValueError, TypeError, OverflowError, MemoryError)


# ---- mappings


class KeptKeys(collections.abc.Mapping):
    """keys() hands out a list that the mapping keeps, and every lookup changes that list."""

    def __init__(self, change):
        self.change = change
        self.marker = Marker()
        self.keys_list = ["data", "id", "key", "value", "toolName", "entries", "takenAt", "k" * 64]

    def keys(self):
        return self.keys_list

    def __getitem__(self, key):
        self.change(self.keys_list)
        return [1, 2]

    def __iter__(self):
        return iter(list(self.keys_list))

    def __len__(self):
        return len(self.keys_list)


def shrink(keys):
    keys.clear()


def replace_items(keys):
    keys[:] = [str(i) * 40 for i in range(len(keys))]


def grow(keys):
    keys.extend(str(i) for i in range(100))


def to_non_str(keys):
    keys[:] = [Marker() for _ in keys]


class ChangingDict(dict):
    """A dict subclass whose lookup empties it and adds other keys."""

    def __getitem__(self, key):
        value = dict.get(self, key, 0)
        self.clear()
        self.update({str(i): [i] for i in range(8)})
        return value


class KeysListDict(dict):
    """A dict subclass whose keys() returns a list it keeps and whose lookup shrinks it."""

    def __init__(self, *args):
        super().__init__(*args)
        self.kept = list(dict.keys(self))

    def keys(self):
        return self.kept

    def __getitem__(self, key):
        self.kept.clear()
        return dict.__getitem__(self, key)

    def items(self):
        raise HookError("items")


class RaisingDict(dict):
    def __init__(self, exception, *args):
        super().__init__(*args)
        self.exception = exception

    def __getitem__(self, key):
        raise self.exception


class KeysFail(collections.abc.Mapping):
    def __init__(self, result):
        self.result = result

    def keys(self):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result

    def __getitem__(self, key):
        return 1

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


class HashRaisingStr(str):
    def __hash__(self):
        raise HookError("hash")

    def __eq__(self, other):
        raise HookError("eq")


class HashingLookup(collections.abc.Mapping):
    """Its key's hash raises when the lookup puts the key into a dict."""

    def keys(self):
        return [HashRaisingStr("data")]

    def __getitem__(self, key):
        return {key: [1]}[key]

    def __iter__(self):
        return iter(self.keys())

    def __len__(self):
        return 1


# ---- sequences


class Lying(collections.abc.Sequence):
    """len() says `length`; only `items` exist."""

    def __init__(self, length, items=(1, 2)):
        self.length, self.items, self.marker = length, list(items), Marker()

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length

    def __getitem__(self, i):
        if i >= len(self.items):
            raise IndexError(i)
        return self.items[i]


class ChangingLen(collections.abc.Sequence):
    def __init__(self):
        self.calls = 0

    def __len__(self):
        self.calls += 1
        return [3, 1000, 0][self.calls % 3]

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return {"key": "k", "value": str(i)}


class OuterClearing(collections.abc.Sequence):
    """Each item lookup empties the list that holds this sequence."""

    def __init__(self, outer):
        self.outer = outer

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        self.outer.clear()
        return "x" * 100


class HookList(list):
    pass


class HookSet(set):
    def __iter__(self):
        self.clear()
        yield from [1, 2]


class IterRaising(frozenset):
    def __iter__(self):
        raise HookError("iter")


# ---- numbers


class Index:
    """__index__ (and __float__) answers with `value`, raises it, or first empties `clear`."""

    def __init__(self, value, clear=None):
        self.value, self.clear = value, clear

    def __index__(self):
        if self.clear is not None:
            self.clear.clear()
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value

    __float__ = __index__


class BadFloat:
    def __float__(self):
        return "not a float"


# ---- texts and bytes


class NastyStr(str):
    def __str__(self):
        raise HookError("str")

    def __len__(self):
        return -1


class LoudBytes(bytes):
    def __len__(self):
        raise HookError("len")


# ---- dataclasses and attributes


@dataclasses.dataclass
class Holder:
    data: object
    key: object = "k"
    value: object = "v"


class FieldsRaise:
    @property
    def __dataclass_fields__(self):
        raise HookError("fields")


class AttributeInterrupt:
    def __getattr__(self, name):
        raise KeyboardInterrupt


class InterruptingMeta(type):
    @property
    def __module__(cls):
        raise KeyboardInterrupt


class ModuleInterrupts(metaclass=InterruptingMeta):
    """Asking its type for __module__ (as the bool check does for NumPy) is interrupted."""


class ClassRaises:
    """isinstance() asks for __class__, which raises."""

    @property
    def __class__(self):
        raise HookError("class")


class OwnerClearing(collections.abc.Sequence):
    """Reading an item empties the __dict__ of the dataclass instance that holds it."""

    def __init__(self, owner):
        self.owner = owner

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        self.owner.__dict__.clear()
        return 7


@dataclasses.dataclass
class EmptiesItself:
    data: object = None
    key: str = "k"
    value: str = "v"

    def __post_init__(self):
        self.data = OwnerClearing(self)


# ---- the table of hostile objects


def self_list():
    a = HookList()
    a.append(a)
    return a


def self_dict():
    d = ChangingDict()
    dict.__setitem__(d, "data", d)
    return d


def outer_clearing():
    outer = HookList()
    outer.extend([OuterClearing(outer), [1] * 50, "y"])
    return outer


def index_clearing():
    holder = HookList([0, 1, 2])
    holder.insert(0, Index(3, clear=holder))
    return holder


def entries_with(item):
    return Holder(data=None, key=item, value=item)


class Hostile:
    def __init__(self, name, make, raises=()):
        self.name, self.make, self.raises = name, make, raises

    def __repr__(self):
        return self.name


HOSTILE = [
    Hostile("keys list shrunk by lookup", lambda: KeptKeys(shrink)),
    Hostile("keys list items replaced by lookup", lambda: KeptKeys(replace_items)),
    Hostile("keys list grown by lookup", lambda: KeptKeys(grow)),
    Hostile("keys list turned to non-str by lookup", lambda: KeptKeys(to_non_str)),
    Hostile("dict subclass emptied by lookup", lambda: ChangingDict({"data": [1], "id": 1, "key": "k", "value": "v"})),
    Hostile("dict subclass keys() list shrunk by lookup", lambda: KeysListDict(ROW)),
    Hostile("dict subclass lookup raises", lambda: RaisingDict(HookError("get"), ROW), (HookError,)),
    Hostile("dict subclass lookup interrupts", lambda: RaisingDict(KeyboardInterrupt(), ROW), (KeyboardInterrupt,)),
    Hostile("dict subclass lookup raises unprintable", lambda: RaisingDict(UnprintableError(), ROW),
            (KeyboardInterrupt,)),
    Hostile("keys() raises", lambda: KeysFail(HookError("keys")), (HookError,)),
    Hostile("keys() interrupts", lambda: KeysFail(KeyboardInterrupt()), (KeyboardInterrupt,)),
    Hostile("keys() not iterable", lambda: KeysFail(5)),
    Hostile("keys() yields non-str", lambda: KeysFail([1, None, Marker()])),
    Hostile("key whose hash raises", HashingLookup, (HookError,)),
    Hostile("dict holding itself", self_dict),
    Hostile("len() huge", lambda: Lying(sys.maxsize), (IndexError,)),
    Hostile("len() beyond an index", lambda: Lying(2**70), (OverflowError,)),
    Hostile("len() negative", lambda: Lying(-1)),
    Hostile("len() claims 50 million, item 0 fails", lambda: Lying(50_000_000, ()), (IndexError,)),
    Hostile("len() raises", lambda: Lying(HookError("len")), (HookError,)),
    Hostile("len() interrupts", lambda: Lying(KeyboardInterrupt()), (KeyboardInterrupt,)),
    Hostile("len() changes between calls", ChangingLen, (IndexError,)),
    Hostile("item lookup empties the outer list", outer_clearing),
    Hostile("list holding itself", self_list),
    Hostile("set emptied while iterated", lambda: HookSet({1, 2, 3})),
    Hostile("iteration raises", lambda: IterRaising({1}), (HookError,)),
    Hostile("__index__ raises", lambda: Index(HookError("index")), (HookError,)),
    Hostile("__index__ interrupts", lambda: Index(KeyboardInterrupt()), (KeyboardInterrupt,)),
    Hostile("__index__ huge", lambda: Index(2**200)),
    Hostile("__index__ empties its list", index_clearing),
    Hostile("__float__ returns a str", BadFloat),
    Hostile("str subclass with raising __str__", lambda: NastyStr("memory/notes.md")),
    Hostile("lone surrogate", lambda: HookList(["\ud800", "x"])),
    Hostile("bytes subclass with raising __len__", lambda: LoudBytes(b"\x01" * 12), (HookError,)),
    Hostile("bytearray", lambda: bytearray(b"\x02" * 12)),
    Hostile("writable memoryview", lambda: memoryview(bytearray(b"\x03" * 12))),
    Hostile("array of ints", lambda: array.array("i", [1, 2, 300])),
    Hostile("dataclass field empties __dict__", EmptiesItself),
    Hostile("__dataclass_fields__ raises", FieldsRaise, (HookError,)),
    Hostile("attribute lookup interrupts", AttributeInterrupt, (KeyboardInterrupt,)),
    Hostile("__class__ raises", ClassRaises, (HookError,)),
    Hostile("type's __module__ interrupts", ModuleInterrupts, (KeyboardInterrupt,)),
    Hostile("dataclass of a hostile sequence", lambda: Holder(Lying(sys.maxsize)), (IndexError,)),
    Hostile("entry whose texts lie", lambda: entries_with(NastyStr("k"))),
]


# ---- every parameter that takes objects, sequences, mappings, numbers or texts

SNAPSHOT = {"entries": [ENTRY], "takenAt": 1}
SPEC = vc.Redactor("spec")

CALLS = {
    "parse_byte_array_field": lambda x: vc.parse_byte_array_field(x),
    "parse_byte_array_field(data=)": lambda x: vc.parse_byte_array_field({"data": x}),
    "parse_memory_row": lambda x: vc.parse_memory_row(x),
    "parse_memory_row(nonce=)": lambda x: vc.parse_memory_row({**ROW, "nonce": x}),
    "parse_memory_rows": lambda x: vc.parse_memory_rows(x),
    "parse_memory_rows([row, x])": lambda x: vc.parse_memory_rows([ROW, x]),
    "parse_rollback_row": lambda x: vc.parse_rollback_row(x),
    "parse_rollback_rows": lambda x: vc.parse_rollback_rows(x),
    "parse_active_memory_id": lambda x: vc.parse_active_memory_id(x),
    "classify_memory_write(event)": lambda x: vc.classify_memory_write(x, {}),
    "classify_memory_write(ctx)": lambda x: vc.classify_memory_write({"toolName": "write"}, x),
    "classify_memory_write(params)": lambda x: vc.classify_memory_write({"toolName": "write", "params": x}, {}),
    "classify_memory_write(patterns)": lambda x: vc.classify_memory_write({}, {}, patterns=x),
    "classify_memory_write(tool_names)": lambda x: vc.classify_memory_write({}, {}, tool_names=x),
    "classify_memory_read(event)": lambda x: vc.classify_memory_read(x, {}),
    "classify_memory_read(ctx)": lambda x: vc.classify_memory_read({}, x),
    "classify_memory_read(read_tool_names)": lambda x: vc.classify_memory_read({}, {}, read_tool_names=x),
    "classify_memory_read(patterns)": lambda x: vc.classify_memory_read({}, {}, patterns=x),
    "classify_memory_read(generic_read_tool_names)": lambda x: vc.classify_memory_read({}, {},
                                                                                       generic_read_tool_names=x),
    "create_memory_snapshot(entries)": lambda x: vc.create_memory_snapshot(x, 0),
    "create_memory_snapshot([x])": lambda x: vc.create_memory_snapshot([x], 0),
    "create_memory_snapshot(taken_at)": lambda x: vc.create_memory_snapshot([], x),
    "diff_memory_snapshots(before)": lambda x: vc.diff_memory_snapshots(x, SNAPSHOT),
    "diff_memory_snapshots(after)": lambda x: vc.diff_memory_snapshots(SNAPSHOT, x),
    "diff_memory_snapshots(entries=)": lambda x: vc.diff_memory_snapshots({"entries": x, "takenAt": 0}, SNAPSHOT),
    "diff_memory_snapshots(entries=[x])": lambda x: vc.diff_memory_snapshots({"entries": [x], "takenAt": 0},
                                                                             SNAPSHOT),
    "diff_memory_snapshots(takenAt=)": lambda x: vc.diff_memory_snapshots({"entries": [], "takenAt": x}, SNAPSHOT),
    "build_scan_request": lambda x: vc.build_scan_request(x),
    "format_entry_for_scan(entry)": lambda x: vc.format_entry_for_scan(x, False),
    "format_entry_for_scan(has_evasion)": lambda x: vc.format_entry_for_scan(ENTRY, x),
    "build_add_agent_memory_args(content_cipher)": lambda x: vc.build_add_agent_memory_args(PUB, x, bytes(12), 5,
                                                                                            "p"),
    "build_add_agent_memory_args(nonce)": lambda x: vc.build_add_agent_memory_args(PUB, b"c", x, 5, "p"),
    "build_add_agent_memory_args(score)": lambda x: vc.build_add_agent_memory_args(PUB, b"c", bytes(12), x, "p"),
    "build_rollback_agent_memory_args(to_id)": lambda x: vc.build_rollback_agent_memory_args(PUB, x, "r"),
    "validate_score": lambda x: vc.validate_score(x),
    "encrypted_length": lambda x: vc.encrypted_length(x),
    "build_get_agent_memory_by_id_query(id)": lambda x: vc.build_get_agent_memory_by_id_query(PUB, x),
    "map_verdict(confidence)": lambda x: vc.map_verdict("other", x, 0.5),
    "normalize_for_matching": lambda x: vc.normalize_for_matching(x),
    "redact_secrets": lambda x: vc.redact_secrets(x),
    "validate_file_path": lambda x: vc.validate_file_path(x),
    "verify_signature(body)": lambda x: vc.verify_signature(x, "00", PUB),
    "decrypt_memory_content(nonce)": lambda x: vc.decrypt_memory_content(b"x" * 32, x, bytes(32)),
    "encrypt_for_org(domain)": lambda x: vc.encrypt_for_org("p", PUB, "a", x),
    "reveal_hidden_text": lambda x: vc.reveal_hidden_text(x),
    "normalize_for_matching_strict": lambda x: vc.normalize_for_matching_strict(x),
    "diff_memory_snapshots_strict(before)": lambda x: vc.diff_memory_snapshots_strict(x, SNAPSHOT),
    "diff_memory_snapshots_strict(entries=[x])": lambda x: vc.diff_memory_snapshots_strict(
        {"entries": [x], "takenAt": 0}, SNAPSHOT),
    "build_scan_request_strict": lambda x: vc.build_scan_request_strict(x),
    "Redactor(rules)": lambda x: vc.Redactor(x),
    "Redactor([x])": lambda x: vc.Redactor([x]),
    "Redactor([{kind: x}])": lambda x: vc.Redactor([{"id": "r", "kind": x, "pattern": "k"}]),
    "Redactor(decode=)": lambda x: vc.Redactor("spec", decode=x),
    "Redactor.redact": lambda x: SPEC.redact(x),
    "Redactor.find": lambda x: SPEC.find(x),
    "Redactor.contains": lambda x: SPEC.contains(x),
    "RedactStream.feed": lambda x: SPEC.stream().feed(x),
}


def outcome(call, hostile: Hostile):
    """Runs the call on a fresh hostile object; returns the type of what it raised (None for a
    result) and whether a reference to the object was kept (seen through a weak reference
    once the object is dropped, or through its reference count where it takes none)."""
    obj = hostile.make()
    try:
        alive = weakref.ref(obj)
    except TypeError:  # bytes subclasses, bytearray
        alive = None
    references = sys.getrefcount(obj)
    try:
        call(obj)
        raised = None
    except BaseException as e:  # noqa: B902 - interrupts are outcomes here
        raised = type(e)
        del e
    gc.collect()
    if alive is None:
        return raised, sys.getrefcount(obj) != references
    del obj
    gc.collect()
    return raised, alive() is not None


@pytest.mark.parametrize("hostile", HOSTILE, ids=repr)
@pytest.mark.parametrize("name", list(CALLS))
def test_hostile_objects_give_a_result_or_an_ordinary_error(name, hostile):
    raised, leaked = outcome(CALLS[name], hostile)
    assert raised is None or issubclass(raised, ORDINARY + hostile.raises), raised
    assert not leaked


def test_the_internal_fault_is_not_in_the_allowed_outcomes():
    """The table's allowed outcomes are all Exception or KeyboardInterrupt types: an internal
    fault (a BaseException of its own) is never among them."""
    allowed = {t for h in HOSTILE for t in h.raises} | set(ORDINARY)
    assert all(issubclass(t, Exception) or t is KeyboardInterrupt for t in allowed)


@pytest.mark.parametrize(
    "hostile, message",
    [
        (lambda: KeptKeys(shrink), "chain schema error: missing or non-integer field `id`"),
        (lambda: Lying(50_000_000, ()), "IndexError: 0"),
        (lambda: Lying(-1), "ValueError: __len__() should return >= 0"),
        (lambda: Lying(2**70), "OverflowError: cannot fit 'int' into an index-sized integer"),
        (lambda: Lying(HookError("len")), "HookError: len"),
        (EmptiesItself, "KeyError: 'key'"),
    ],
)
def test_hostile_values_convert_with_the_converter_messages(hostile, message):
    """Inside a value, what hooks raise becomes a ValueError naming it."""
    with pytest.raises(ValueError) as info:
        vc.parse_memory_row(hostile())
    assert str(info.value) == message


def test_a_key_list_that_changes_under_lookups_is_read_as_it_was():
    """keys() is read once, into a list of the converter's own: lookups that empty the
    mapping's list change nothing of what is converted."""
    assert repr(vc.parse_memory_row(KeysListDict(ROW))) == repr(vc.parse_memory_row(ROW))


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vc.validate_score(Index(HookError("index"))), HookError),
        (lambda: vc.map_verdict("x", Index(HookError("float")), 0.5), HookError),
        (lambda: vc.build_add_agent_memory_args(PUB, Lying(3), bytes(12), 5, "p"), IndexError),
        (lambda: vc.classify_memory_write({}, {}, patterns=Lying(KeyboardInterrupt())), KeyboardInterrupt),
        (lambda: vc.parse_memory_rows(RaisingDict(UnprintableError(), ROW)), KeyboardInterrupt),
        (lambda: vc.format_entry_for_scan(ENTRY, ModuleInterrupts()), KeyboardInterrupt),
    ],
)
def test_hook_exceptions_in_arguments_pass_through_unchanged(call, error):
    with pytest.raises(error):
        call()


def test_a_declared_length_never_sizes_memory():
    """A sequence that claims 50 million items and fails at the first one is refused without
    memory growing by what the claim would take."""
    script = textwrap.dedent(
        """
        import collections.abc, resource, vardex_core as vc
        class Lying(collections.abc.Sequence):
            def __len__(self): return 50_000_000
            def __getitem__(self, i): raise IndexError(i)
        calls = [lambda: vc.parse_memory_rows(Lying()), lambda: vc.create_memory_snapshot(Lying(), 0),
                 lambda: vc.build_add_agent_memory_args("02" + "11" * 32, Lying(), bytes(12), 5, "p"),
                 lambda: vc.classify_memory_read({}, {}, patterns=Lying())]
        vc.parse_byte_array_field([0] * 100_000)
        vc.create_memory_snapshot([{"key": "k", "value": "v"}] * 1000, 0)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for call in calls:
            try:
                call()
            except (ValueError, IndexError):
                pass
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
        """
    )
    grown_kib = int(subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                                   env={**os.environ}).stdout)
    assert grown_kib < 64 * 1024


# ---- random object graphs with hooks


class GraphSequence(collections.abc.Sequence):
    def __init__(self, items, hook):
        self.items, self.hook = items, hook

    def __len__(self):
        if self.hook == "raise_len":
            raise HookError("len")
        if self.hook == "lie_len":
            return len(self.items) + 5
        return len(self.items)

    def __getitem__(self, i):
        if self.hook == "mutate":
            self.items.clear()
        if self.hook == "interrupt":
            raise KeyboardInterrupt
        return self.items[i]


class GraphMapping(collections.abc.Mapping):
    def __init__(self, members, hook):
        self.members, self.hook = members, hook
        self.kept = list(members)

    def keys(self):
        return self.kept

    def __getitem__(self, key):
        if self.hook == "mutate":
            self.kept.reverse()
            self.kept.pop()
        if self.hook == "raise_len":
            raise HookError("get")
        if self.hook == "interrupt":
            raise KeyboardInterrupt
        return self.members[key]

    def __iter__(self):
        return iter(list(self.members))

    def __len__(self):
        return len(self.members)


HOOKS = st.sampled_from(["none", "none", "none", "lie_len", "raise_len", "mutate", "interrupt"])
LEAVES = st.one_of(
    st.none(), st.booleans(), st.integers(-(2**130), 2**130), st.floats(), st.text(max_size=8),
    st.sampled_from(["data", "id", "toolName", "write", "memory/a.md", "\ud800"]), st.binary(max_size=4),
)


def graphs():
    def extend(children):
        lists = st.lists(children, max_size=4)
        dicts = st.dictionaries(st.sampled_from(["data", "id", "params", "content", "toolName", "x"]), children,
                                max_size=4)
        return st.one_of(
            lists, lists.map(tuple), dicts,
            st.tuples(lists, HOOKS).map(lambda a: GraphSequence(*a)),
            st.tuples(dicts, HOOKS).map(lambda a: GraphMapping(*a)),
            st.tuples(children).map(lambda a: Holder(*a)),
        )

    return st.recursive(LEAVES, extend, max_leaves=12)


def plain(value):
    """The same graph of honest objects as built-in lists and dicts (the conversion's oracle)."""
    if isinstance(value, tuple):
        return tuple(plain(v) for v in value)
    if isinstance(value, (GraphSequence, list)):
        return [plain(v) for v in (value.items if isinstance(value, GraphSequence) else value)]
    if isinstance(value, (GraphMapping, dict)):
        return {k: plain(v) for k, v in (value.members if isinstance(value, GraphMapping) else value).items()}
    if isinstance(value, Holder):
        return {"data": plain(value.data), "key": plain(value.key), "value": plain(value.value)}
    return value


def honest(value):
    if isinstance(value, GraphSequence):
        return value.hook == "none" and all(honest(v) for v in value.items)
    if isinstance(value, GraphMapping):
        return value.hook == "none" and all(honest(v) for v in value.members.values())
    if isinstance(value, (list, tuple)):
        return all(honest(v) for v in value)
    if isinstance(value, dict):
        return all(honest(v) for v in value.values())
    if isinstance(value, Holder):
        return honest(value.data) and honest(value.key) and honest(value.value)
    return True


# (call, whether its outcome depends only on the converted value: the entry walk names the
# Python type of what it refuses, so it is checked for robustness only)
GRAPH_CALLS = [
    (vc.parse_byte_array_field, True),
    (vc.parse_memory_rows, True),
    (vc.parse_active_memory_id, True),
    (lambda g: vc.classify_memory_write({"toolName": "write", "params": g}, g), True),
    (lambda g: vc.diff_memory_snapshots({"entries": [g], "takenAt": 0}, SNAPSHOT), False),
]


def result_of(call, value):
    try:
        result = call(value)
    except ORDINARY + (HookError, KeyboardInterrupt, IndexError) as e:
        return type(e), str(e)
    return "result", repr(result) if not isinstance(result, list) else [repr(r) for r in result]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(graphs(), st.sampled_from(range(len(GRAPH_CALLS))))
def test_random_graphs_with_hooks(graph, which):
    call, comparable = GRAPH_CALLS[which]
    got = result_of(call, graph)
    if comparable and honest(graph):
        assert got == result_of(call, plain(graph))
