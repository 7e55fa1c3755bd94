"""Views over every kind of store read and written anywhere (narrow columns of
interleaved samples, axes of size 0, both layouts), against numpy on the same
bytes; transfers that a store shrunk under its view cannot take are refused
before a byte moves; a view names what its store reads."""
import os

import numpy as np
import pytest

from derived_util import Error, exact
from proxy import q
from roads import BASES, STORES, box_of, read, write
from road_stores import store_bytes
from views_util import region

TYPES = [(q.DataTypeId_UINT8, np.uint8), (q.DataTypeId_UINT16, np.uint16), (q.DataTypeId_FLOAT, np.float32),
         (q.DataTypeId_DOUBLE, np.float64), (q.DataTypeId_VEC3_UINT8, np.uint8)]
# every view over a store, and the temporary file (a store of its own)
KINDS = sorted(k for k in BASES if k.startswith("store: ")) + ["temporary file"]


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


@pytest.mark.parametrize("kind", KINDS)
def test_boxes_read_and_written_through_every_store_as_numpy(kind, catalogue):
    rng = np.random.default_rng(KINDS.index(kind) + 70)
    for i in range(30):
        # first one channel of a long interleaved image, in both layouts
        shape, layout, origin, size = random_case(rng) if i > 1 else (
            ([2, 300, 2], q.MemoryLayout_FORTRAN, [1, 3, 0], [1, 297, 2]),
            ([2, 300, 2], q.MemoryLayout_C, [0, 3, 1], [2, 297, 1]))[i]
        type_id, dtype = TYPES[int(rng.integers(len(TYPES)))]
        road = catalogue.base(kind, shape, type_id, rng=rng, layout=layout)
        box = box_of(origin, size)
        assert np.array_equal(read(road, origin, size), road.model()[box]), (kind, shape, layout, origin, size)
        values = rng.integers(0, 250, road.model()[box].shape).astype(dtype)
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
           "http": NETWORK}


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
