"""In-place operators on objects with several names: the result owns, the
old handles read the new values and free nothing, a handle whose object its
owner freed is refused, and memory stays flat whatever the number of
operations and the order in which the names are dropped."""
import gc
import operator
import random
import sys
import tracemalloc

import pytest

import proxy
from proxy import q, cls, handle
from helpers import assert_memory_flat, under_sanitizer

sys.path.insert(0, proxy.BUILD_DIR)
import _quelbo_twin as twin  # noqa: E402

# Probes die through their class's destruction function, as proxies do.
twin.Probe_swigregister(type("Probe", (), {"__swig_destroy__": twin.delete_Probe}))

# ------------------------------------------------------ in-place ownership

@pytest.fixture
def Set():
    return cls("StreamAccessCapabilitySet")


def test_the_old_handle_keeps_the_object_alive_after_an_in_place_operator(Set):
    a = Set(5)
    b = a
    a = q.StreamAccessCapabilitySet___ior__(a, 2)
    assert handle(a).own() and not handle(b).own()
    del a
    gc.collect()
    assert q.StreamAccessCapabilitySet_value(b) == 7
    r = q.StreamAccessCapabilitySet___ior__(b, 8)  # b no longer owns: nothing moves
    assert q.StreamAccessCapabilitySet_value(r) == 15 and not handle(r).own()


# Each kind: a new object, its in-place operator on one step's number, its
# value as the library reads it, and the same operator on a plain value.
IN_PLACE_KINDS = {
    "Set": (lambda: cls("StreamAccessCapabilitySet")(5), lambda x, k: operator.ior(x, 1 << k % 4),
            q.StreamAccessCapabilitySet_value, lambda v, k: v | 1 << k % 4, 5),
    "Vector3d": (lambda: cls("Vector3d")([1, 2, 3]), lambda x, k: operator.iadd(x, [k, k, k]),
                 list, lambda v, k: [e + k for e in v], [1, 2, 3]),
    "Probe": (lambda: twin.new_Probe(), lambda x, k: twin.Probe___ior__(x, 0), twin.Probe_read,
              lambda v, k: v | 1, 0x5157),
}


def alias_script(seed, steps=40, names=4):
    """Steps over a few names of one object: ("op", name, number) rebinds the
    name to the result of an in-place operator, ("alias", name, other) binds
    another name to the same object, ("del", name) drops a name; the script
    ends when the last name goes."""
    rnd = random.Random(seed)
    live, script = {0}, []
    for _ in range(steps):
        kind = rnd.choice(("op", "op", "alias", "del"))
        i = rnd.choice(sorted(live))
        if kind == "alias":
            j = rnd.randrange(names)
            script.append(("alias", i, j))
            live.add(j)
        elif kind == "op":
            script.append(("op", i, rnd.randrange(1, 9)))
        else:
            script.append(("del", i))
            live.discard(i)
            if not live:
                return script
    return script + [("del", i) for i in sorted(live)]


ALIAS_SCRIPTS = [
    # a = S(); b = a; a |= 2; b |= 8; del a (then b), and the other order
    pytest.param([("alias", 0, 1), ("op", 0, 1), ("op", 1, 3), ("del", 0), ("op", 1, 2), ("del", 1)],
                 id="changed-name-first"),
    pytest.param([("alias", 0, 1), ("op", 0, 1), ("op", 1, 3), ("del", 1), ("op", 0, 2), ("del", 0)],
                 id="alias-first"),
    # chains of aliases, each name changed in turn, the oldest dropped first
    pytest.param([("alias", 0, 1), ("op", 0, 1), ("alias", 1, 2), ("op", 1, 2), ("op", 2, 3), ("op", 0, 4),
                  ("del", 0), ("op", 2, 5), ("del", 2), ("op", 1, 6), ("op", 1, 7), ("del", 1)], id="chain"),
] + [pytest.param(alias_script(seed), id="seed%d" % seed) for seed in range(12)]


