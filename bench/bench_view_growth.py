"""Costs against the size of the structure a call works in: transfers
through stacks of n, 10n and 100n frames (a slice read, a sample written, a
pixel's trace read and written, through frames of each origin), views over
such a stack, stacks of tiny frames copied,
encoded and copied to disk (what each frame costs), derived chains of n,
10n and 100n links (read through, and asked whether they share an ancestor),
and making a view over a store, or a file on disk, while n, 10n and 100n
other store views are alive. Each line prints ours beside the anchor doing the same
work at the same size: a walk that grows faster than the work shows as a
ratio that climbs down the sizes. Run with /usr/bin/python3."""
import itertools
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)
from timing import compare, compare_stmt, section  # noqa: E402
from proxy import cls, q  # noqa: E402

SLICE = q.ImageDimension_SLICE
SIDE = 32


def region(origin, size):
    return cls("RegionXu64")(list(origin), list(size))


def stack_of(count, threads=0):
    """A stack of `count` separately allocated frames of SIDE x SIDE uint8,
    the numpy volume holding the same values, and the frames."""
    volume = np.random.default_rng(count).integers(0, 255, (count, SIDE, SIDE), dtype=np.uint8)
    frames = []
    for k in range(count):
        f = q.ImageViewFactory_allocate([SIDE, SIDE], q.DataTypeId_UINT8)
        q.ImageView___write_region(f, region((0, 0), (SIDE, SIDE)), volume[k])
        frames.append(f)
    multi = q.MultiImageViewFactory_create_from_list(frames)
    return q.ImageViewFactory_stack(multi, SLICE, threads), volume, multi


def stacks(sizes):
    section("stacks of n frames of %d x %d uint8, each allocated alone" % (SIDE, SIDE))
    for count in sizes:
        stacked, volume, multi = stack_of(count)
        k = count // 2
        plane = bytearray(SIDE * SIDE)
        out = np.frombuffer(plane, np.uint8).reshape(SIDE, SIDE)
        box = region((0, 0, k), (SIDE, SIDE, 1))
        compare("%6d frames: read one 1 KiB slice" % count, lambda: q.ImageView___read_region(stacked, box, plane),
                "np.copyto from the volume", lambda: np.copyto(out, volume[k]), number=200)
        assert np.array_equal(out, volume[k])
        one = bytes([7])
        where = [3, 5, k]
        compare("%6d frames: write one sample" % count, lambda: q.ImageView___write(stacked, where, one),
                "numpy item assignment", lambda: volume.__setitem__((k, 5, 3), 7), number=200)
        trace = bytearray(count)
        along = np.frombuffer(trace, np.uint8)
        through = region((3, 5, 0), (1, 1, count))
        compare("%6d frames: read one pixel's trace" % count,
                lambda: q.ImageView___read_region(stacked, through, trace),
                "np.copyto of volume[:, y, x]", lambda: np.copyto(along, volume[:, 5, 3]), number=20)
        assert np.array_equal(along, volume[:, 5, 3])
        compare("%6d frames: write one pixel's trace" % count,
                lambda: q.ImageView___write_region(stacked, through, trace),
                "numpy assignment of volume[:, y, x]", lambda: volume.__setitem__((slice(None), 5, 3), along),
                number=20)
        alone = q.ImageViewFactory_stack(multi, SLICE, 1)
        compare("%6d frames: read one pixel's trace, threadCount 0" % count,
                lambda: q.ImageView___read_region(stacked, through, trace),
                "threadCount 1", lambda: q.ImageView___read_region(alone, through, trace), number=20)
        # views over the stack, made once: one frame's region, the stack as float32
        frame = q.ImageViewFactory_extract_region(stacked, box)
        compare("%6d frames: read extract_region of one frame" % count,
                lambda: q.ImageView___read_region(frame, region((0, 0, 0), (SIDE, SIDE, 1)), plane),
                "np.copyto from the volume", lambda: np.copyto(out, volume[k]), number=200)
        floats = q.ImageViewFactory_adapt_data_type(stacked, q.DataTypeId_FLOAT)
        wide = bytearray(SIDE * SIDE * 4)
        as_float = np.frombuffer(wide, np.float32).reshape(SIDE, SIDE)
        compare("%6d frames: read one slice of adapt_data_type FLOAT" % count,
                lambda: q.ImageView___read_region(floats, box, wide),
                "numpy slice * (1/255) into float32",
                lambda: np.multiply(volume[k], np.float32(1 / 255), out=as_float), number=200)
        compare("%6d frames: make extract_region of one frame" % count,
                lambda: q.ImageViewFactory_extract_region(stacked, box),
                "numpy slice of the volume", lambda: volume[k:k + 1], number=200)


