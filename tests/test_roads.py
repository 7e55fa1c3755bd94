"""Every road against its numpy model: random roads of the catalogue (a base
of every kind and chains of derivations over it) read whole and in random
boxes, written in random boxes where they write and refused where they do
not, every byte they stand on as the model says after each call."""
import numpy as np
import pytest

from derived_util import Error
from proxy import q
from roads import (DERIVATIONS, STORES, STREAMS, box_of, random_box, random_values, read, shape_of,
                   write)
from road_stores import store_bytes
from views_util import region


def check_road(rng, road):
    size = road.shape
    can = [q.ImageView_support(road.view, c) for c in (q.ImageCapability_READ, q.ImageCapability_WRITE)]
    assert can[0] == road.reads and (can[1] or not road.writes), road
    if road.reads:
        assert np.array_equal(read(road), road.model()), road
    else:
        with pytest.raises(Error):
            read(road)
    for _ in range(3):
        lo, ext = random_box(rng, size)
        box = box_of(lo, ext)
        if road.reads:
            assert np.array_equal(read(road, lo, ext), road.model()[box]), (road, lo, ext)
        values = road.unaliased(box, random_values(rng, road.dtype, road.model()[box].shape))
        before = road.backing()
        try:
            write(road, lo, ext, values)
        except Error:
            # refused: by a road that does not write, and with nothing moved
            assert not road.writes, (road, lo, ext)
            assert road.backing() == before, (road, lo, ext)
            continue
        # taken: by a view that offers WRITE, into samples of bases that take writes
        moved = size and all(ext)  # a view of no dimension holds no sample
        assert can[1] and (not moved or all(b.writes for b in road.bases_of(box))), (road, lo, ext)
        if not size:
            assert road.backing() == before, road
            continue
        road.assign(box, values)
        assert road.backing() == road.expected_backing(), (road, lo, ext)
        if road.reads:
            assert np.array_equal(read(road), road.model()), (road, lo, ext)


@pytest.mark.parametrize("seed", range(16))
def test_random_roads_read_and_write_as_numpy(catalogue, seed):
    rng = np.random.default_rng([90, seed])
    for _ in range(40):
        road = catalogue.draw(rng)
        assert road.backing() == road.expected_backing(), road
        check_road(rng, road)


@pytest.mark.parametrize("name", sorted(DERIVATIONS))
def test_every_derivation_over_random_bases(catalogue, name):
    rng = np.random.default_rng([91, len(name), ord(name[-1])])
    made = 0
    for _ in range(60):
        base = catalogue.draw(rng, depth=int(rng.integers(2)))
        if not DERIVATIONS[name].applies(base):
            continue
        road = catalogue.derive(base, name, rng)
        check_road(rng, road)
        made += 1
        if made == 8:
            break
    assert made


@pytest.mark.parametrize("how", [q.ImageViewFactory_stack, q.ImageViewFactory_interlace])
def test_a_refused_write_through_frames_moves_nothing(catalogue, how):
    rng = np.random.default_rng(92)
    frames = [catalogue.base(kind, [4, 3], q.DataTypeId_UINT16, rng=rng) for kind in ("allocated", "store: http")]
    view = how(q.MultiImageViewFactory_create_from_list([f.view for f in frames]))
    size = shape_of(view)
    before = [f.backing() for f in frames]
    with pytest.raises(Error, match="the HTTP store does not support write"):
        q.ImageView___write_region(view, region([0] * len(size), size), bytes(2 * 2 * 4 * 3))  # two frames
    assert [f.backing() for f in frames] == before


@pytest.mark.parametrize("kind", sorted(STORES))
def test_every_store_kind_holds_its_bytes(catalogue, kind):
    rng = np.random.default_rng([93, len(kind)])
    data = rng.integers(0, 256, 300, dtype=np.uint8).tobytes()
    store = catalogue.store(kind, data)
    assert store_bytes(store.handle) == store.medium.data() == data
    assert store.medium.read() == store.expected_medium(data)
    at, new = int(rng.integers(len(data) - 20)), rng.integers(0, 256, 20, dtype=np.uint8).tobytes()
    if store.writes:
        q.RandomAccess_write(store.handle, at, new)
        data = data[:at] + new + data[at + 20:]
    else:
        with pytest.raises(Error):
            q.RandomAccess_write(store.handle, at, new)
    assert store.medium.read() == store.expected_medium(data)
    if store.shrink:
        store.shrink(9)
        assert store.medium.read() == store.expected_medium(data)[:-9]


@pytest.mark.parametrize("kind", sorted(STREAMS))
def test_every_stream_kind_holds_its_bytes(catalogue, kind):
    rng = np.random.default_rng([94, len(kind)])
    data = rng.integers(0, 256, 300, dtype=np.uint8).tobytes()
    stream = catalogue.stream(kind, data)
    got = bytearray(400)
    assert got[:q.StreamAccess___read(stream.handle, got)] == data == stream.medium.data()
    q.StreamAccess_seek(stream.handle, 100, q.SeekOrigin_BEGIN)
    if stream.writes:
        q.StreamAccess_write(stream.handle, b"road")
        q.StreamAccess_flush(stream.handle)
        data = data[:100] + b"road" + data[104:]
    assert stream.medium.data() == data
