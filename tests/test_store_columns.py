"""Views over every kind of store read and written anywhere (narrow columns of
interleaved samples near and far apart, axes of size 0, both layouts), and
stores read and written at any offset, against numpy on the same bytes; a
temporary file's columns never written read as zeros; a store never moves the
cursor of the stream it stands on; transfers that a store shrunk under its
view cannot take are refused before a byte moves; a view names what its store
reads."""
import os
import types

import numpy as np
import pytest

from derived_util import Error, exact
from proxy import q
from roads import BASES, STORES, STREAMS, TYPES, box_of, element, random_values, read, write
from road_model import model_shape
from road_stores import store_bytes
from views_util import region

# every view over a store, and the temporary file (a store of its own)
KINDS = sorted(k for k in BASES if k.startswith("store: ")) + ["temporary file"]


def random_case(rng):
    """A shape (samples of 1 to 4 dimensions, the first often narrow, some
    axis possibly of size 0), a layout and a box in it, one sample wide
    along the store's fastest axis half of the time (its samples a few bytes
    apart, or thousands)."""
    while True:
        n = int(rng.integers(1, 5))
        shape = [int(rng.choice([1, 2, 3, 4, 5, 17, 1500]))] + [int(rng.choice([0, 1, 2, 5, 70, 131, 300]))
                                                                for _ in range(n - 1)]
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


@pytest.mark.parametrize("kind", KINDS)
def test_boxes_read_and_written_through_every_store_as_numpy(kind, catalogue):
    rng = np.random.default_rng(KINDS.index(kind) + 70)
    for i in range(30):
        # first one channel of a long interleaved image, in both layouts
        shape, layout, origin, size = random_case(rng) if i > 1 else (
            ([2, 300, 2], q.MemoryLayout_FORTRAN, [1, 3, 0], [1, 297, 2]),
            ([2, 300, 2], q.MemoryLayout_C, [0, 3, 1], [2, 297, 1]))[i]
        type_id = int(rng.choice(TYPES))
        road = catalogue.base(kind, shape, type_id, rng=rng, layout=layout)
        box = box_of(origin, size)
        assert read(road, origin, size).tobytes() == road.model()[box].tobytes(), (kind, shape, layout, origin, size)
        values = random_values(rng, element(type_id)[0], road.model()[box].shape)
        try:
            write(road, origin, size, values)
        except Error:
            assert not road.writes, (kind, shape, layout, origin, size)
        else:
            assert road.writes or not all(size)
            road.assign(box, values)
        assert road.backing() == road.expected_backing(), (kind, shape, layout, origin, size)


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
        before = store_bytes(store)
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
        assert store_bytes(store) == before
        with pytest.raises(Error, match=message):
            q.ImageView___read_region(v, region(origin, size), bytearray(len(values)))


def origin_of(store):
    v = q.ImageViewFactory_from_random_access(store, [1], q.DataTypeId_UINT8)
    return q.ViewOriginExtension_data_origin(q.View_view_origin(v))


CPU, DRIVE, NETWORK = q.ViewDataOrigin_CPU_MEMORY, q.ViewDataOrigin_DRIVE, q.ViewDataOrigin_NETWORK
ORIGINS = {"memory": CPU, "buffer": CPU, "window": CPU, "memory stream": CPU, "stream over a store": CPU,
           "mapped file": DRIVE, "window of a mapped file": DRIVE, "file stream": DRIVE, "folder storage": DRIVE,
           "http": NETWORK, "caller's stream": q.ViewDataOrigin_UNKNOWN}  # a stream it cannot see through


def test_a_store_view_names_what_its_store_reads(catalogue, tmp_path):
    assert sorted(ORIGINS) == sorted(STORES)
    for kind, origin in ORIGINS.items():
        store = catalogue.store(kind, b"\1\2")
        assert origin_of(store.handle) == origin, q.RandomAccess_to_string(store.handle)
    # a store over a stream over a mapped file reads the drive
    mapped = catalogue.store("mapped file", b"\1\2").handle
    assert origin_of(q.RandomAccessFactory_from_stream(q.StreamAccessFactory_from_random_access(mapped))) == DRIVE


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


