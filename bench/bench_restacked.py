"""Views restacked: a 64^3 RGB volume whose axes are moved k times (k = 1, 3,
9, and 10: the layout of k = 1, ten levels deep) by
stack(unstack_dimension_index(., 0)), and one small RGB view stacked twice
with itself n and 10n deep. The whole stack and its channel 1 read beside
numpy's moveaxis (broadcast) and copy of the same samples: a stack whose frames
lie in memory evenly spaced is one strided view of it, read in one copy
however deep; extract_channel beside numpy's indexing, and the memory a
channel view holds beside the bytes numpy's copy takes. Run with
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


def reads(label, view, box, moved, rounds=7):
    """The whole view and its channel 1 read, beside numpy's copies of
    `moved`, the same samples as a numpy view."""
    whole, out = np.empty(moved.shape, np.uint8), np.empty(moved.shape[:-1], np.uint8)
    channel = q.ImageViewFactory_extract_channel(view, 1)
    compare("%s: read the whole stack, %d KiB" % (label, whole.nbytes >> 10),
            lambda: q.ImageView___read_region(view, box, whole), "numpy copy", lambda: np.copyto(whole, moved),
            rounds=rounds)
    compare("%s: read channel 1, %d KiB" % (label, out.nbytes >> 10),
            lambda: q.ImageView___read_region(channel, box, out), "numpy copy of [..., 1]",
            lambda: np.copyto(out, moved[..., 1]), rounds=rounds)
    assert np.array_equal(whole, moved) and np.array_equal(out, moved[..., 1])


def volumes():
    section("a %d^3 RGB uint8 volume restacked k times, beside numpy's moveaxis k times" % SIDE)
    a = np.random.default_rng(0).integers(0, 255, (SIDE, SIDE, SIDE, 3), dtype=np.uint8)
    source = q.ImageViewFactory___from_buffer([SIDE] * 3, q.DataTypeId_VEC3_UINT8, a, None, None)
    box = region([SIDE] * 3)
    for k in (1, 3, 9, 10):
        v = restacked(source, k)

        def moved():  # the view's axis 0 last: numpy's last axis (before the samples) first
            m = a
            for _ in range(k):
                m = np.moveaxis(m, 2, 0)
            return m

        compare("k=%d: extract_channel" % k, lambda: q.ImageViewFactory_extract_channel(v, 1),
                "numpy moveaxis k times and [..., 1]", lambda: moved()[..., 1], rounds=5)
        reads("k=%d" % k, v, box, moved())
        report("k=%d: memory an extract_channel holds" % k, held(lambda: q.ImageViewFactory_extract_channel(v, 1))
               / 2 ** 20, "numpy's copy of the channel", SIDE ** 3 / 2 ** 20, unit="MiB")


def nested():
    section("a 4 x 4 RGB uint8 view stacked twice with itself, n deep, beside numpy's broadcast_to")
    a = np.random.default_rng(1).integers(0, 255, (4, 4, 3), dtype=np.uint8)
    v = q.ImageViewFactory___from_buffer([4, 4], q.DataTypeId_VEC3_UINT8, a, None, None)
    depth = 0
    for n in (2, 20):
        while depth < n:
            v = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list([v, v]))
            depth += 1
        compare("n=%d: extract_channel" % n, lambda: q.ImageViewFactory_extract_channel(v, 1),
                "numpy broadcast_to of [..., 1]", lambda: np.broadcast_to(a[..., 1], (2,) * n + (4, 4)), rounds=5)
        reads("n=%d" % n, v, region([4, 4] + [2] * n), np.broadcast_to(a, (2,) * n + (4, 4, 3)), rounds=5)
        report("n=%d: memory an extract_channel holds" % n, held(lambda: q.ImageViewFactory_extract_channel(v, 1))
               / 2 ** 20, "numpy's copy of the channel", (16 << n) / 2 ** 20, unit="MiB")


if __name__ == "__main__":
    volumes()
    nested()
