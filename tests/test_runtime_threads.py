"""Calls made while Python code runs inside an overloaded call's conversions
(a computed `this`), on the same thread or on others: each overloaded call
reads each of its arguments' `this` once, any other call looks its own
arguments up, and nothing of a call outlives it. Scenarios with threads run
in a child interpreter."""
import pytest

from helpers import run_child
from proxy import q

# A `this` computed by Python code: the first read of each instance runs
# `pause` (which may wait for other threads) and counts the reads.
PRELUDE = """
import gc, random, sys, threading, time, weakref
import proxy
q, cls = proxy.q, proxy.cls
M, V3 = cls("Matrix4d"), cls("Vector3d")


class Computed:
    def __init__(self, target, pause=lambda: None):
        self.target, self.pause, self.reads = target, pause, 0

    @property
    def this(self):
        self.reads += 1
        if self.reads == 1:
            self.pause()
        return self.target.this


def check_collected(make):
    # Proxies passed to calls after the threads are done are let go with
    # their last name: no call keeps any of them.
    refs = []
    for i in range(10):
        v = V3([i, 1.0, 2.0])
        assert q.Vector3d_at(v, 0) == i and list(q.Matrix4d___mul__(make(), [1, 1, 1, 1]))[0] == 4.0
        refs.append(weakref.ref(v))
        del v
    assert [r() for r in refs] == [None] * 10
"""


@pytest.mark.parametrize("crossed", [False, True], ids=["nested", "crossed"])
def test_an_overloaded_call_on_another_thread_inside_a_conversion(crossed):
    """Thread a waits inside an overloaded call while its argument's `this`
    runs; thread b makes a whole overloaded call in that window, ending
    before a's (nested) or after it (crossed). Both calls give their products
    having read each `this` once; later calls keep nothing of theirs."""
    r = run_child(PRELUDE + """
crossed = %r
a_in, b_in, a_done = threading.Event(), threading.Event(), threading.Event()
left, right = q.Matrix4d_uniform(1.0), q.Matrix4d_uniform(2.0)
results = {}


def pause_a():
    a_in.set()
    assert b_in.wait(10) if crossed else a_done.wait(10)


def pause_b():
    b_in.set()
    if crossed:
        assert a_done.wait(10)


def run_a():
    arg = Computed(right, pause_a)
    results["a"] = (q.Matrix4d___mul__(left, arg).at(0, 0), arg.reads)
    if crossed:
        a_done.set()


def run_b():
    assert a_in.wait(10)
    arg = Computed(left, pause_b)
    results["b"] = (q.Matrix4d___mul__(right, arg).at(0, 0), arg.reads)
    if not crossed:
        a_done.set()


threads = [threading.Thread(target=run_a), threading.Thread(target=run_b)]
for t in threads:
    t.start()
for t in threads:
    t.join(30)
print(sorted(results.items()))
check_collected(lambda: q.Matrix4d_uniform(1.0))
print("end")
""" % crossed)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "[('a', (8.0, 1)), ('b', (8.0, 1))]\nend\n", r.stderr[-3000:]


