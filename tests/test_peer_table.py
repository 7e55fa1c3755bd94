"""The shared type table as another module of the same kind sees it
(tests/peer): the module records and their entries, the cast lists, the
capsule held by owning handles, and its one end at exit, when the module that
made it frees the class records its entries own, whoever made them, with the
C allocator. Each scenario runs in a child process, in several import orders
(_quelbo_cuda among them, with the test driver)."""
import pytest

from cuda_child import run
from helpers import under_sanitizer

ORDERS = {
    "peer-first": ["_quelbo_peer", "_quelbo", "_quelbo_cuda"],
    "peer-cuda-quelbo": ["_quelbo_peer", "_quelbo_cuda", "_quelbo"],
    "quelbo-first": ["_quelbo", "_quelbo_peer", "_quelbo_cuda"],
    "quelbo-cuda-peer": ["_quelbo", "_quelbo_cuda", "_quelbo_peer"],
    "cuda-first": ["_quelbo_cuda", "_quelbo_peer", "_quelbo"],
    "cuda-quelbo-peer": ["_quelbo_cuda", "_quelbo", "_quelbo_peer"],
}


def peer_made_it(order):
    return ORDERS[order][0] == "_quelbo_peer"

PRELUDE = """
import sys
{imports}
import proxy
import _quelbo_peer as peer
from proxy import q, cls
c = proxy.cuda()
"""


def scenario(order, code, reported=(), peer_records=2, kept=False):
    """The child's output lines but the peer's table end, which comes once
    at exit when the peer made the table (freeing the records of its
    entries), unless a handle of the peer's kept its capsule (kept); no leak
    is reported but those given."""
    imports = "\n".join("import " + m for m in ORDERS[order])
    r = run(PRELUDE.format(imports=imports) + code)
    assert r.returncode == 0, r.stderr[-4000:]
    assert "leak" not in r.stderr
    out = r.stdout.splitlines()
    assert [line for line in out if "leak" in line] == list(reported)
    out = [line for line in out if line not in reported]
    ended = [line for line in out if line.startswith("peer: table destroyed")]
    ends = peer_made_it(order) and not kept
    assert ended == (["peer: table destroyed, %d records freed" % peer_records] if ends else [])
    return [line for line in out if line not in ended]


RAW = ["DataAccess", "RandomAccess", "StreamAccess", "Extension", "ColumnUnitExtension",
       "ParallelAccessExtension", "TilingInfoExtension", "ViewOriginExtension", "View",
       "DataFrameView", "ImageView", "LodImageView", "MultiImageView"]

TABLE = """
records = peer.records()
ours = [names for size, names in records if "_p_quelbo__Logger" in names]
gpu = [names for size, names in records if "_p_quelbo_cuda__CudaImageFactory" in names]
print(sorted(size for size, names in records), [len(n) for n in ours + gpu])
names = ours[0]
print(names == sorted(names, key=lambda n: n.encode()), len(set(names)))
print([n for n in {raw} if n not in names])
def casts(name):
    return sorted((t[len("_p_quelbo__"):] if t.startswith("_p_quelbo__") else t, conv) for t, conv in peer.casts(name))
print(casts("_p_quelbo__View"))
print(casts("_p_quelbo__DataAccess"))
print(casts("_p_quelbo__Extension"))
print(casts("_p_quelbo__Error"))
print(casts("_p_std__shared_ptrT_quelbo__View_t"))
print(all(peer.same_entry(n) for n in names))
"""


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_records_entries_and_casts_as_a_peer_sees_them(order):
    out = scenario(order, TABLE.format(raw=["_p_quelbo__" + n for n in RAW]))
    assert out == [
        "[5, 99, 184] [184, 99]",
        "True 184",
        "[]",
        str(sorted([(n, False) for n in ["View", "DataFrameView", "ImageView", "LodImageView", "MultiImageView"]])),
        str(sorted([(n, False) for n in ["DataAccess", "RandomAccess", "StreamAccess"]])),
        str(sorted([(n, False) for n in RAW[3:8]])),
        str(sorted([(n, False) for n in ["Error", "InvalidArgument", "NotImplemented"]])),
        str(sorted([("_p_std__shared_ptrT_quelbo__%s_t" % n, n != "View")
                    for n in ["View", "DataFrameView", "ImageView", "LodImageView", "MultiImageView"]])),
        "True",
    ]


