"""What a call uses across Python code, and memory kept past its object's death. Registered classes
as a hostile proxy layer writes them (a __new__ that raises, registers this or another class and
collects the one in use, returns something else or its argument, deletes the call's arguments, a
`this` setter that raises, or deletes the handle it is given, taking its object over first or not,
objects that are no class) while results are made and library errors
raised, also by a stream let go with refused bytes: every call ends in a result or an exception,
and with the proxy's classes again the same call gives what it gave first. The memory of a dead
handle kept for the next one is out of bounds for the sanitizer."""
import gc
import random
import sys
import types

import pytest

import proxy
from helpers import run_child, under_sanitizer
from proxy import QuelboError, cls, q

sys.path.insert(0, proxy.BUILD_DIR)
import _quelbo_twin as twin  # noqa: E402

NAMES = ["Vector3d", "VectorXd", "VectorXu64", "VersionInfo", "ImageView", "DataFrameView", "Error"]
KINDS = ["raises", "self", "other", "collect", "another", "argument", "setter", "deletes", "takes", "lends",
         "object"]


@pytest.fixture
def registered_again():
    yield
    for name in NAMES:
        register(name, cls(name))


def register(name, klass):
    getattr(q, name + "_swigregister")(klass)


def plain(name):
    """The proxy's class for name, as a new class object."""
    ns = {k: v for k, v in vars(cls(name)).items() if k not in ("__dict__", "__weakref__")}
    return type(name, (Exception if name == "Error" else object,), ns)


def read(name, r):
    """What a result holds, read through the flat functions, whatever its class."""
    if name == "VersionInfo":
        return q.VersionInfo_major_get(r)
    if name == "ImageView":
        name, r = "VectorXu64", q.ImageView_get_shape(r)
    if name == "DataFrameView":
        name, r = "Vector2u64", q.DataFrameView_get_shape(r)
    return [getattr(q, name + "_at")(r, i) for i in range(getattr(q, name + "_size")(r))]


def hostile(name, kind, rng, doomed):
    """What to register for name: making an instance does `kind`."""
    base, other = Exception if name == "Error" else object, rng.choice(NAMES)

    def new(klass):
        if kind == "raises":
            raise RuntimeError("hostile __new__")
        if kind in ("self", "other", "collect"):
            register(other if kind == "other" else name, plain(other if kind == "other" else name))
            for o in doomed if kind == "collect" else ():
                getattr(q, "delete_" + type(o).__name__)(o)
            del klass
            gc.collect()
            return base.__new__(plain(name))
        if kind == "another":
            return rng.choice([5, None, [], Exception("other"), object.__new__(plain(other))])
        return base.__new__(klass) if kind in ("setter", "deletes", "takes", "lends") else klass

    def refuse(self, value):
        register(name, plain(name))
        raise RuntimeError("hostile this")

    def let_go(self, handle):
        if kind in ("takes", "lends"):
            handle.acquire()
        if kind == "lends":  # given back by the test once the call is over
            handle.disown()
        else:
            ns["__swig_destroy__"](handle)
        self.__dict__["handle"] = handle

    ns = {"__swig_destroy__": getattr(q, "delete_" + name), "__new__": lambda klass, *a: new(klass)}
    if kind == "setter":
        ns["this"] = property(lambda self: None, refuse)
    if kind in ("deletes", "takes", "lends"):
        ns["this"] = property(lambda self: self.__dict__.get("handle"), let_go)
    if kind == "object":  # no class: its __new__ is a class that registers again and collects
        class Maker:
            def __new__(k, *args):
                register(name, plain(name))
                gc.collect()
                return object.__new__(k)

            def __init__(self, *args):
                self.args = args

        return object.__new__(type("Holder", (), {"__swig_destroy__": ns["__swig_destroy__"], "__new__": Maker}))
    return type(name, (base,), ns)


