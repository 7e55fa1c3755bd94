"""Views over every kind of store read and written anywhere (narrow columns of
interleaved samples, axes of size 0, both layouts), against numpy on the same
bytes; transfers that a store shrunk under its view cannot take are refused
before a byte moves; a view names what its store reads."""
import os

import numpy as np
import pytest

from derived_util import Error, exact
from proxy import q
from test_storage_http import open_read, server, trusted  # noqa: F401
from views_util import region

TYPES = [(q.DataTypeId_UINT8, np.uint8), (q.DataTypeId_UINT16, np.uint16), (q.DataTypeId_FLOAT, np.float32),
         (q.DataTypeId_DOUBLE, np.float64), (q.DataTypeId_VEC3_UINT8, np.uint8)]
KINDS = ["memory", "buffer", "window", "mapped file", "window of a mapped file", "file stream", "memory stream"]


def make_store(kind, data, folder):
    """A store of the given kind holding `data` (windows start at an odd byte
    of a larger store) and what must outlive it."""
    path = os.path.join(folder, "store.bin")
    with open(path, "wb") as f:
        f.write(b"\xee" * 7 + data + b"\xee" * 5)
    if kind == "memory":
        store = q.RandomAccessFactory_allocate(len(data))
    elif kind == "buffer":
        keep = bytearray(len(data))
        return q.RandomAccessFactory___from_buffer(keep), keep
    elif kind == "window":
        store = q.RandomAccessFactory_allocate(len(data) + 12)
        q.RandomAccess_write(store, 0, b"\xee" * (len(data) + 12))
        return q.RandomAccessFactory_extract_region(store, 7, len(data)), None
    elif kind == "mapped file":
        with open(path, "wb") as f:
            f.write(data)
        return q.RandomAccessFactory_map_file(path), None
    elif kind == "window of a mapped file":
        return q.RandomAccessFactory_extract_region(q.RandomAccessFactory_map_file(path), 7, len(data)), None
    elif kind == "file stream":
        with open(path, "wb") as f:
            f.write(data)
        return q.RandomAccessFactory_from_stream(q.StreamAccessFactory_open_file(path)), None
    else:
        stream = q.StreamAccessFactory_allocate(len(data))
        q.StreamAccess_write(stream, data)
        store = q.RandomAccessFactory_from_stream(stream)
    return store, None


def bytes_of(store):
    out = bytearray(q.RandomAccess_get_size(store))
    assert q.RandomAccess___read(store, 0, out) == len(out)
    return bytes(out)


def random_case(rng):
    """A shape (samples of 1 to 4 dimensions, the first often narrow, some
    axis possibly of size 0), a layout and a box in it, one sample wide
    along the store's fastest axis half of the time."""
    while True:
        n = int(rng.integers(1, 5))
        shape = [int(rng.choice([1, 2, 3, 4]))] + [int(rng.choice([0, 1, 2, 5, 70, 131, 300])) for _ in range(n - 1)]
        if np.prod(shape) <= 60_000:
            break
    layout = q.MemoryLayout_C if rng.random() < 0.5 else q.MemoryLayout_FORTRAN
    origin, size = [], []
    for extent in shape:
        at = int(rng.integers(0, extent)) if extent else 0
        origin.append(at)
        size.append(int(rng.integers(1, extent - at + 1)) if extent else 0)
    fastest = n - 1 if layout == q.MemoryLayout_C else 0
    if rng.random() < 0.5 and size[fastest]:
        size[fastest] = 1
    return shape, layout, origin, size


def model_box(flat, shape, layout, origin, size, unit):
    """The numpy view of the box of the store's samples `flat`, indexed as
    the view's dense buffer is laid (first dimension fastest)."""
    if layout == q.MemoryLayout_C:
        a = flat.reshape(shape + [unit]).transpose(*range(len(shape))[::-1], len(shape))
    else:
        a = flat.reshape(shape[::-1] + [unit])
    box = tuple(slice(o, o + s) for o, s in zip(origin[::-1], size[::-1]))
    return a[box]


@pytest.mark.parametrize("kind", KINDS)
def test_boxes_read_and_written_through_every_store_as_numpy(kind, tmp_path):
    rng = np.random.default_rng(KINDS.index(kind) + 70)
    for i in range(30):
        # first one channel of a long interleaved image, in both layouts
        shape, layout, origin, size = random_case(rng) if i > 1 else (
            ([2, 300, 2], q.MemoryLayout_FORTRAN, [1, 3, 0], [1, 297, 2]),
            ([2, 300, 2], q.MemoryLayout_C, [0, 3, 1], [2, 297, 1]))[i]
        type_id, dtype = TYPES[int(rng.integers(len(TYPES)))]
        unit = 3 if type_id == q.DataTypeId_VEC3_UINT8 else 1
        flat = rng.integers(0, 250, int(np.prod(shape)) * unit).astype(dtype)
        store, keep = make_store(kind, flat.tobytes(), str(tmp_path))
        if keep is not None:
            keep[:] = flat.tobytes()
        elif kind in ("memory", "window"):
            q.RandomAccess_write(store, 0, flat.tobytes())
        v = q.ImageViewFactory_from_random_access(store, layout, shape, type_id)
        want = model_box(flat, shape, layout, origin, size, unit)
        out = bytearray(want.nbytes)
        q.ImageView___read_region(v, region(origin, size), out)
        assert bytes(out) == want.tobytes(), (kind, shape, layout, origin, size)
        values = rng.integers(0, 250, want.size).astype(dtype)
        q.ImageView___write_region(v, region(origin, size), values.tobytes())
        want[...] = values.reshape(want.shape)
        assert bytes_of(store) == flat.tobytes(), (kind, shape, layout, origin, size)