COUNT = """
import gc
capsule = sys.modules["swig_runtime_data4"].type_pointer_capsule
def count():
    gc.collect()
    return sys.getrefcount(capsule)
base = count()
dt = cls("DataType")(q.DataTypeId_UINT8)
owned = [cls("Vector2d")([1, 2]), c.CudaImageFactory_allocate([2, 2], dt), q.ImageViewFactory_allocate([2, 3], dt)]
print(count() - base)
borrowed = [q.cvar.QUELBO_VERSION, q.cvar.ImageTypeId_IMAGE]
print(count() - base)
h = q.new_Logger()
h.disown()
del owned
print(count() - base)
h.acquire()  # its logger goes with it; its hold was taken when it was made
del h
print(count() - base)
mine = [peer.make_version(1), peer.new_stream()]
print(count() - base)
del mine
print(count() - base)
"""


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_each_owning_handle_holds_the_capsule(order):
    out = scenario(order, COUNT)
    # Ours hold it whoever made it; the peer's own only when it made it.
    peer_holds = 2 if peer_made_it(order) else 0
    assert out == ["4", "4", "2", "1", str(1 + peer_holds), "1"]


EXIT = """
import numpy as np
from views_util import from_numpy
dt = cls("DataType")(q.DataTypeId_UINT16)
gpu = c.CudaImageFactory_allocate([3, 2], dt)
view = from_numpy(np.zeros((2, 3), np.uint8), "ROW", "COLUMN")
alloc = q.ImageViewFactory_allocate([2, 3], dt)
props = q.ImageView___get_properties(alloc)
vec = cls("Vector3d")([1, 2, 3])
chain = q.new_Logger()
chain.append(peer.make_version(3).this)
version = peer.make_version(4)
stream = peer.new_stream()
shifted = q.__lshift__(stream, q.DataTypeId_UINT8)
borrowed = q.cvar.QUELBO_VERSION
cycle = [gpu, alloc, version]
cycle.append(cycle)
# A record of the peer's making on an entry every module names: the table's
# end frees it, with free, whichever module made the table.
peer.probe("_p_quelbo__Error")
print("end")
"""


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_one_end_of_the_table_at_exit_frees_every_record(order):
    assert scenario(order, EXIT) == ["end", "peer: probe released"]


# Records of our making on entries of every kind: the main module's own, the
# one it shares with the GPU module (whichever loaded first owns it), the GPU
# module's own, and one it shares with the peer.
PROBES = """
for hook in (q.Logger_swigregister, q.ArrayXd_swigregister, c.CudaImageFactory_swigregister,
             q.VersionInfo_swigregister):
    hook(peer.new_probe())
"""


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_every_record_of_ours_goes_once_at_the_tables_end(order):
    out = scenario(order, PROBES + "print('end', flush=True)\n")
    assert out == ["end"] + ["peer: probe released"] * 4


# Another holder lets go of the capsule once more than it held, while owning
# handles of ours and the runtime still hold it: its destructor runs first,
# then the handles and the runtime's exit hook let go of what is gone; a
# module of ours that would join only now is refused.
DROPPED = """
import ctypes
holder = sys.modules["swig_runtime_data4"]
alive = [cls("Vector2d")([1, 2]), c.CudaImageFactory_allocate([2, 2], cls("DataType")(q.DataTypeId_UINT8))]
capsule = holder.type_pointer_capsule
del holder.type_pointer_capsule
others, address = sys.getrefcount(capsule) - 2, id(capsule)
del capsule
ctypes.pythonapi.Py_DecRef.argtypes = [ctypes.c_void_p]
for _ in range(others):
    ctypes.pythonapi.Py_DecRef(address)
print("gone", flush=True)
try:
    import _quelbo_twin  # a module joining now would have a table of its own
except ImportError as e:
    print(e, flush=True)
later = cls("Vector3d")([1, 2, 3])
print([q.Vector2d_at(alive[0], i) for i in range(2)], flush=True)
del alive, later
"""


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_a_capsule_gone_before_its_holders_is_released_once(order):
    out = scenario(order, PROBES + DROPPED + "print('end', flush=True)\n")
    # The peer releases its records as its capsule goes; ours wait for the
    # last of the runtime's holders, the exit hook.
    at_drop = ["peer: probe released"] if peer_made_it(order) else []
    assert out == at_drop + ["gone", "the type table of the runtime's modules has ended", "[1.0, 2.0]", "end"] + ["peer: probe released"] * (4 - len(at_drop))


