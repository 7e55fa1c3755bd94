"""The catalogue of roads: every kind of image view the library makes and every
derivation over them, each with a numpy model of its samples, shared by the
tests so that a seeded test covers every road.

    cat = Catalogue(folder, server)          # the `catalogue` fixture of conftest.py
    road = cat.draw(rng)                     # a random base and 0-3 derivations that apply
    road = cat.base("store: http", [4, 3], q.DataTypeId_UINT16, values, rng)    # any of BASES
    road = cat.derive(road, "flip", rng)     # any of DERIVATIONS whose applies(road) holds
    store = cat.store("mapped file", data)   # any of STORES (RandomAccess); cat.stream: STREAMS

A road holds `view`; `model()`, what reading the whole view gives, as numpy
lays it (the view's dimensions reversed, the components of a vector sample
last; a view of no dimension holds no sample and its model stays zero);
`assign(box, values)`, the model's change when `values` are written into the
numpy box (`box_of(origin, size)`; `unaliased(box, values)` makes the values
of a sample shown twice agree); `writes` and `reads`, whether the road takes
writes and reads; `keep`, what must outlive the view; `bases`, the base roads
it stands on (`bases_of(box)`: those a box reaches); `backing()`, every byte
those stand on read back from where it lies (a file, a store, a numpy array, a
buffer) and `expected_backing()`, those bytes as the model says. A base road's
`shrink(by)` (None where the kind has none) makes what it stands on `by` bytes
shorter, as another user or process would; `memory` is the array or buffer a
numpy or buffer road stands on, `medium` where its bytes lie (`medium.path`, the
file of a road over one) and `store` the store of a road over one. `read(road,
origin, size)` and `write(road, origin, size, values)` move a box through the
view as numpy arrays; `random_box(rng, shape)` draws one, `random_values(rng,
dtype, shape)` values."""
import itertools
import os

import numpy as np

from proxy import q
from road_derivations import DERIVATIONS
from road_model import (NAMES, TYPES, BaseRoad, ConvertedRoad, DerivedRoad, Road, axes_of, box_of, element,
                        model_shape, random_box, random_values, read, shape_of, vector, write)
from road_stores import STORES, STREAMS, Medium, file_medium
from views_util import from_numpy, region

__all__ = ["Catalogue", "BASES", "DERIVATIONS", "STORES", "STREAMS", "TYPES", "Road", "BaseRoad", "DerivedRoad",
           "ConvertedRoad", "axes_of", "box_of", "element", "random_box", "random_values", "read", "shape_of",
           "vector", "write"]


def _store_bytes(truth, layout, n):
    """The bytes of a store holding the samples of n dimensions in the layout
    (C: the view's last dimension fastest, FORTRAN: its first)."""
    if layout == q.MemoryLayout_C:
        truth = np.ascontiguousarray(truth.transpose(*reversed(range(n)), *range(n, truth.ndim)))
    return truth.tobytes()


def _allocated(cat, shape, t, values, rng, layout):
    v = q.ImageViewFactory_allocate(shape, t)
    q.ImageView___write_region(v, region([0] * len(shape), shape), values.tobytes())
    road = BaseRoad("allocated", v, values, Medium(lambda: read(road).tobytes()), lambda a: a.tobytes())
    return road


def _numpy(order):
    def make(cat, shape, t, values, rng, layout):
        n = len(shape)
        names = sorted(int(d) for d in rng.choice(5, n, replace=False))  # the view's dimensions, canonical order
        if order == "strided":
            steps = [int(s) for s in rng.integers(1, 4, n)]
            parent = random_values(rng, values.dtype, [e * s + 1 for e, s in zip(values.shape, steps)])
            at = tuple(slice(None, e * s, s) if rng.integers(2) else slice(e * s - s, None, -s) if e else slice(0, 0)
                       for e, s in zip(values.shape, steps))
            a = parent[at]
        else:
            a = parent = np.array(values, order=order[0])
        a[...] = values
        base = parent.copy(order="A")

        def laid(truth):
            whole = base.copy(order="A")
            whole[at if order == "strided" else Ellipsis] = truth
            return whole.tobytes(order="A")

        v = from_numpy(a, *[NAMES[d] for d in reversed(names)])
        road = BaseRoad("numpy " + order, v, values, Medium(lambda: parent.tobytes(order="A")), laid,
                        keep=[parent])
        road.memory = a
        return road
    return make


def _buffer(cat, shape, t, values, rng, layout):
    held = bytearray(values.tobytes())
    v = q.ImageViewFactory___from_buffer(shape, t, held, None, None)
    road = BaseRoad("buffer", v, values, Medium(lambda: bytes(held)), lambda a: a.tobytes(), keep=[held])
    road.memory = held
    return road