class Spoiler:
    """Held by a list whose bound `append` is given as a __swig_destroy__ (refused: no delete_
    function); once let go, it gives more such methods, refused, as long as `depth` lasts."""

    def __init__(self, rng, depth):
        self.rng, self.depth = rng, depth

    def __del__(self):
        for _ in range(20 if self.depth else 0):
            spoil(self.rng, self.depth - 1)


def spoil(rng, depth=1):
    try:
        register(rng.choice(NAMES[:-1]), types.SimpleNamespace(__swig_destroy__=[Spoiler(rng, depth)].append))
    except TypeError:
        pass


def calls(doomed):
    """(name, call, what it gives): results of each name, library errors."""
    v3, vx, dt = cls("Vector3d")([1, 2, 3]), cls("VectorXd")([1, 2]), cls("DataType")(q.DataTypeId_UINT8)
    view = q.ImageViewFactory_allocate([2, 3], dt)
    frame = q.DataFrameViewFactory__allocate([1, 2], ["c"], [q.DataTypeId_UINT8])
    doomed += [v3, vx, view]

    def in_place():
        return q.Vector3d___iadd__(in_place.left, [1, 1, 1])
    in_place.left = cls("Vector3d")([1, 2, 3])

    def let_go_refusing():
        s = q.StreamAccessFactory_open_file_write("/dev/full")
        q.StreamAccess_write(s, b"abc")

    return [("Vector3d", lambda: q.Vector3d___add__(v3, [1, 2, 3]), [2, 4, 6]),
            ("Vector3d", in_place, [2, 3, 4]),
            ("VectorXd", lambda: q.VectorXd___neg__(vx), [-1, -2]),
            ("VectorXu64", lambda: q.ImageView_get_shape(view), [2, 3]),
            ("VersionInfo", lambda: q.cvar.QUELBO_VERSION, q.VersionInfo_major_get(q.cvar.QUELBO_VERSION)),
            ("ImageView", lambda: q.ImageViewFactory_allocate([2, 3], dt), [2, 3]),
            ("DataFrameView", lambda: q.DataFrameView_create_from_pointer(twin.hand_over_frame(frame)), [1, 2]),
            ("Error", lambda: q.VectorXd_dot(vx, [1, 2, 3]), "dot product needs vectors of the same size, got 2 and 3"),
            ("Error", twin.fail, "twin failure"),
            ("Error", let_go_refusing, "cannot flush file '/dev/full': No space left on device")]


def outcome(fn, reports):
    """("result", r), ("raised", e), or ("reported", e) by the unraisable hook."""
    before = len(reports)
    try:
        r = fn()
    except Exception as e:
        return "raised", e
    return ("reported", reports[before]) if len(reports) > before else ("result", r)


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.usefixtures("registered_again")
def test_hostile_classes_registered_while_results_and_errors_are_made(seed, monkeypatch, capfd):
    rng, reports = random.Random(seed), []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u.exc_value))
    for step in range(150):
        doomed, at, kind = [], rng.randrange(len(calls([]))), rng.choice(KINDS)
        for _ in range(rng.randrange(40) if rng.random() < 0.3 else 0):
            spoil(rng)
        name, fn, expected = calls(doomed)[at]
        targets = {name} | ({"Error"} if rng.random() < 0.3 else set())
        for target in targets:
            try:
                register(target, hostile(target, kind, rng, doomed))
            except TypeError:  # an Error class must be an exception class
                assert target == "Error" and kind == "object"
        how, got = outcome(fn, reports)
        if kind in ("raises", "setter") and name in targets:
            assert how != "result" and isinstance(got, RuntimeError), (step, kind, got)
        elif how == "result" and kind in ("self", "collect", "object"):
            assert read(name, got) == expected, (step, kind)
        lent = getattr(got, "this", None) if kind == "lends" else None
        if type(lent).__name__ == "SwigPyObject":
            lent.acquire()
            if hasattr(fn, "left"):  # the left reaches the object through the result
                assert read(name, got) == read(name, fn.left) == expected, step
        if hasattr(fn, "left") and kind in ("deletes", "takes"):
            # the result let go of the object while it was made: the left keeps it, unless the
            # result had taken it over first
            assert how == "raised" and isinstance(got, ValueError), step
            if kind == "deletes":
                assert read(name, fn.left) == expected, step
            else:
                with pytest.raises(ValueError, match="invalid null reference"):
                    read(name, fn.left)
        del got
        for target in NAMES:
            register(target, cls(target))
        if rng.random() < 0.5:
            gc.collect()
        name, fn, expected = calls([])[at]
        how, got = outcome(fn, reports)
        if name == "Error":
            assert how != "result" and type(got) is QuelboError and q.Error___str__(got) == expected, step
        else:
            assert how == "result" and type(got) is cls(name) and read(name, got) == expected, step
    gc.collect()
    assert "memory leak" not in capfd.readouterr().out  # every dying handle destroyed its object