def test_four_threads_calling_on_shared_objects():
    """Four threads call on the same objects through computed `this`
    attributes that let other threads run, make results and in-place results
    of the shared objects and let them go, in random orders (fixed seeds).
    Every result is right, every argument's `this` is read once per
    overloaded call, and every result made is freed."""
    r = run_child(PRELUDE + """
sys.setswitchinterval(1e-5)
mats = [q.Matrix4d_uniform(float(k)) for k in (1, 2, 3)]
vecs = [V3([k, 1.0, 2.0]) for k in range(3)]
sets = [cls("StreamAccessCapabilitySet")(k) for k in (1, 3, 5)]
made = weakref.WeakSet()
faults = []


def worker(seed):
    rnd = random.Random(seed)
    pause = lambda: time.sleep(0) if rnd.random() < 0.5 else None
    for _ in range(300):
        i, j = rnd.randrange(3), rnd.randrange(3)
        step = rnd.randrange(5)
        if step == 0:
            arg = Computed(mats[j], pause)
            res = q.Matrix4d___mul__(mats[i], arg)
            made.add(res)
            got, want = (res.at(0, 0), arg.reads), (4.0 * (i + 1) * (j + 1), 1)
        elif step == 1:
            res = q.Matrix4d___mul__(Computed(mats[i], pause), [1, 1, 1, 1])
            made.add(res)
            got, want = list(res), [4.0 * (i + 1)] * 4
        elif step == 2:
            alias = sets[i]
            alias |= 1  # every set has this flag: the value stays
            made.add(alias)
            got, want = q.StreamAccessCapabilitySet_value(alias), (1, 3, 5)[i]
        elif step == 3:
            res = q.Vector3d___neg__(Computed(vecs[i], pause))
            got, want = list(res), [-i, -1.0, -2.0]
            if rnd.random() < 0.5:
                q.delete_Vector3d(res)
            else:
                made.add(res)
        else:
            got, want = q.Vector3d_at(Computed(vecs[i], pause), 0), i
        if got != want:
            faults.append((seed, step, got, want))
        res = alias = arg = None


threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join(120)
gc.collect()
print(faults[:5], len(made))
check_collected(lambda: mats[0])
print("end")
""")
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "[] 0\nend\n", r.stderr[-3000:]


def test_a_call_made_inside_a_conversion_looks_up_its_own_arguments():
    """Python code run by an overloaded call's conversion may change an
    argument's `this` and call a function with it: that call reads the new
    `this`, not the handle the running call recognised before."""
    m, x, y = q.Matrix4d_uniform(1.0), q.Matrix4d_uniform(2.0), q.Matrix4d_uniform(5.0)
    seen = []

    class Left:
        @property
        def this(self):
            x.this = y.this
            seen.append(q.Matrix4d_at(x, 0, 0))
            return m.this

    # The right operand is recognised by the candidates' checks, the left
    # one only when the chosen candidate converts it.
    assert q.Matrix4d___mul__(Left(), x).at(0, 0) == 8.0 and seen == [5.0]


# Probes of the test module, which count their destructions, read by calls
# nested in Python code: each call takes its probe through a `this` that
# holds nothing, then converts a data type whose __index__ makes the next
# call, the innermost one waiting for its thread's event.
PROBES = PRELUDE + """
import numpy as np
import _quelbo_twin as twin
from views_util import from_numpy
twin.Probe_swigregister(type("Probe", (), {"__swig_destroy__": twin.delete_Probe}))


class Slot:
    def __init__(self, probes, i):
        self.probes, self.i = probes, i

    @property
    def this(self):
        return proxy.handle(self.probes[self.i])


class Index:
    def __init__(self, run):
        self.run = run

    def __index__(self):
        self.run()
        return 0


def nested(probes, used, reads, inside, release, k=0):
    def then():
        if k + 1 < len(used):
            nested(probes, used, reads, inside, release, k + 1)
        else:
            inside.set()
            assert release.wait(20)
    reads.append(twin.Probe_read_with(Slot(probes, used[k]), Index(then)))


def lend_arrays(count):
    # Views over numpy arrays, made and let go: the arrays they lent are
    # let go with them.
    refs = []
    for _ in range(count):
        a = np.zeros((16, 16), np.uint8)
        refs.append(weakref.ref(a))
        v = from_numpy(a, "ROW", "COLUMN")
        del a, v
    return sum(r() is not None for r in refs)
"""


