"""Channels of views restacked: a 64^3 RGB volume whose axes are moved k
times (k = 1, 3, 9) by stack(unstack_dimension_index(., 0)), and one small RGB
view stacked twice with itself n and 10n deep. extract_channel beside numpy's
moveaxis, the channel read beside numpy's copy and beside the whole stack
read (the channel taken by numpy), and the memory a channel view holds beside
the bytes numpy's copy takes: views built once per path instead of once per
view show as time and memory that double with each level. Run with
/usr/bin/python3."""
import gc
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)
from timing import compare, report, section  # noqa: E402
from proxy import cls, q  # noqa: E402

SIDE = 64


def region(size):
    return cls("RegionXu64")([0] * len(size), list(size))


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def held(make, count=8):
    """Bytes of memory `count` views made by make() hold, a view."""
    gc.collect()
    before = rss()
    views = [make() for _ in range(count)]
    grown = rss() - before
    del views
    return max(grown, 0) / count


def restacked(view, times):
    for _ in range(times):
        view = q.ImageViewFactory_stack(q.MultiImageViewFactory_unstack_dimension_index(view, 0))
    return view


def volumes():
    section("channel 1 of a %d^3 RGB uint8 volume restacked k times" % SIDE)
    a = np.random.default_rng(0).integers(0, 255, (SIDE, SIDE, SIDE, 3), dtype=np.uint8)
    source = q.ImageViewFactory___from_buffer([SIDE] * 3, q.DataTypeId_VEC3_UINT8, a, None, None)
    out = np.empty(SIDE ** 3, np.uint8)
    box = region([SIDE] * 3)
    for k in (1, 3, 9):
        v = restacked(source, k)
        moved = a
        for _ in range(k):  # the view's axis 0 last: numpy's last axis (before the samples) first
            moved = np.moveaxis(moved, 2, 0)
        expected = np.ascontiguousarray(moved[..., 1])

        def numpy_made():
            m = a
            for _ in range(k):
                m = np.moveaxis(m, 2, 0)
            return m[..., 1]

        compare("k=%d: extract_channel" % k, lambda: q.ImageViewFactory_extract_channel(v, 1),
                "numpy moveaxis k times and [..., 1]", numpy_made, rounds=5)
        channel = q.ImageViewFactory_extract_channel(v, 1)
        compare("k=%d: read the channel, 256 KiB" % k, lambda: q.ImageView___read_region(channel, box, out),
                "numpy copy of the channel", lambda: np.copyto(out.reshape(expected.shape), moved[..., 1]),
                rounds=5)
        assert np.array_equal(out.reshape(expected.shape), expected)
        whole = np.empty(3 * SIDE ** 3, np.uint8)
        compare("k=%d: read the channel" % k, lambda: q.ImageView___read_region(channel, box, out),
                "the whole stack read, channel 1 taken by numpy",
                lambda: (q.ImageView___read_region(v, box, whole), np.copyto(out, whole[1::3])), rounds=5)
        report("k=%d: memory an extract_channel holds" % k, held(lambda: q.ImageViewFactory_extract_channel(v, 1))
               / 2 ** 20, "numpy's copy of the channel", SIDE ** 3 / 2 ** 20, unit="MiB")


def nested():
    section("channel 1 of a 4 x 4 RGB uint8 view stacked twice with itself, n deep")
    a = np.random.default_rng(1).integers(0, 255, (4, 4, 3), dtype=np.uint8)
    v = q.ImageViewFactory___from_buffer([4, 4], q.DataTypeId_VEC3_UINT8, a, None, None)
    depth = 0
    for n in (2, 20):
        while depth < n:
            v = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list([v, v]))
            depth += 1
        size = [4, 4] + [2] * n
        out = np.empty(16 << n, np.uint8)
        box = region(size)
        compare("n=%d: extract_channel" % n, lambda: q.ImageViewFactory_extract_channel(v, 1),
                "numpy broadcast_to of [..., 1]", lambda: np.broadcast_to(a[..., 1], (2,) * n + (4, 4)), rounds=5)
        channel = q.ImageViewFactory_extract_channel(v, 1)
        whole = np.empty(3 * (16 << n), np.uint8)
        compare("n=%d: read the channel, %d KiB" % (n, (16 << n) >> 10),
                lambda: q.ImageView___read_region(channel, box, out), "the whole stack read, channel 1 taken by numpy",
                lambda: (q.ImageView___read_region(v, box, whole), np.copyto(out, whole[1::3])), rounds=5)
        assert np.array_equal(out.reshape((2,) * n + (4, 4))[(1,) * n], a[..., 1])
        report("n=%d: memory an extract_channel holds" % n, held(lambda: q.ImageViewFactory_extract_channel(v, 1))
               / 2 ** 20, "numpy's copy of the channel", (16 << n) / 2 ** 20, unit="MiB")


if __name__ == "__main__":
    volumes()
    nested()