@pytest.mark.parametrize("kind", sorted(STORES))
def test_stores_read_and_write_at_any_offset_up_to_their_end(kind, catalogue):
    """As numpy on the same bytes: a transfer stops at the end; one starting
    past it is refused and moves nothing."""
    rng = np.random.default_rng([95, len(kind)])
    data = bytearray(rng.integers(0, 256, 5000, dtype=np.uint8).tobytes())
    store = catalogue.store(kind, data)
    for _ in range(60):
        at, n = int(rng.integers(0, len(data) + 8)), int(rng.choice([0, 1, 7, 300, 6000]))
        writing = bool(rng.integers(2))
        new = rng.integers(0, 256, n, dtype=np.uint8).tobytes()
        if at > len(data):
            message = exact("offset %d is past the end of the store (size %d)" % (at, len(data)))
            with pytest.raises(Error, match=message if store.writes or not writing else "does not support write"):
                q.RandomAccess_write(store.handle, at, new) if writing else q.RandomAccess___read(store.handle, at,
                                                                                                  bytearray(n))
        elif writing and store.writes:
            assert q.RandomAccess_write(store.handle, at, new) == min(n, len(data) - at)
            data[at:at + n] = new[:len(data) - at]
        elif writing:
            with pytest.raises(Error, match="does not support write"):
                q.RandomAccess_write(store.handle, at, new)
        else:
            out = bytearray(n)
            got = q.RandomAccess___read(store.handle, at, out)
            assert got == min(n, len(data) - at) and out[:got] == data[at:at + n]
    assert store.medium.read() == store.expected_medium(data)


def test_a_temporary_files_columns_never_written_read_as_zeros(tmp_path):
    rng = np.random.default_rng(96)
    # the last one spans two pieces of the file that are written apart
    for n, type_id in ((70, q.DataTypeId_UINT8), (5000, q.DataTypeId_VEC4_FLOAT), (300_000, q.DataTypeId_UINT16)):
        dtype, components = element(type_id)
        road = types.SimpleNamespace(view=q.ImageViewFactory_create_on_disk(str(tmp_path), [3, n], type_id))
        model = np.zeros(model_shape([3, n], components), dtype)
        for column in map(int, rng.permutation(3)):
            assert read(road, [column, 0], [1, n]).tobytes() == model[:, column:column + 1].tobytes()
            values = random_values(rng, dtype, model[:, column:column + 1].shape)
            write(road, [column, 0], [1, n], values)
            model[:, column:column + 1] = values
        assert read(road).tobytes() == model.tobytes()


@pytest.mark.parametrize("kind", sorted(STREAMS))
def test_a_store_never_moves_the_cursor_of_its_stream(kind, catalogue):
    """Reads and writes of a store over the stream (single, a column of a view
    over it) between the stream's own, against a model of its bytes and
    cursor."""
    rng = np.random.default_rng([97, len(kind)])
    n = 1000
    data = bytearray(rng.integers(0, 256, 3 * n, dtype=np.uint8).tobytes())
    stream = catalogue.stream(kind, data)
    s, cursor = stream.handle, 0
    store = q.RandomAccessFactory_from_stream(s)
    view = q.ImageViewFactory_from_random_access(store, [3, n], q.DataTypeId_UINT8)
    for _ in range(80):
        op, k = int(rng.integers(6)), int(rng.integers(0, 40))
        new = rng.integers(0, 256, k, dtype=np.uint8).tobytes()
        column = int(rng.integers(3))
        if op == 0:
            cursor = int(rng.integers(0, len(data) + 1))
            q.StreamAccess_seek(s, cursor, q.SeekOrigin_BEGIN)
        elif op == 1:
            out = bytearray(k)
            got = q.StreamAccess___read(s, out)
            assert out[:got] == data[cursor:cursor + k], (kind, cursor)
            cursor += got
        elif op == 2 and stream.writes and cursor + k <= len(data):
            q.StreamAccess_write(s, new)
            data[cursor:cursor + k] = new
            cursor += k
        elif op == 3:
            at = int(rng.integers(0, len(data) - k))
            out = bytearray(k)
            assert q.RandomAccess___read(store, at, out) == k and out == data[at:at + k]
            if stream.writes:
                assert q.RandomAccess_write(store, at, new) == k
                data[at:at + k] = new
        elif op == 4:
            out = bytearray(n)
            q.ImageView___read_region(view, region([column, 0], [1, n]), out)
            assert out == data[column::3], kind
        elif op == 5 and stream.writes:
            values = rng.integers(0, 256, n, dtype=np.uint8).tobytes()
            q.ImageView___write_region(view, region([column, 0], [1, n]), values)
            data[column::3] = values
        assert q.StreamAccess_tell(s) == cursor, (kind, op)
    if stream.writes:
        q.StreamAccess_flush(s)
    assert stream.medium.data() == data