def test_what_a_thread_lets_go_while_others_are_inside_calls():
    """Two threads wait inside calls nested in Python code, each call having
    taken a probe; meanwhile the main thread deletes, drops or keeps each
    probe, in a random order, and lends numpy arrays to views it lets go
    (fixed seeds). What no waiting call took goes at once, arrays included;
    a probe a waiting call took lives until the last thread whose calls took
    it returns, whichever returns first, and every call reads its probe
    whole."""
    r = run_child(PROBES + """
for seed in range(8):
    rnd = random.Random(seed)
    probes = [twin.new_Probe() for _ in range(8)]
    start = twin.Probe_destroyed()
    uses = [rnd.sample(range(8), rnd.randrange(1, 4)) for _ in range(2)]
    inside = [threading.Event(), threading.Event()]
    release = [threading.Event(), threading.Event()]
    reads = [[], []]
    threads = [threading.Thread(target=nested, args=(probes, uses[t], reads[t], inside[t], release[t]))
               for t in range(2)]
    for t in threads:
        t.start()
    assert all(e.wait(20) for e in inside)
    acted = set()
    for i in rnd.sample(range(8), 8):
        how = rnd.choice(("delete", "drop", "keep"))
        if how == "delete":
            twin.delete_Probe(probes[i])
        elif how == "drop":
            probes[i] = None
        if how != "keep":
            acted.add(i)
    waiting = set(uses[0]) | set(uses[1])
    assert lend_arrays(30) == 0, seed
    assert twin.Probe_destroyed() - start == len(acted - waiting), seed
    first = rnd.randrange(2)
    release[first].set()
    threads[first].join(20)
    assert twin.Probe_destroyed() - start == len(acted - set(uses[1 - first])), seed
    release[1 - first].set()
    threads[1 - first].join(20)
    assert twin.Probe_destroyed() - start == len(acted), seed
    assert reads == [[0x5157] * len(uses[0]), [0x5157] * len(uses[1])], seed
    del probes
    assert twin.Probe_destroyed() - start == 8, seed
print("end")
""")
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "end\n", r.stderr[-3000:]


def test_a_child_forked_while_another_thread_is_inside_a_call():
    """The main thread forks while another thread waits inside a call that
    took one probe and whose Python code deleted another (which waits for
    that call). No call of that thread runs in the child: the child destroys
    at once what it deletes or drops, the probe that call took included, and
    lets go of numpy arrays lent to views; the probe the call deleted goes
    when the child's next call returns. The parent's thread goes on."""
    r = run_child(PROBES + """
import os
probes = [twin.new_Probe() for _ in range(3)]
inside, release, reads = threading.Event(), threading.Event(), []


def run():
    def then():
        twin.delete_Probe(probes[1])
        inside.set()
        assert release.wait(20)
    reads.append(twin.Probe_read_with(Slot(probes, 0), Index(then)))


thread = threading.Thread(target=run)
thread.start()
assert inside.wait(20)
start = twin.Probe_destroyed()
pid = os.fork()
if pid == 0:
    twin.Probe_read(probes[2])
    after_call = twin.Probe_destroyed() - start
    twin.delete_Probe(probes[0])
    after_delete = twin.Probe_destroyed() - start
    probes[2] = None
    print("child", after_call, after_delete, twin.Probe_destroyed() - start, lend_arrays(30), flush=True)
    os._exit(0)
os.waitpid(pid, 0)
assert twin.Probe_destroyed() == start
release.set()
thread.join(20)
print("parent", twin.Probe_destroyed() - start, reads == [0x5157])
""")
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "child 1 2 3 0\nparent 1 True\n", r.stderr[-3000:]


def test_calls_nested_deeply_on_one_thread_while_another_deletes():
    """A thread's calls nest up to 60 deep and return in a random walk (fixed
    seeds), each taking a probe through a computed `this`; at random points
    the thread hands over to the main thread, which deletes probes, lets go of
    their last names or deletes them through in-place results. A probe one of
    the open calls took lives until the outermost of them returns; any other
    goes at once, and every call reads its probe whole."""
    r = run_child(PROBES + """
for seed in range(6):
    rnd = random.Random(seed)
    probes = [twin.new_Probe() for _ in range(80)]
    live, gone, waiting, open_calls, reads = set(range(80)), set(), set(), [], []
    to_main, to_thread, done = threading.Event(), threading.Event(), []
    start = twin.Probe_destroyed()

    def level():
        while len(reads) + len(open_calls) < 400:
            step = rnd.random()
            if step < 0.45 and len(open_calls) < 60 and live - set(open_calls):
                open_calls.append(rnd.choice(sorted(live - set(open_calls))))
                reads.append(twin.Probe_read_with(Slot(probes, open_calls[-1]), Index(level)))
                open_calls.pop()
                if not open_calls:
                    waiting.clear()  # gone with the outermost call
            elif step < 0.75 and open_calls:
                return
            else:
                to_main.set()
                assert to_thread.wait(20)
                to_thread.clear()

    thread = threading.Thread(target=lambda: (level(), done.append(True), to_main.set()))
    thread.start()
    while to_main.wait(20) and not done:
        to_main.clear()
        for i in rnd.sample(sorted(live), min(len(live) - 1, rnd.randrange(1, 4))):
            how = rnd.randrange(3)
            if how == 0:
                twin.delete_Probe(probes[i])
            elif how == 1:
                probes[i] = None
            else:
                twin.delete_Probe(twin.Probe___ior__(probes[i], 0))
            live.discard(i)
            gone.add(i)
            if i in open_calls:
                waiting.add(i)
            assert twin.Probe_destroyed() - start == len(gone - waiting), seed
        to_thread.set()
    thread.join(20)
    assert done and twin.Probe_destroyed() - start == len(gone), seed
    assert reads == [0x5157] * len(reads), seed
    del probes
    assert twin.Probe_destroyed() - start == 80, seed
print("end")
""")
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "end\n", r.stderr[-3000:]