# The holder's capsule removed or replaced while the runtime and owning
# handles of ours hold the table: the GPU module, loaded only then, joins that
# table and shows it again. Each capsule is released as often as it was taken
# (an exit hook registered before the modules reads the holder's capsule
# after theirs ran) and every record goes once, at the table's end.
REPLACED = """
import atexit
def read_holder():
    shown = sys.modules["swig_runtime_data4"].type_pointer_capsule
    print("at exit", shown is table, 1 < sys.getrefcount(shown) < 100, flush=True)
atexit.register(read_holder)
{imports}
import proxy
import _quelbo_peer as peer
from proxy import q, cls
holder = sys.modules["swig_runtime_data4"]
table = holder.type_pointer_capsule
dt = cls("DataType")(q.DataTypeId_UINT8)
kept = [cls("Vector2d")([1, 2]), q.ImageViewFactory_allocate([2, 3], dt)]
for hook in (q.Logger_swigregister, q.ArrayXd_swigregister, q.VersionInfo_swigregister):
    hook(peer.new_probe())
{replace}
c = proxy.cuda()
print(holder.type_pointer_capsule is table)
c.CudaImageFactory_swigregister(peer.new_probe())
kept.append(c.CudaImageFactory_allocate([2, 2], dt))
print("end", flush=True)
"""


@pytest.mark.parametrize("replace", ["del holder.type_pointer_capsule", "holder.type_pointer_capsule = None",
                                     "holder.type_pointer_capsule = object()"])
@pytest.mark.parametrize("first", [["_quelbo"], ["_quelbo", "_quelbo_peer"], ["_quelbo_peer", "_quelbo"]],
                         ids="-".join)
def test_a_capsule_removed_from_the_holder_is_joined_again_and_released_once(first, replace, monkeypatch):
    if not under_sanitizer():
        monkeypatch.setenv("PYTHONMALLOC", "debug")  # a capsule released twice is read as freed memory
    imports = "\n".join("import " + m for m in first)
    r = run(REPLACED.format(imports=imports, replace=replace))
    assert r.returncode == 0, r.stderr[-4000:]
    ended = ["peer: table destroyed, 2 records freed"] if first[0] == "_quelbo_peer" else []
    out = [line for line in r.stdout.splitlines() if line not in ended]
    assert out == ["True", "end", "at exit True True"] + ["peer: probe released"] * 4
    assert r.stdout.count(ended[0]) == 1 if ended else True


# The peer's capsule handed over by the holder's lookup, which alone holds it
# then: the runtime holds it from its join on, and the table ends at exit.
GIVEN = """
import types
import _quelbo_peer as peer
holder = sys.modules["swig_runtime_data4"]
given = [holder.__dict__.pop("type_pointer_capsule")]
class Giving(types.ModuleType):
    type_pointer_capsule = property(lambda self: given.pop() if given else None)
holder.__class__ = Giving
import proxy
from proxy import cls
kept = cls("Vector2d")([1, 2])
print(list(kept), "end", flush=True)
"""


def test_a_capsule_only_the_lookup_holds_lasts_until_exit():
    r = run(GIVEN)
    assert r.returncode == 0, r.stderr[-4000:]
    assert r.stdout.splitlines() == ["[1.0, 2.0] end", "peer: table destroyed, 2 records freed"]