def traces(sizes):
    section("one pixel's trace through n frames of %d x %d uint8 of other origins" % (SIDE, SIDE))
    for count in sizes:
        volume = np.random.default_rng(count).integers(0, 255, (count, SIDE, SIDE), dtype=np.uint8)
        names = [q.ImageDimension_ROW, q.ImageDimension_COLUMN]
        lent = [q.NumpyInterop__order_from_numpy_array(volume[k], names, 0, False) for k in range(count)]
        whole = q.NumpyInterop__order_from_numpy_array(volume, [q.ImageDimension_SLICE] + names, 0, False)
        trace = bytearray(count)
        along = np.frombuffer(trace, np.uint8)
        through = region((3, 5, 0), (1, 1, count))
        for origin, multi in (("numpy arrays", q.MultiImageViewFactory_create_from_list(lent)),
                              ("slices of one volume", q.MultiImageViewFactory_unstack_dimension(whole, SLICE))):
            stacked = q.ImageViewFactory_stack(multi, SLICE, 0)
            compare("%6d frames, %s: read one pixel's trace" % (count, origin),
                    lambda: q.ImageView___read_region(stacked, through, trace),
                    "np.copyto of volume[:, y, x]", lambda: np.copyto(along, volume[:, 5, 3]), number=20)
            assert np.array_equal(along, volume[:, 5, 3])


def chains(sizes):
    section("derived chains of n links over 32 x 32 float32")
    a = np.random.default_rng(3).random((SIDE, SIDE)).astype(np.float32)
    plane = bytearray(a.nbytes)
    out = np.frombuffer(plane, np.float32).reshape(SIDE, SIDE)
    whole = region((0, 0), (SIDE, SIDE))
    for links in sizes:
        source = q.NumpyInterop__order_from_numpy_array(a, [q.ImageDimension_ROW, q.ImageDimension_COLUMN], 0, False)
        flips = source
        for i in range(links):
            flips = q.ImageViewFactory_flip_dimension_index(flips, i % 2)
        compare("%4d flips: read all" % links, lambda: q.ImageView___read_region(flips, whole, plane),
                "np.copyto of the flipped array", lambda: np.copyto(out, a[::-1, ::-1]), number=200)
        # a conversion between flips: every link passes the transfer on
        mixed = source
        for i in range(links):
            mixed = q.ImageViewFactory_flip_dimension_index(mixed, 0) if i % 2 else \
                q.ImageViewFactory_adapt_dynamic_range(mixed, q.DataTypeId_FLOAT, [0, 1], [0, 1])
        steps = (links + 1) // 2

        def numpy_steps():
            b = a
            for _ in range(steps):
                b = b.astype(np.float32)
            np.copyto(out, b)

        compare("%4d flips and conversions: read all" % links,
                lambda: q.ImageView___read_region(mixed, whole, plane),
                "%d numpy astype copies" % steps, numpy_steps, number=20)
        compare("%4d flips and conversions: make one more flip" % links,
                lambda: q.ImageViewFactory_flip_dimension_index(mixed, 1),
                "numpy flip view", lambda: a[::-1], number=200)


def fresh_paths(folder):
    """New file names in `folder`, as the files made on disk have (a file
    truncated in place may wait for its old blocks)."""
    return (os.path.join(folder, "anchor%d.raw" % i) for i in itertools.count())