def _over_store(kind):
    def make(cat, shape, t, values, rng, layout):
        if layout is None:
            layout = q.MemoryLayout_C if rng.integers(2) else q.MemoryLayout_FORTRAN
        store = cat.store(kind, _store_bytes(values, layout, len(shape)))
        v = q.ImageViewFactory_from_random_access(store.handle, layout, shape, t)
        road = BaseRoad("store: %s (%s)" % (kind, "C" if layout == q.MemoryLayout_C else "Fortran"), v, values,
                        store.medium, lambda a: store.expected_medium(_store_bytes(a, layout, len(shape))), writes=store.writes,
                        keep=[store.handle] + store.keep)
        road.store = store
        return road
    return make


def _on_disk(copy):
    def make(cat, shape, t, values, rng, layout):
        folder = cat.path("disk")
        os.mkdir(folder)
        if copy:
            source = q.ImageViewFactory_allocate(shape, t)
            q.ImageView___write_region(source, region([0] * len(shape), shape), values.tobytes())
            v = q.ImageViewFactory_copy_on_disk(source, folder)
        else:
            v = q.ImageViewFactory_create_on_disk(folder, shape, t)
            q.ImageView___write_region(v, region([0] * len(shape), shape), values.tobytes())
        path = os.path.join(folder, os.listdir(folder)[0])
        return BaseRoad("copy on disk" if copy else "temporary file", v, values, file_medium(path),
                        lambda a: a.tobytes() if shape else b"")  # a file of no sample is empty
    return make


def _scalar_with_dimensions(shape, t):
    return element(t)[1] == 1 and len(shape) >= 1


# kind: (make(catalogue, shape, type id, values, rng, layout) -> BaseRoad, applies(shape, type id))
BASES = dict({
    "allocated": (_allocated, lambda shape, t: True),
    "numpy C": (_numpy("C"), _scalar_with_dimensions),
    "numpy Fortran": (_numpy("Fortran"), _scalar_with_dimensions),
    "numpy strided": (_numpy("strided"), _scalar_with_dimensions),
    "buffer": (_buffer, lambda shape, t: True),
    "temporary file": (_on_disk(False), lambda shape, t: True),
    "copy on disk": (_on_disk(True), lambda shape, t: True),
}, **{"store: " + kind: (_over_store(kind), lambda shape, t: True) for kind in STORES})


class Catalogue:
    """Makes roads, stores and streams in `folder`; `server` is the test HTTP
    server or a callable giving it (asked for only when a road needs it)."""

    def __init__(self, folder, server=None):
        self.folder, self._server, self._count = str(folder), server, itertools.count()

    def server(self):
        if callable(self._server):
            self._server = self._server()
        if self._server is None:
            raise RuntimeError("this catalogue has no HTTP server")
        return self._server

    def path(self, stem):
        return os.path.join(self.folder, "%s-%d.bin" % (stem, next(self._count)))

    def store(self, kind, data):
        return STORES[kind](self, bytes(data))

    def stream(self, kind, data):
        return STREAMS[kind](self, bytes(data))

    def base(self, kind, shape, type_id, values=None, rng=None, layout=None):
        """A base road of the kind (`layout`, MemoryLayout_C or _FORTRAN, of a
        view over a store; drawn by default) holding `values` (drawn by default)."""
        rng = rng if rng is not None else np.random.default_rng()
        dtype, components = element(type_id)
        if values is None:
            # a view of no dimension holds no sample: what it stands on stays zero
            values = (random_values(rng, dtype, model_shape(shape, components)) if shape else
                      np.zeros(model_shape(shape, components), dtype))
        values = np.array(values, dtype, order="C").reshape(model_shape(shape, components))
        return BASES[kind][0](self, list(shape), type_id, values, rng, layout)

    def derive(self, road, name, rng):
        return DERIVATIONS[name].make(self, road, rng)

    def draw_shape(self, rng, dims=None, most=120):
        """A small shape of 0 to 4 dimensions, an axis of size 0 now and then."""
        n = int(rng.integers(0, 5)) if dims is None else dims
        while True:
            shape = [int(rng.choice([0, 1, 2, 3, 4, 5, 7])) if rng.integers(12) == 0 else int(rng.integers(1, 8))
                     for _ in range(n)]
            if np.prod(shape) <= most:
                return shape

    def draw_base(self, rng, kinds=None, types=None, shape=None):
        t = int(rng.choice(types or TYPES))
        shape = self.draw_shape(rng) if shape is None else shape
        kinds = [k for k in (kinds or BASES) if BASES[k][1](shape, t)]
        return self.base(kinds[int(rng.integers(len(kinds)))], shape, t, rng=rng)

    def draw(self, rng, kinds=None, derivations=None, depth=None, types=None, shape=None):
        """A random road: a base of the given kinds (all by default) and `depth`
        (0 to 3 by default) derivations of the given names that apply."""
        road = self.draw_base(rng, kinds, types, shape)
        for _ in range(int(rng.integers(0, 4)) if depth is None else depth):
            names = [n for n in (derivations or DERIVATIONS) if DERIVATIONS[n].applies(road)]
            if not names:
                break
            road = self.derive(road, names[int(rng.integers(len(names)))], rng)
        return road
