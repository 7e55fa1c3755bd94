"""Type and range adaptation read and written back, interleaved-to-planar
reads, channels read and written (straight, through a stack and through a
conversion) and channels of stacks of n, 10n and 100n frames made, each
against numpy doing the same work on the same data, timed interleaved within
one run. Run with /usr/bin/python3."""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)
from timing import compare, section  # noqa: E402
from proxy import q  # noqa: E402
from views_util import from_numpy, region  # noqa: E402


def reader(v, shape, out):
    box = region([0] * len(shape), shape)
    return lambda: q.ImageView___read_region(v, box, out)


def adapters():
    section("type and range adaptation, 64 MiB out")
    rows, cols = 4096, 4096
    rng = np.random.default_rng(0)
    a = rng.integers(0, 65535, (rows, cols), dtype=np.uint16)
    out = np.empty((rows, cols), np.float32)
    adapted = q.ImageViewFactory_adapt_data_type(from_numpy(a, "ROW", "COLUMN"), q.DataTypeId_FLOAT)
    read = reader(adapted, [cols, rows], out)
    read()
    assert np.array_equal(out, (a / 65535.0).astype(np.float32))
    compare("adapt_data_type u16->f32", read, "astype", lambda: a.astype(np.float32))

    f = rng.random((rows, cols), dtype=np.float32) * 4000
    ranged = q.ImageViewFactory_adapt_dynamic_range(from_numpy(f, "ROW", "COLUMN"), q.DataTypeId_FLOAT,
                                                    [1000, 3000], [0, 1])
    read = reader(ranged, [cols, rows], out)
    scale = np.float32(1 / 2000)
    compare("adapt_dynamic_range f32", read, "(a - 1000) * (1 / 2000)", lambda: (f - np.float32(1000)) * scale)

    # [0, 1] onto [-1, 1], into a buffer at hand: numpy's two passes in place against one
    unit = rng.random((rows, cols), dtype=np.float32)
    ranged = q.ImageViewFactory_adapt_dynamic_range(from_numpy(unit, "ROW", "COLUMN"), q.DataTypeId_FLOAT,
                                                    [0, 1], [-1, 1])
    read = reader(ranged, [cols, rows], out)
    theirs = np.empty_like(out)

    def in_place():
        np.multiply(unit, np.float32(2), out=theirs)
        np.subtract(theirs, np.float32(1), out=theirs)

    compare("adapt_dynamic_range f32 -> f32, [0, 1] -> [-1, 1]", read, "np.multiply then np.subtract in place",
            in_place)
    assert np.allclose(out, theirs, atol=1e-6)

    # written back: the floats scaled, rounded and stored as u16 in the source
    box = region([0, 0], [cols, rows])
    stored = q.ImageViewFactory_adapt_data_type(from_numpy(a, "ROW", "COLUMN"), q.DataTypeId_FLOAT)
    compare("adapt_data_type u16->f32, written", lambda: q.ImageView___write_region(stored, box, unit),
            "a[...] = np.rint(f * 65535)", lambda: a.__setitem__(Ellipsis, np.rint(unit * np.float32(65535))))
    doubles = rng.random((rows, cols))
    same = q.ImageViewFactory_adapt_data_type(from_numpy(doubles, "ROW", "COLUMN"), q.DataTypeId_FLOAT)
    compare("adapt_data_type f64->f32, written (one pass)", lambda: q.ImageView___write_region(same, box, unit),
            "np.copyto(d, f)", lambda: np.copyto(doubles, unit))
    assert np.array_equal(doubles, unit.astype(np.float64))


def channels():
    for rows, cols, what in ((256, 512, "384 KiB"), (2048, 4096, "24 MiB")):
        section(f"interleaved RGB u8, {what}")
        rgb = np.random.default_rng(1).integers(0, 255, (rows, cols, 3), dtype=np.uint8)
        planes = np.empty((3, rows, cols), np.uint8)
        v = from_numpy(rgb, "ROW", "COLUMN", "CHANNEL")
        read = reader(v, [cols, rows, 3], planes)
        read()
        assert np.array_equal(planes, rgb.transpose(2, 0, 1))
        number = max(1, (1 << 22) // rgb.size)
        compare("__read_region into planes", read, "copyto of the transpose",
                lambda: np.copyto(planes, rgb.transpose(2, 0, 1)), number=number)
        box = region([0, 0, 0], [cols, rows, 3])
        compare("__write_region of planes", lambda: q.ImageView___write_region(v, box, planes),
                "copyto into the transpose", lambda: np.copyto(rgb.transpose(2, 0, 1), planes), number=number)

        green = np.empty((rows, cols), np.uint8)
        channel = q.ImageViewFactory_extract_channel(q.ImageViewFactory_assemble_channels(v), 1)
        read = reader(channel, [cols, rows], green)
        read()
        assert np.array_equal(green, rgb[:, :, 1])
        compare("extract_channel of VEC3_UINT8", read, "copyto of a[:, :, 1]",
                lambda: np.copyto(green, rgb[:, :, 1]), number=number)

        # written: into the interleaved bytes, through a stack of two halves
        # of them and through a conversion of 16-bit samples to 8 bits
        plane = region([0, 0], [cols, rows])
        vector = q.ImageViewFactory___from_buffer([cols, rows], q.DataTypeId_VEC3_UINT8, rgb, None, None)
        halves = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list(
            [q.ImageViewFactory_extract_region(vector, region([0, r], [cols, rows // 2])) for r in (0, rows // 2)]),
            q.ImageDimension_SLICE, 1)
        for name, written in (("extract_channel of VEC3_UINT8", q.ImageViewFactory_extract_channel(vector, 1)),
                              ("frame 1 of the deinterlace", q.MultiImageView_frame(
                                  q.MultiImageViewFactory_deinterlace(v), 1)),
                              ("extract_channel of a stack (one thread)",
                               q.ImageViewFactory_extract_channel(halves, 1))):
            size = [cols, rows] if "stack" not in name else [cols, rows // 2, 2]
            box = region([0] * len(size), size)
            compare(name + ", written", lambda: q.ImageView___write_region(written, box, green),
                    "copyto into a[:, :, 1]", lambda: np.copyto(rgb[:, :, 1], green), number=number)
        rgb16 = rgb.astype(np.uint16)
        deep = q.ImageViewFactory___from_buffer([cols, rows], q.DataTypeId_VEC3_UINT16, rgb16, None, None)
        shown = q.ImageViewFactory_extract_channel(q.ImageViewFactory_adapt_data_type(deep, q.DataTypeId_VEC3_UINT8), 1)
        compare("channel of u16 adapted to u8, written", lambda: q.ImageView___write_region(shown, plane, green),
                "np.multiply(g, 257, out=a[:, :, 1])", lambda: np.multiply(green, np.uint16(257), out=rgb16[:, :, 1]),
                number=number)


def channels_of_stacks():
    section("extract_channel of a stack of N frames of 32 x 32 VEC3_UINT8, made")
    for count in (100, 1000, 10000):
        frames = [q.ImageViewFactory_allocate([32, 32], q.DataTypeId_VEC3_UINT8) for _ in range(count)]
        stacked = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list(frames))
        arrays = [np.zeros((32, 32, 3), np.uint8) for _ in range(count)]
        compare(f"N = {count}", lambda: q.ImageViewFactory_extract_channel(stacked, 1),
                "a[..., 1] of each of the N arrays", lambda: [a[..., 1] for a in arrays], rounds=3)


if __name__ == "__main__":
    adapters()
    channels()
    channels_of_stacks()
