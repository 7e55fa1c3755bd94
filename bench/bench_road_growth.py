"""Growth over the catalogue of roads (tests/roads.py): the cost of a fixed
small operation while the count it may touch grows to n, 10n and 100n, each
line beside the anchor doing the same work (numpy, numpy.memmap, http.client
with keep-alive) at the same size. A cost that follows something the call
does not touch shows as a ratio that climbs down the sizes.

- a one-sample read of a stack of n frames after reshaping an unrelated
  scratch view, frames allocated (200 to 20 000; written too) and of every
  base kind;
- the same read after n scratch views were reshaped, and a scratch reshape
  while n stacks are alive;
- a one-sample read through a store view while n other stores are alive;
- a channel of a volume whose axes were moved k times by stacking its slices;
- a volume over a temporary file written whole through its n slices stacked
  again (each slice planned as a box of the volume), beside numpy.memmap;
- n stream readers taking turns over one HTTP store (requests counted by the
  test server), beside one ranged request per reader through http.client;
- a one-sample-wide column of n rows read and written through every store
  kind and the temporary file, beside numpy.memmap.

Run with /usr/bin/python3."""
import http.client
import os
import pathlib
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)
import http_site  # noqa: E402
from proxy import cls, q  # noqa: E402
from roads import BASES, STORES, Catalogue  # noqa: E402
from timing import compare, report, section  # noqa: E402

UINT8 = q.DataTypeId_UINT8


def region(origin, size):
    return cls("RegionXu64")(list(origin), list(size))


def frames_of(cat, kind, count, side=4):
    """A stack of `count` frames of side x side uint8 of a base kind, and the
    numpy volume of their values."""
    rng = np.random.default_rng(count)
    volume = rng.integers(0, 255, (count, side, side), dtype=np.uint8)
    roads = [cat.base(kind, [side, side], UINT8, volume[k], rng) for k in range(count)]
    plane = cls("ImageType")()
    for d in (q.ImageDimension_COLUMN, q.ImageDimension_ROW):
        q.ImageType_add(plane, d)
    for r in roads:
        q.ImageView_set_axes_interpretation(r.view, plane)
    stacked = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list([r.view for r in roads]),
                                       q.ImageDimension_SLICE, 1)
    return stacked, volume, roads


def read_after_reshape(label, stacked, volume, scratch_count=1, write=False):
    """One sample of the stack read (written) after `scratch_count` scratch
    views (which no stack uses) were reshaped to their own shape."""
    scratch = [q.ImageViewFactory_allocate([4, 4], UINT8) for _ in range(scratch_count)]
    arrays = [np.zeros((4, 4), np.uint8) for _ in range(scratch_count)]
    k = len(volume) // 2
    where, one = [1, 2, k], bytearray([volume[k, 2, 1]])

    def ours():
        for s in scratch:
            q.ImageView_reshape(s, [4, 4], UINT8)
        (q.ImageView___write if write else q.ImageView___read)(stacked, where, one)

    def anchor():
        for a in arrays:
            a.shape = (4, 4)
        if write:
            volume[k, 2, 1] = one[0]
        return volume[k, 2, 1]

    compare(label, ours, "numpy: shape set + volume item" + (" set" if write else ""), anchor, number=20)
    assert one[0] == volume[k, 2, 1]