def tiny_stacks(sizes):
    section("stacks of n frames of 2 x 2 uint8: what costs each frame")
    for count in sizes:
        arrays = [np.random.default_rng(k).integers(0, 255, (2, 2), dtype=np.uint8) for k in range(count)]
        frames = []
        for a in arrays:
            frames.append(q.ImageViewFactory_allocate([2, 2], q.DataTypeId_UINT8))
            q.ImageView___write_region(frames[-1], region((0, 0), (2, 2)), a)
        stacked = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list(frames), SLICE, 1)
        copy = q.ImageViewFactory_copy_in_memory(stacked)
        assert np.array_equal(q.NumpyInterop_to_numpy_array(copy), np.stack(arrays))
        compare("%6d frames: copy_in_memory" % count, lambda: q.ImageViewFactory_copy_in_memory(stacked),
                "np.stack of the frames", lambda: np.stack(arrays), number=5)
        stream = q.StreamAccessFactory_allocate(0)

        def encode():
            q.StreamAccess_seek(stream, 0, q.SeekOrigin_BEGIN)
            q.Serialization_encode_image_view(stacked, stream)

        compare("%6d frames: Serialization_encode_image_view" % count, encode,
                "np.stack of the frames, tobytes", lambda: np.stack(arrays).tobytes(), number=5)
        with tempfile.TemporaryDirectory() as folder:
            path = fresh_paths(folder)
            compare("%6d frames: copy_on_disk" % count, lambda: q.ImageViewFactory_copy_on_disk(stacked, folder),
                    "np.stack of the frames, tofile a new file", lambda: np.stack(arrays).tofile(next(path)),
                    number=2)


def ancestry(sizes):
    section("DependencyGraph__has_common_ancestor at the top of a chain of n extract_region links")
    a = np.zeros((8, 8), np.uint8)
    other = np.zeros((8, 8), np.uint8)
    axes = [q.ImageDimension_ROW, q.ImageDimension_COLUMN]
    whole = region((0, 0), (8, 8))
    for links in sizes:
        base = q.NumpyInterop__order_from_numpy_array(a, axes, 0, False)
        apart = q.NumpyInterop__order_from_numpy_array(other, axes, 0, False)
        top, sliced = base, a
        for _ in range(links):
            top, sliced = q.ImageViewFactory_extract_region(top, whole), sliced[:, :]
        compare_stmt("%5d links: with its base" % links, "ancestry(top, base)",
                     "np.may_share_memory of n slices and the array", "np.may_share_memory(sliced, a)", 2000,
                     ancestry=q.DependencyGraph__has_common_ancestor, top=top, base=base, np=np, sliced=sliced, a=a)
        compare_stmt("%5d links: with a view over other memory" % links, "ancestry(top, apart)",
                     "np.may_share_memory of n slices and another array", "np.may_share_memory(sliced, other)", 2000,
                     ancestry=q.DependencyGraph__has_common_ancestor, top=top, apart=apart, np=np, sliced=sliced,
                     other=other)


def stores(sizes):
    section("a view made over a store of 64 bytes, beside n other store views alive")
    shape = [8, 8]
    for count in sizes:
        alive = []
        for _ in range(count):
            alive.append(q.ImageViewFactory_from_random_access(q.RandomAccessFactory_allocate(64), shape,
                                                               q.DataTypeId_UINT8))
        spare = [q.RandomAccessFactory_allocate(64) for _ in range(200)]
        raw = bytearray(64)
        compare("%6d store views alive: make one more" % count,
                lambda: [q.ImageViewFactory_from_random_access(s, shape, q.DataTypeId_UINT8) for s in spare],
                "np.frombuffer + reshape, as many", lambda: [np.frombuffer(raw, np.uint8).reshape(8, 8) for _ in spare])
        with tempfile.TemporaryDirectory() as folder:
            path = fresh_paths(folder)
            source = q.ImageViewFactory_allocate(shape, q.DataTypeId_UINT8)
            array = np.zeros((8, 8), np.uint8)
            compare("%6d store views alive: create_on_disk" % count,
                    lambda: q.ImageViewFactory_create_on_disk(folder, shape, q.DataTypeId_UINT8),
                    "np.zeros, tofile a new file", lambda: np.zeros((8, 8), np.uint8).tofile(next(path)), number=20)
            compare("%6d store views alive: copy_on_disk" % count,
                    lambda: q.ImageViewFactory_copy_on_disk(source, folder), "ndarray.tofile a new file",
                    lambda: array.tofile(next(path)), number=20)
        del alive


if __name__ == "__main__":
    stacks((100, 1000, 10000))
    traces((100, 1000, 10000))
    chains((2, 20, 200))
    tiny_stacks((100, 1000, 10000))
    ancestry((10, 100, 1000))
    stores((200, 2000, 20000))