@pytest.mark.parametrize("kind", sorted(IN_PLACE_KINDS))
@pytest.mark.parametrize("script", ALIAS_SCRIPTS)
@pytest.mark.usefixtures("no_collection")
def test_aliases_see_every_in_place_change_and_keep_the_object(kind, script):
    """Names bound to one object and rebound by in-place operators behave as
    names of a Python object: each sees every change made through any of
    them, and the object lives until the last name goes, then goes once."""
    make, change, read, expect, value = IN_PLACE_KINDS[kind]
    names = {0: make()}
    destroyed = twin.Probe_destroyed()
    for step in script:
        if step[0] == "alias":
            names[step[2]] = names[step[1]]
        elif step[0] == "op":
            names[step[1]] = change(names[step[1]], step[2])
            value = expect(value, step[2])
        else:
            del names[step[1]]
        assert [read(x) for x in names.values()] == [value] * len(names), step
        assert twin.Probe_destroyed() == destroyed + (kind == "Probe" and not names)
    assert not names


@pytest.mark.usefixtures("no_collection")
def test_a_result_through_an_alias_refuses_once_the_owner_is_deleted():
    """The result of an in-place operator through a handle that owned nothing
    reaches the object through the handle holding it: once the owner is
    deleted explicitly, it refuses instead of reading freed memory."""
    p = twin.new_Probe()
    alias = p
    p = twin.Probe___ior__(p, 0)  # the result owns now
    alias = twin.Probe___ior__(alias, 0)
    before = twin.Probe_destroyed()
    assert twin.delete_Probe(p) is None and twin.Probe_destroyed() == before + 1
    with pytest.raises(ValueError, match="invalid null reference in method 'Probe_read'"):
        twin.Probe_read(alias)
    del alias
    assert twin.Probe_destroyed() == before + 1


@pytest.mark.parametrize("taker", ["old", "result"])
@pytest.mark.usefixtures("no_collection")
def test_a_handle_taking_ownership_back_leaves_no_alias_reading_freed_memory(taker):
    """A handle that acquires the object from the handles it reached it
    through becomes its one owner; the names still bound to those handles
    keep reading it, and it goes once, with the last name."""
    before = twin.Probe_destroyed()
    names = {"a": twin.new_Probe()}
    names["b"] = names["a"]
    names["a"] = twin.Probe___ior__(names["a"], 0)  # a's handle owns, b's reaches through it
    if taker == "result":
        names["c"] = twin.Probe___ior__(names["b"], 0)
    taken = names.pop("c" if taker == "result" else "b")
    handle(taken).acquire()
    assert handle(taken).own() and not handle(names["a"]).own()
    del taken
    for name in list(names):
        assert twin.Probe_read(names[name]) == 0x5157 | 1, name
        assert twin.Probe_destroyed() == before
        del names[name]
    assert twin.Probe_destroyed() == before + 1


# Each kind's delete function, through any handle of an object.
DELETE = {"Set": q.delete_StreamAccessCapabilitySet, "Vector3d": q.delete_Vector3d, "Probe": twin.delete_Probe}


def names_model_steps(rnd, count=80, names=4):
    """Random steps over a few names: ("op", i, k), ("alias", i, j),
    ("del", i), ("acquire", i), ("delete", i); a name that is not bound
    when its step comes binds a new object first."""
    kinds = ["op"] * 8 + ["alias"] * 3 + ["del"] * 3 + ["acquire"] * 2 + ["delete"]
    for _ in range(count):
        kind, i = rnd.choice(kinds), rnd.randrange(names)
        yield (kind, i, rnd.randrange(names) if kind == "alias" else rnd.randrange(1, 9))