def stacks_after_reshape(cat):
    section("one sample of a stack of n allocated frames read after a scratch view is reshaped")
    for count in (200, 2000, 20000):
        stacked, volume, _ = frames_of(cat, "allocated", count)
        read_after_reshape("%6d frames" % count, stacked, volume)
        read_after_reshape("%6d frames, written" % count, stacked, volume, write=True)
        compare("%6d frames, no reshape between reads" % count,
                lambda: q.ImageView___read(stacked, [1, 2, count // 2], bytearray(1)), "numpy item",
                lambda: volume[count // 2, 2, 1], number=200)
    section("the same read over frames of every base kind (n = 20, 200, 2000)")
    for kind in BASES:
        if kind == "store: http":
            continue  # a connection each: see the readers below
        for count in (20, 200, 2000):
            stacked, volume, frames = frames_of(cat, kind, count)
            read_after_reshape("%-32s %5d frames" % (kind, count), stacked, volume)
            del frames
    section("one sample of a stack of 2000 frames read after n scratch views are reshaped")
    stacked, volume, _ = frames_of(cat, "allocated", 2000)
    for count in (1, 10, 100):
        read_after_reshape("%4d scratch views reshaped" % count, stacked, volume, count)
    section("a scratch view reshaped while n stacks of 20 frames are alive")
    alive = []
    for count in (100, 1000, 10000):
        while len(alive) < count:
            frames = [q.ImageViewFactory_allocate([4, 4], UINT8) for _ in range(20)]
            alive.append(q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list(frames)))
        scratch, array = q.ImageViewFactory_allocate([4, 4], UINT8), np.zeros((4, 4), np.uint8)
        compare("%6d stacks alive: reshape" % count, lambda: q.ImageView_reshape(scratch, [4, 4], UINT8),
                "numpy shape set", lambda: setattr(array, "shape", (4, 4)), number=200)
        # each stack read once after the reshape: the work per stack alive
        frame = np.zeros((4, 4), np.uint8)
        sample = bytearray(1)
        compare("%6d stacks alive: reshape, then one sample of each" % count,
                lambda: (q.ImageView_reshape(scratch, [4, 4], UINT8),
                         [q.ImageView___read(s, [1, 2, 3], sample) for s in alive]),
                "numpy: shape set + an item of each", lambda: [frame[2, 1] for _ in alive], rounds=3)


def stores_alive(cat):
    section("one sample read through a store view while n other store views are alive")
    for kind in ("memory", "mapped file"):
        alive = []
        for count in (100, 1000, 10000):
            while len(alive) < count:
                alive.append(cat.base("store: " + kind, [4, 4], UINT8, np.zeros((4, 4), np.uint8)))
            road = cat.base("store: " + kind, [64, 64], UINT8)
            model, one = road.model(), bytearray(1)
            compare("%-12s %6d alive" % (kind, count), lambda: q.ImageView___read(road.view, [3, 5], one),
                    "numpy item", lambda: model[5, 3], number=200)



def restacked(k, side=32):
    """A side^3 RGB volume whose axes were moved k times by stacking its
    slices along the first, and its numpy model."""
    rng = np.random.default_rng(k)
    volume = rng.integers(0, 255, (side, side, side, 3), dtype=np.uint8)
    v = q.ImageViewFactory_allocate([side] * 3, q.DataTypeId_VEC3_UINT8)
    q.ImageView___write_region(v, region([0, 0, 0], [side] * 3), volume.tobytes())
    for _ in range(k):
        v = q.ImageViewFactory_stack(q.MultiImageViewFactory_unstack_dimension_index(v, 0))
        volume = np.moveaxis(volume, 2, 0)
    return v, volume


def channels_over_restacks():
    section("a channel of a 32^3 RGB volume whose axes were moved k times (stack of its slices)")
    for k in (1, 2, 3):
        v, volume = restacked(k)
        size = [32, 32, 32]
        out = bytearray(32 ** 3)
        got = np.frombuffer(out, np.uint8).reshape(32, 32, 32)

        def ours():
            q.ImageView___read_region(q.ImageViewFactory_extract_channel(v, 1), region([0, 0, 0], size), out)

        compare("k = %d: extract_channel and read it" % k, ours, "numpy moveaxis k times, channel copied",
                lambda: np.copyto(got, volume[..., 1]), rounds=3)
        ours()
        assert np.array_equal(got, volume[..., 1])


def slices_written(cat):
    section("a 2x2xn uint8 volume over a temporary file written whole through its n slices stacked again")
    for count in (1000, 10000, 100000):
        road = cat.base("temporary file", [2, 2, count], UINT8, np.zeros((count, 2, 2), np.uint8))
        restacked = q.ImageViewFactory_stack(q.MultiImageViewFactory_unstack_dimension_index(road.view, 2))
        values = np.random.default_rng(count).integers(0, 255, (count, 2, 2), dtype=np.uint8)
        raw, box = values.tobytes(), region([0, 0, 0], [2, 2, count])
        mm = np.memmap(road.medium.path, np.uint8, "r+", shape=(count, 2, 2))
        compare("%6d slices" % count, lambda: q.ImageView___write_region(restacked, box, raw),
                "numpy.memmap volume assignment", lambda: mm.__setitem__(Ellipsis, values), rounds=3)
        assert np.array_equal(mm, values)
        del mm


def readers_in_turn(cat):
    section("n stream readers taking turns over one HTTP store, 40 reads of 100 B each")
    server = cat.server()
    data = np.random.default_rng(5).integers(0, 255, 8 << 20, dtype=np.uint8).tobytes()
    (pathlib.Path(server.root) / "turns.bin").write_bytes(data)
    url = server.url("files/turns.bin")
    reads, piece = 40, 100
    for count in (1, 8, 64):
        starts = [i * (len(data) // count) for i in range(count)]
        buf = bytearray(piece)

        def ours():
            store = q.RandomAccessFactory_open_http_read(cls("Uri")(url), "GET", cls("HTTPHeaders")())
            streams = [q.StreamAccessFactory_from_random_access(store) for _ in starts]
            for s, at in zip(streams, starts):
                q.StreamAccess_seek(s, at, q.SeekOrigin_BEGIN)
            for _ in range(reads):
                for s in streams:
                    q.StreamAccess___read(s, buf)

        def anchor():
            conn = http.client.HTTPConnection("127.0.0.1", server.http)
            held = []
            for at in starts:
                conn.request("GET", "/files/turns.bin", headers={"Range": "bytes=%d-%d" % (at, at + reads * piece - 1)})
                held.append(conn.getresponse().read())
            for i in range(reads):
                for h in held:
                    h[i * piece:(i + 1) * piece]
            conn.close()

        compare("%3d readers" % count, ours, "http.client, one ranged request per reader", anchor, rounds=3)
        before = server.requests()
        ours()
        report("%3d readers: requests" % count, server.requests() - before, "http.client", count, unit="requests")


def column(label, road, mm, rows, col):
    out = bytearray(rows)
    got = np.frombuffer(out, np.uint8)
    box = region([col, 0], [1, rows])
    compare(label + ": read", lambda: q.ImageView___read_region(road.view, box, out), "numpy.memmap column copy",
            lambda: np.copyto(got, mm[:, col]), number=max(1, 20000 // rows))
    assert np.array_equal(got, mm[:, col])
    if road.writes:
        values = np.arange(rows, dtype=np.uint8)
        raw = values.tobytes()
        compare(label + ": write", lambda: q.ImageView___write_region(road.view, box, raw),
                "numpy.memmap column assignment", lambda: mm.__setitem__((slice(None), col), values),
                number=max(1, 20000 // rows))


def columns(cat):
    section("a one-sample-wide column of n rows of 16 uint8 through every store kind and the temporary file")
    cols = 16
    for rows in (1000, 10000, 100000):
        values = np.random.default_rng(rows).integers(0, 255, (rows, cols), dtype=np.uint8)
        path = cat.path("memmap")
        values.tofile(path)
        mm = np.memmap(path, np.uint8, "r+", shape=(rows, cols))
        for kind in list(STORES) + ["temporary file"]:
            # the first dimension fastest: the layout of the memmap's rows
            road = cat.base(kind if kind == "temporary file" else "store: " + kind, [cols, rows], UINT8, values,
                            layout=q.MemoryLayout_FORTRAN)
            column("%-24s %6d rows" % (kind, rows), road, mm, rows, 5)
        del mm


def main():
    started = time.perf_counter()
    with tempfile.TemporaryDirectory() as folder:
        site = []
        cat = Catalogue(folder, lambda: site.append(http_site.start(pathlib.Path(folder) / "www")) or site[0])
        os.mkdir(os.path.join(folder, "www"))
        try:
            stacks_after_reshape(cat)
            stores_alive(cat)
            channels_over_restacks()
            slices_written(cat)
            readers_in_turn(cat)
            columns(cat)
        finally:
            for s in site:
                s.stop()
    print("\n(%.0f s in all)" % (time.perf_counter() - started))


if __name__ == "__main__":
    main()