@pytest.mark.parametrize("kind", ["memory", "window"])
def test_transfers_past_a_shrunk_store_are_refused_before_a_byte_moves(kind, tmp_path):
    rng = np.random.default_rng(72)
    for _ in range(40):
        shape, layout, origin, size = random_case(rng)
        if 0 in size:
            continue
        flat = rng.integers(0, 250, int(np.prod(shape))).astype(np.uint8)
        under = q.RandomAccessFactory_allocate(len(flat) + 7)
        q.RandomAccess_write(under, 7, flat.tobytes())
        store = under if kind == "memory" else q.RandomAccessFactory_extract_region(under, 7, len(flat))
        v = q.ImageViewFactory_from_random_access(store, layout, shape, q.DataTypeId_UINT8)
        held = int(rng.integers(0, len(flat) + 7))
        q.RandomAccess_resize(under, held)
        left = q.RandomAccess_get_size(store)
        before = bytes_of(store)
        # the last byte the box reaches, in the store's order
        strides = np.cumprod([1] + (shape[::-1] if layout == q.MemoryLayout_C else shape)[:-1])
        ends = [o + s - 1 for o, s in zip(origin, size)]
        reach = 1 + int(np.dot(strides, ends[::-1] if layout == q.MemoryLayout_C else ends))
        values = bytes(rng.integers(0, 250, int(np.prod(size))).astype(np.uint8))
        if reach <= left:
            q.ImageView___write_region(v, region(origin, size), values)
            out = bytearray(len(values))
            q.ImageView___read_region(v, region(origin, size), out)
            assert bytes(out) == values
            continue
        message = exact("ImageView: the store holds %d bytes, fewer than the image needs" % left)
        with pytest.raises(Error, match=message):
            q.ImageView___write_region(v, region(origin, size), values)
        assert bytes_of(store) == before
        with pytest.raises(Error, match=message):
            q.ImageView___read_region(v, region(origin, size), bytearray(len(values)))


def origin_of(store):
    v = q.ImageViewFactory_from_random_access(store, [1], q.DataTypeId_UINT8)
    return q.ViewOriginExtension_data_origin(q.View_view_origin(v))


def test_a_store_view_names_what_its_store_reads(tmp_path, server):  # noqa: F811
    path = tmp_path / "one.bin"
    path.write_bytes(b"\1\2")
    memory = q.RandomAccessFactory_allocate(2)
    stream = q.StreamAccessFactory_allocate(2)
    q.StreamAccess_write(stream, b"\1\2")
    storage = q.DataAccess_get_storage(q.StreamAccessFactory_open_file_read(str(path)))
    mapped = q.RandomAccessFactory_map_file(str(path))
    for store, origin in (
            (memory, q.ViewDataOrigin_CPU_MEMORY),
            (q.RandomAccessFactory___from_buffer(bytearray(2)), q.ViewDataOrigin_CPU_MEMORY),
            (q.RandomAccessFactory_extract_region(memory, 1), q.ViewDataOrigin_CPU_MEMORY),
            (q.RandomAccessFactory_from_stream(stream), q.ViewDataOrigin_CPU_MEMORY),
            (mapped, q.ViewDataOrigin_DRIVE),
            (q.RandomAccessFactory_extract_region(mapped, 1), q.ViewDataOrigin_DRIVE),
            (q.RandomAccessFactory_from_stream(q.StreamAccessFactory_open_file(str(path))), q.ViewDataOrigin_DRIVE),
            (q.DataStorage_open_random_access(storage, "one.bin", q.AccessCapabilities_READ_ONLY),
             q.ViewDataOrigin_DRIVE),
            (q.RandomAccessFactory_from_stream(q.StreamAccessFactory_from_random_access(mapped)),
             q.ViewDataOrigin_DRIVE),
            (open_read(server.url("files/small.txt")), q.ViewDataOrigin_NETWORK)):
        assert origin_of(store) == origin, q.RandomAccess_to_string(store)


def test_a_column_of_a_mapped_file_cut_under_its_view_raises(tmp_path):
    rng = np.random.default_rng(6)
    n, path = 8000, tmp_path / "cut.bin"
    for cut in [0, 4096] + [int(c) for c in rng.integers(1, 2 * n, 4)]:
        path.write_bytes(bytes(range(250)) * 64)
        stores = [q.RandomAccessFactory_map_file(str(path))]
        stores.append(q.RandomAccessFactory_extract_region(stores[0], 0, 2 * n))
        views = [q.ImageViewFactory_from_random_access(s, [2, n], q.DataTypeId_UINT8) for s in stores]
        os.truncate(path, cut)
        for v in views:
            with pytest.raises(Error, match="shrank to %d bytes" % cut):
                q.ImageView___read_region(v, region([1, 0], [1, n]), bytearray(n))
            with pytest.raises(Error, match="shrank to %d bytes" % cut):
                q.ImageView___write_region(v, region([1, 0], [1, n]), bytes(n))
        assert os.path.getsize(path) == cut
