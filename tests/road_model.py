"""The model side of the road catalogue (roads.py): element types, boxes,
moves through a view as numpy arrays, and the roads themselves: a base road
holds its samples, a derived road computes its model from its sources'."""
import itertools

import numpy as np

from conversion_model import expected
from proxy import q
from views_util import D, region

NAMES = sorted(D, key=D.get)  # COLUMN, ROW, SLICE, CHANNEL, SEQUENCE
SCALARS = {q.DataTypeId_INT8: np.int8, q.DataTypeId_UINT8: np.uint8, q.DataTypeId_INT16: np.int16,
           q.DataTypeId_UINT16: np.uint16, q.DataTypeId_INT32: np.int32, q.DataTypeId_UINT32: np.uint32,
           q.DataTypeId_INT64: np.int64, q.DataTypeId_UINT64: np.uint64, q.DataTypeId_FLOAT: np.float32,
           q.DataTypeId_DOUBLE: np.float64}
# the element types roads are drawn with
TYPES = [q.DataTypeId_UINT8, q.DataTypeId_INT16, q.DataTypeId_UINT16, q.DataTypeId_INT32, q.DataTypeId_FLOAT,
         q.DataTypeId_DOUBLE, q.DataTypeId_VEC2_UINT8, q.DataTypeId_VEC3_UINT8, q.DataTypeId_VEC3_UINT16,
         q.DataTypeId_VEC4_FLOAT]


def vector(scalar_id, components):
    """The identifier of the type of `components` elements of a scalar type."""
    return scalar_id + (components - 1) * 256


def element(data_type):
    """(numpy dtype, component count) of a DataType or its identifier."""
    t = data_type if isinstance(data_type, int) else q.DataType_get_id(data_type)
    components = (t >> 8) & 0xFF
    return np.dtype(SCALARS[t - (components - 1) * 256]), components


def model_shape(shape, components):
    return tuple(reversed(shape)) + ((components,) if components > 1 else ())


def box_of(origin, size):
    """The numpy box of a region of a view (numpy's axes are the view's reversed)."""
    return tuple(slice(o, o + s) for o, s in zip(reversed(origin), reversed(size)))


def shape_of(view):
    s = q.ImageView_get_shape(view)
    return [s.at(i) for i in range(s.size())]


def axes_of(view):
    """The view's dimensions as its image type names them, or None."""
    t = q.ImageView_get_axes_interpretation(view)
    n = q.ImageType_dimension_count(t)
    return [q.ImageType__dimension(t, i) for i in range(n)] if n == len(shape_of(view)) and n else None


def read(road, origin=None, size=None):
    """A box of the view (the whole by default) as a numpy array shaped as the model's box."""
    size = shape_of(road.view) if size is None else list(size)
    origin = [0] * len(size) if origin is None else list(origin)
    dtype, components = element(q.ImageView_get_data_type(road.view))
    out = bytearray(int(np.prod(size)) * components * dtype.itemsize)
    q.ImageView___read_region(road.view, region(origin, size), out)
    return np.frombuffer(out, dtype).reshape(model_shape(size, components))


def write(road, origin, size, values):
    dtype, _ = element(q.ImageView_get_data_type(road.view))
    q.ImageView___write_region(road.view, region(origin, size), np.ascontiguousarray(values, dtype).tobytes())


def random_box(rng, shape):
    """A random region (origin, size) of a shape: along each axis the whole,
    its last sample or a random part; one time in five empty along an axis."""
    lo, ext = [], []
    for s in shape:
        o = [0, max(s - 1, 0), int(rng.integers(s + 1))][int(rng.integers(3))] if s else 0
        lo.append(o)
        ext.append(s - o if o == 0 and rng.integers(2) else int(rng.integers(min(1, s - o), s - o + 1)))
    if shape and rng.integers(5) == 0:
        d = int(rng.integers(len(shape)))
        lo[d], ext[d] = int(rng.integers(shape[d] + 1)), 0
    return lo, ext


def random_values(rng, dtype, shape):
    """Values of a numpy type over its whole range (floats finite, some of them whole)."""
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        v = rng.normal(0, 10.0 ** rng.integers(0, 4), shape)
        return np.where(rng.random(shape) < 0.3, np.rint(v), v).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


_serial = itertools.count(1)