def test_chains_released_while_another_thread_is_in_a_finalizer():
    """A thread's release of a chain of handles ends in the finalizer of a
    buffer a view kept, whose call takes a probe and waits. Meanwhile the main
    thread deletes that probe, which lives until that call returns, and the
    main thread, then a child it forks, release chains of probes of random
    lengths (fixed seed): each probe goes with its chain, at once."""
    r = run_child(PROBES + """
import os
probes, inside, release = [twin.new_Probe()], threading.Event(), threading.Event()


class Lent(bytearray):
    def __del__(self):
        def wait():
            inside.set()
            assert release.wait(20)
        assert twin.Probe_read_with(Slot(probes, 0), Index(wait)) == 0x5157


def chain(n):
    head = tail = twin.new_Probe()
    for _ in range(n - 1):
        tail.append(twin.new_Probe())
        tail = tail.next()
    return head


def release_chains(rnd):
    made = 0
    for _ in range(20):
        n, start = rnd.randrange(1, 6), twin.Probe_destroyed()
        chain(n)
        assert twin.Probe_destroyed() - start == n
        made += n
    return made


def run():
    head = chain(1)
    head.append(proxy.handle(q.ImageViewFactory___from_buffer([4, 4], q.DataTypeId_UINT8, Lent(16), None, None)))
    del head


thread = threading.Thread(target=run)
thread.start()
assert inside.wait(20)
start = twin.Probe_destroyed()
twin.delete_Probe(probes[0])
assert twin.Probe_destroyed() == start
made = release_chains(random.Random(1))
if os.fork() == 0:
    twin.Probe_destroyed()  # the deleted probe goes with the child's first call
    release_chains(random.Random(2))
    os._exit(0)
assert os.wait()[1] == 0
release.set()
thread.join(20)
print(twin.Probe_destroyed() - start - made)
""")
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "1\n", r.stderr[-3000:]


def test_daemon_threads_inside_calls_when_the_interpreter_exits():
    """Daemon threads are inside calls whose Python code (an __index__ after
    deleting a probe, a sequence's item) comes back while the interpreter
    exits, which ends such threads: the process ends as it would without
    them, its last finalizer run whole."""
    r = run_child(PROBES + """
import os, types
inside = threading.Barrier(3)


def pause():
    inside.wait(20)
    time.sleep(0.5)


class Items:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 1:
            pause()
        return [1.0, 1.0, 1.0][i]


def deleting():
    twin.delete_Probe(twin.new_Probe())
    pause()


for call in (lambda: twin.Probe___ior__(twin.new_Probe(), Index(deleting)),
             lambda: q.Vector3d___iadd__(cls("Vector3d")([1, 2, 3]), Items())):
    threading.Thread(target=call, daemon=True).start()
inside.wait(20)


class Last:
    # Let go while the interpreter exits, after the threads wake.
    def __init__(self):
        self.sleep, self.write = time.sleep, os.write

    def __del__(self):
        self.sleep(1.5)
        self.write(1, b"end\\n")


sys.modules["last"] = types.ModuleType("last")
sys.modules["last"].last = Last()
""", leaks_expected=True)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout == "end\n", r.stderr[-3000:]
