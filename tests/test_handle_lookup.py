"""The handle behind an argument, against a model of the lookup: instances of
more classes than the runtime remembers, plain ones and ones whose `this`
comes from a __getattr__ that counts its reads, chained to a handle the last
instance holds, a handle made afresh, another module's handle, a handle of
another type, a plain value, a failing lookup or nothing, in chains of up to
more lookups than a walk takes. The lookup reads each `this` once: a step
that ran Python code is never run again."""
import random

import pytest

import proxy
from proxy import q

import _quelbo_twin as twin  # noqa: E402  (on the path through proxy)

LONGEST = 64  # `this` lookups a walk takes at most
PLAIN = [None, 7, 2.5, "this", b"x", [1], (1,), {}, True, range(3)]
HOOKED = ("kept", "fresh", "raises")  # the ways of a __getattr__, whose reads count


def classes(reads):
    """Plain classes (`this` stored, or none) and classes whose `this` a __getattr__ gives."""
    def getattr_(self, attr):
        how = self.__dict__.get("how")
        if attr != "this" or how not in HOOKED:
            raise AttributeError(attr)
        reads.append(self)
        if how == "raises":
            raise RuntimeError("no handle here")
        return q.new_VersionInfo() if how == "fresh" else self.__dict__["kept"]

    plain = [type("Plain%d" % i, (), {}) for i in range(4)]
    hooked = [type("Hooked%d" % i, (), {"__getattr__": getattr_}) for i in range(4)]
    return plain, hooked


def argument(rng, plain, hooked, handles):
    """A random argument and the model's outcome: the handle it leads to (None
    when refused) and how many counted reads of `this` the lookup makes."""
    if rng.random() < 0.1:
        return rng.choice(PLAIN[1:]), None, 0
    if rng.random() < 0.1:
        h = rng.choice(handles)
        return h, h, 0
    end = rng.choice(handles + [q.new_Logger(), rng.choice(PLAIN)])
    links = []  # (the object, how it gives `this`, what it gives), the argument last
    target = end
    for _ in range(rng.choice([1, 1, 2, 3, LONGEST - 1, LONGEST, LONGEST + 1])):
        hooks = rng.random() < 0.5
        if rng.random() < 0.97:  # a link that leads on, mostly: long chains reach their end
            how = "kept" if hooks else "stored"
        else:
            how = rng.choice(("fresh", "raises", "missing") if hooks else ("missing",))
        obj = rng.choice(hooked if hooks else plain)()
        if hooks:
            obj.__dict__.update(how=how, kept=target)
        elif how == "stored":
            obj.this = target
        links.append((obj, how, target))
        target = obj
    counted = 0
    for lookups, (obj, how, value) in enumerate(reversed(links), 1):
        counted += how in HOOKED
        if how in ("fresh", "raises", "missing"):
            return links[-1][0], None, counted
        if type(value).__name__ == "SwigPyObject":
            return links[-1][0], next((h for h in handles if h is value), None), counted
        if any(value is p for p in PLAIN) or lookups == LONGEST:
            return links[-1][0], None, counted
    raise AssertionError("a chain has an end")


@pytest.mark.parametrize("seed", range(4))
def test_the_handle_behind_an_argument_is_the_models(seed):
    rng = random.Random(seed)
    reads = []
    plain, hooked = classes(reads)
    handles = [proxy.handle(q.new_VersionInfo()) for _ in range(3)] + [proxy.handle(twin.make_version(0))]
    majors = {id(h): 10 + i for i, h in enumerate(handles)}
    for h in handles:
        q.VersionInfo_major_set(h, majors[id(h)])
    for _ in range(300):
        arg, hit, counted = argument(rng, plain, hooked, handles)
        del reads[:]
        value = rng.randrange(100) if rng.random() < 0.5 else None
        fn = "VersionInfo_major_get" if value is None else "VersionInfo_major_set"
        try:
            got = q.VersionInfo_major_get(arg) if value is None else q.VersionInfo_major_set(arg, value)
        except TypeError as e:
            assert hit is None, e
            assert str(e) == "in method '%s', argument 1 of type 'quelbo::VersionInfo *'" % fn
        else:
            assert hit is not None, (arg, got)
            if value is None:
                assert got == majors[id(hit)]
            else:
                majors[id(hit)] = value
        assert len(reads) == counted
    assert [q.VersionInfo_major_get(h) for h in handles] == [majors[id(h)] for h in handles]