class Road:
    """What every road has; see the module's text."""
    name = ""
    writes = reads = True

    @property
    def shape(self):
        return shape_of(self.view)

    @property
    def data_type(self):
        return q.ImageView_get_data_type(self.view)

    @property
    def dtype(self):
        return element(self.data_type)[0]

    @property
    def components(self):
        return element(self.data_type)[1]

    def assign(self, box, values):
        """The model's change when `values` are written into the numpy box."""
        model = self.model()
        flat = np.arange(model.size).reshape(model.shape)[box]
        self.put(flat.reshape(-1), np.broadcast_to(np.asarray(values, model.dtype), flat.shape).reshape(-1))

    def unaliased(self, box, values):
        """The values for a numpy box, those of a sample it shows more than
        once made equal, so that the write does not depend on their order."""
        index = self.index()[box].reshape(-1)
        _, first, where = np.unique(index, return_index=True, return_inverse=True)
        return np.asarray(values).reshape(-1)[first][where.reshape(-1)].reshape(np.shape(values))

    def bases_of(self, box):
        """The base roads that the samples of a numpy box stand on."""
        serials = set((self.index()[box] >> 40).reshape(-1).tolist())
        return [b for b in self.bases if b.serial >> 40 in serials]

    def backing(self):
        return [b.read_backing() for b in self.bases]

    def expected_backing(self):
        return [b.layout(b.truth) for b in self.bases]

    def __repr__(self):
        """The road as its chain: derivation(source, ...), shape and type last."""
        return "%s %s %s" % (self.chain(), self.shape, q.DataType_to_string(self.data_type))

    def chain(self):
        below = getattr(self, "sources", None) or ([self.source] if hasattr(self, "source") else [])
        return self.name + ("(%s)" % ", ".join(s.chain() for s in below) if below else "")


class BaseRoad(Road):
    """A view made over memory, a numpy array, a buffer, a store or a file.
    `truth` holds its samples; `medium` reads every byte it stands on and
    `layout(truth)` gives them by the model."""

    def __init__(self, kind, view, truth, medium, layout, writes=True, keep=()):
        self.name, self.view, self.truth, self.medium, self.layout = kind, view, truth, medium, layout
        self.writes, self.keep, self.bases = writes, [view] + list(keep), [self]
        self.serial = next(_serial) << 40
        self.shrink = medium.shrink_by

    def read_backing(self):
        return self.medium.read()

    def model(self):
        return self.truth

    def index(self):
        return self.serial + np.arange(self.truth.size).reshape(self.truth.shape)

    def put(self, flat, values):
        self.truth.reshape(-1)[flat] = values


class DerivedRoad(Road):
    """A view over the views of `sources` whose samples are theirs
    rearranged: `forward(arrays)` takes their models to its model with numpy
    indexing alone, so it takes their indices to its own as well."""

    def __init__(self, name, view, sources, forward, writes, reads=True, keep=()):
        self.name, self.view, self.sources, self.forward = name, view, list(sources), forward
        self.writes, self.reads = writes and all(s.writes for s in sources), reads and all(s.reads for s in sources)
        self.keep = [view] + list(keep) + [k for s in sources for k in s.keep]
        self.bases = list({id(b): b for s in sources for b in s.bases}.values())

    def model(self):
        return np.asarray(self.forward([s.model() for s in self.sources]))

    def index(self):
        return np.asarray(self.forward([s.index() for s in self.sources]))

    def put(self, flat, values):
        starts = np.cumsum([0] + [s.model().size for s in self.sources])
        local = [start + np.arange(s.model().size).reshape(s.model().shape) for start, s in zip(starts, self.sources)]
        chosen = np.asarray(self.forward(local)).reshape(-1)[flat]
        for s, lo, hi in zip(self.sources, starts, starts[1:]):
            hit = (chosen >= lo) & (chosen < hi)
            if hit.any():
                s.put(chosen[hit] - lo, values[hit])


class ConvertedRoad(Road):
    """A view of its source's values converted, `into` mapped onto `out` (a
    write converts back, `out` onto `into`)."""

    def __init__(self, name, view, source, dtype, into, out):
        self.name, self.view, self.source, self.to, self.into, self.out = name, view, source, dtype, into, out
        self.writes, self.reads, self.keep, self.bases = source.writes, source.reads, [view] + source.keep, source.bases

    def model(self):
        return expected(self.source.model(), self.to, self.into, self.out)

    def index(self):
        return self.source.index()

    def put(self, flat, values):
        self.source.put(flat, expected(np.asarray(values, self.to), self.source.dtype, self.out, self.into))