# Ownership taken over by a handle of the peer, then taken from that handle by
# a delete_ function or a move of ours, or kept until the peer's handle dies
# owning: the capsule's count comes back where it was, and the table ends once.
TAKEN = """
import gc
capsule = sys.modules["swig_runtime_data4"].type_pointer_capsule
def count():
    gc.collect()
    return sys.getrefcount(capsule)
dt = cls("DataType")(q.DataTypeId_UINT8)
base = count()
made = [(cls("ImageType"), q.delete_ImageType),
        (lambda: q.ImageViewFactory_allocate([2, 3], dt), q.delete_ImageView),
        (lambda: c.CudaImageFactory_allocate([2, 2], dt), q.delete_ImageView)]
for make, delete in made:
    ours = make()
    taken = peer.take(ours)
    delete(taken)
    print(peer.owns(taken), count() - base)
    del ours, taken
    print(count() - base)
moved = q.new_VectorXd(peer.take(cls("VectorXd")([1, 2, 3])))
print([q.VectorXd_at(moved, i) for i in range(3)], count() - base)
del moved
dying = peer.take(cls("Vector2d")([1, 2]))
del dying
print(count() - base)
print("end", flush=True)
"""


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_ownership_taken_from_a_peers_handle_lets_go_of_what_it_held(order):
    out = scenario(order, PROBES + TAKEN)
    assert out == ["False 1", "0"] * 3 + ["[1.0, 2.0, 3.0] 1", "0", "end"] + ["peer: probe released"] * 4


# The result of an in-place operator on a peer's owning handle reaches the
# object through that handle: deleting it through the handle leaves the result
# refusing, and acquiring the result takes the object from the peer, whose
# handle reaches nothing then (the result destroys it when it goes).
IN_PLACE_ON_PEER = """
import gc
from proxy import handle
def read(r):
    try:
        return list(r)
    except ValueError as e:
        return "refused" if "invalid null reference" in str(e) else str(e)
t = peer.take(cls("Vector3d")([1, 2, 3]))
r = q.Vector3d___iadd__(t, [1, 1, 1])
q.delete_Vector3d(t)
print(read(r))
del t, r
t = peer.take(cls("Vector3d")([1, 2, 3]))
r = q.Vector3d___iadd__(t, [1, 1, 1])
handle(r).acquire()
print(peer.owns(t), handle(r).own(), read(r))
del r
try:
    q.Vector3d_at(t, 0)
except ValueError as e:
    print("refused" if "invalid null reference" in str(e) else e)
del t
gc.collect()
print("end", flush=True)
"""


@pytest.mark.parametrize("order", ["peer-first", "quelbo-first"])
def test_in_place_results_on_a_peers_handle_reach_the_object_through_it(order):
    out = scenario(order, IN_PLACE_ON_PEER)
    assert out == ["refused", "False True [2.0, 3.0, 4.0]", "refused", "end"]


# The peer's stream through __lshift__ with its ownership moved to our result:
# the peer's handle disowns it, ours acquires it, both go (ours reports the
# leak: no destroy of this runtime's is known for the stream, whether or not
# the peer registered a class with its own), and the peer destroys the stream
# by its address. Every record still goes once, at the table's end. When the
# peer made the table there is none: its disowned handle kept its count of the
# capsule, which outlives the interpreter, and the records stay with their
# entries until the process ends, none of them lost (the sanitizer build
# reports a record no entry leads to), whichever module loaded next.
STREAM_TAKEN = """
from proxy import handle
if {registered}:
    class Stream:
        __swig_destroy__ = peer.delete_stream
    peer.stream_swigregister(Stream)
s = peer.new_stream()
r = q.__lshift__(s, q.DataTypeId_UINT8)
address = int(handle(r))
handle(s).disown()
handle(r).acquire()
del s
del r
peer.delete_stream_at(address)
print("end", flush=True)
"""


@pytest.mark.parametrize("registered", [False, True], ids=["bare", "registered"])
@pytest.mark.parametrize("order", sorted(ORDERS))
def test_a_stream_acquired_from_the_peer_leaves_every_record_to_the_tables_end(order, registered):
    leak = "swig/python detected a memory leak of type 'std::ostream *', no destructor found."
    kept = peer_made_it(order)
    out = scenario(order, PROBES + STREAM_TAKEN.format(registered=registered), reported=[leak],
                   peer_records=3 if registered else 2, kept=kept)
    assert out == ["end"] + ["peer: probe released"] * (0 if kept else 4)