@pytest.mark.usefixtures("registered_again")
def test_the_error_class_let_go_by_its_own_new_while_raised(monkeypatch):
    """Its __new__ registers another class for Error, drops its own and collects it, and returns an
    object of another class: the error is still raised, by a call or by a stream's report."""
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u.exc_value))

    def gone():
        def new(klass, *args):
            q.Error_swigregister(QuelboError)
            del klass
            gc.collect()
            return object.__new__(cls("VersionInfo"))
        q.Error_swigregister(type("Gone", (Exception,), {"__swig_destroy__": q.delete_Error, "__new__": new}))

    for fail in (lambda: q.VectorXd_dot(cls("VectorXd")([1, 2]), [1, 2, 3]), twin.fail):
        gone()
        with pytest.raises(Exception) as raised:
            fail()
        assert type(raised.value).__name__ in ("Gone", "TypeError")
    gone()
    s = q.StreamAccessFactory_open_file_write("/dev/full")
    q.StreamAccess_write(s, b"abc")
    del s
    assert len(reports) == 1


@pytest.mark.usefixtures("registered_again")
def test_an_object_that_is_no_class_is_made_by_its_new_which_lets_it_go():
    """Its __new__, a class, registers the class again (the record holding it and the argument
    tuple go) and collects; its __init__ still reads the arguments it was called with."""
    holder = hostile("VectorXd", "object", random.Random(0), [])
    q.VectorXd_swigregister(holder)
    r = q.VectorXd___neg__(cls("VectorXd")([1, 2]))
    assert type(r).__name__ == "Maker" and r.args == (holder,) and read("VectorXd", r) == [-1, -2]


@pytest.mark.usefixtures("registered_again")
def test_an_object_whose_new_cannot_be_read_is_refused():
    class Opaque:
        __swig_destroy__ = q.delete_VectorXd

        def __getattribute__(self, name):
            if name == "__new__":
                raise RuntimeError("unreadable")
            return object.__getattribute__(self, name)

    with pytest.raises(TypeError, match="^the registered object is not a class and its __new__ cannot be read$"):
        q.VectorXd_swigregister(Opaque())
    assert type(q.VectorXd___neg__(cls("VectorXd")([1, 2]))) is cls("VectorXd")  # the class before still holds
    # Another module's record of an object that is no class names no __new__: no instance is made.
    r = run_child("""
        import proxy, _quelbo_peer as peer
        peer.probe("_p_quelbo__VersionInfo")
        try:
            proxy.q.cvar.QUELBO_VERSION
        except TypeError as e:
            print(e)
    """)
    assert r.stdout.splitlines() == ["cannot create an instance of the registered class", "peer: probe released"]


@pytest.mark.skipif(not under_sanitizer(), reason="the sanitizer build sees memory out of bounds")
def test_a_dead_handle_kept_for_the_next_one_is_out_of_bounds():
    r = run_child("""
        import ctypes
        from proxy import q
        made = [q.new_Logger() for _ in range(40)]  # no handle's memory is spare now
        h = q.new_Logger()
        address = id(h)
        del h  # its memory waits for the next handle
        ctypes.string_at(address, 8)
        print("read")
    """, asan_options="log_path=stderr")
    assert "use-after-poison" in r.stderr and "read" not in r.stdout