@pytest.mark.parametrize("kind", sorted(IN_PLACE_KINDS))
@pytest.mark.parametrize("seed", range(8))
@pytest.mark.usefixtures("no_collection")
def test_names_of_objects_changed_in_place_against_a_model(kind, seed):
    """In-place operators through several names of objects, names bound to
    each other, dropped, taking ownership and deleting through themselves in
    random orders, against a model of handles: each name reads its object's
    values until its object's owner deletes it (or it deletes through itself
    what it does not own, and then reaches nothing), exactly the handle the
    model names owns its object, and an object goes once, with its owner's
    delete or with its last name. Then a long run of operators through one of
    three names of an object keeps nothing for each (memory stays flat)."""
    make, change, read, expect, first = IN_PLACE_KINDS[kind]
    rnd = random.Random(seed)
    names, bound = {}, {}  # name -> its object; name -> (object number, handle number)
    value, owner, alive, gone = {}, {}, {}, set()  # by object number; handles that reach nothing
    serial = iter(range(1 << 30))
    destroyed = twin.Probe_destroyed()
    dead = 0

    def reaches(i):
        obj, h = bound[i]
        return alive[obj] and h not in gone

    for step, i, x in names_model_steps(rnd):
        if i not in names:
            names[i] = make()
            obj = next(serial)
            bound[i] = (obj, next(serial))
            value[obj], owner[obj], alive[obj] = first, bound[i][1], True
        obj, h = bound[i]
        if step == "alias":
            names[x], bound[x] = names[i], bound[i]
        elif step == "del":
            del names[i], bound[i]
        elif step in ("op", "acquire", "delete") and not reaches(i):
            with pytest.raises(ValueError):
                change(names[i], x) if step == "op" else read(names[i])
            if step == "delete":
                assert DELETE[kind](names[i]) is None
        elif step == "op":
            names[i] = change(names[i], x)
            value[obj] = expect(value[obj], x)
            bound[i] = (obj, next(serial))
            if owner[obj] == h:
                owner[obj] = bound[i][1]
        elif step == "acquire":
            handle(names[i]).acquire()
            owner[obj] = h
        else:
            assert DELETE[kind](names[i]) is None
            if owner[obj] == h:
                alive[obj] = False
                dead += 1
            else:
                gone.add(h)
        # An object whose names all went (or reach nothing) goes with them.
        for o in alive:
            if alive[o] and not any(b == o and g not in gone for b, g in bound.values()):
                alive[o] = False
                dead += 1
        for n in sorted(names):
            assert (read(names[n]) == value[bound[n][0]]) if reaches(n) else pytest.raises(ValueError, read, names[n])
            assert handle(names[n]).own() == (reaches(n) and owner[bound[n][0]] == bound[n][1]), (step, n)
        assert twin.Probe_destroyed() == destroyed + dead * (kind == "Probe"), (step, i)
    names.clear()
    assert twin.Probe_destroyed() == destroyed + len(alive) * (kind == "Probe")

    if seed == 0:
        a = make()
        b = c = a
        changes = [0]

        def run(count):
            nonlocal a
            for _ in range(count):
                a = change(a, 1)
                changes[0] += 1

        run(300)
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        run(20000)
        grown = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
        assert grown < 100_000  # a handle kept for each operator would be over 1 MB
        if not under_sanitizer():
            assert_memory_flat(lambda: run(100), warm=10, runs=1000)
        expected = first
        for _ in range(changes[0]):
            expected = expect(expected, 1)
        assert read(b) == read(c) == read(a) == expected
        assert handle(a).own() and not handle(b).own()


def test_deleting_the_result_of_an_in_place_operator_leaves_the_old_handle_empty(Set):
    left = Set(5)
    r = q.StreamAccessCapabilitySet___ixor__(left, 1)
    assert q.delete_StreamAccessCapabilitySet(r) is None
    with pytest.raises(ValueError, match="invalid null reference"):
        q.StreamAccessCapabilitySet_value(left)
    assert q.delete_StreamAccessCapabilitySet(left) is None
