"""One component of a vector image written through conversions of its values
and chains of derived views around them, against a numpy model: the
component takes the values converted back, every other byte of the source
stays as it was, bit for bit; reads give the values converted."""
import textwrap

import numpy as np
import pytest

from cuda_child import lines
from derived_chain_model import box_in
from derived_util import Error, read, region, shape, write
from proxy import q
from roads import DERIVATIONS, ConvertedRoad, box_of, vector
from roads import read as read_box
from views_util import TYPES

FLOATS = {np.dtype(np.float32): q.DataTypeId_FLOAT, np.dtype(np.float64): q.DataTypeId_DOUBLE}
KINDS = {"memory": "allocated", "buffer": "buffer", "store": "store: memory"}


def source(catalogue, rng, kind, dtype, type_id, n):
    """A 2-D road of n components of random bytes, NaNs among them: in
    memory, over a caller's buffer or in a store (no memory)."""
    size = [int(rng.integers(1, 7)), int(rng.integers(1, 6))]
    truth = rng.integers(0, 256, (size[1], size[0], n * np.dtype(dtype).itemsize), dtype=np.uint8).view(dtype)
    return catalogue.base(KINDS[kind], size, vector(type_id, n), truth, rng)


# derivations that keep every sample whole and shown once
WHOLE = ("extract_region", "extract_adjusted_region", "reinterpret", "reinterpret_axes", "slice of unstack",
         "stack of unstack", "make_thread_safe", "from_image_view", "interlace of deinterlace")


def around(catalogue, rng, road):
    """A random such derivation of the road."""
    names = [n for n in WHOLE if DERIVATIONS[n].applies(road)]
    return catalogue.derive(road, names[int(rng.integers(len(names)))], rng)


def conversion(catalogue, rng, road):
    """A random conversion of the road's values: to another type by its value
    range, by two ranges, or to floating point and back unchanged."""
    way = int(rng.integers(3))
    if way < 2:
        return catalogue.derive(road, ["adapt_data_type", "adapt_dynamic_range"][way], rng)
    same = [-1.0, 1.0]
    there = np.dtype(np.float32 if rng.integers(2) else np.float64)
    to = vector(FLOATS[there], road.components)
    v = q.ImageViewFactory_adapt_dynamic_range(road.view, to, same, same)
    there = ConvertedRoad("to %s" % there, v, road, there, same, same)
    back = q.ImageViewFactory_adapt_dynamic_range(v, q.DataType_get_id(road.data_type), same, same)
    return ConvertedRoad("and back", back, there, road.dtype, same, same)


def channel_of(catalogue, rng, road):
    return catalogue.derive(road, "extract_channel" if rng.integers(2) else "frame of deinterlace", rng)


def as_bytes(a):
    return np.ascontiguousarray(a).tobytes()


@pytest.mark.parametrize("kind", ["memory", "buffer", "store"])
def test_a_channel_written_through_conversions_changes_that_component_alone(catalogue, kind):
    rng = np.random.default_rng([70, len(kind)])
    for _ in range(60):
        dtype, type_id = TYPES[int(rng.integers(len(TYPES)))]
        base = road = source(catalogue, rng, kind, dtype, type_id, int(rng.integers(2, 5)))
        for _ in range(int(rng.integers(3))):
            road = around(catalogue, rng, road)
        road = conversion(catalogue, rng, road)
        for _ in range(int(rng.integers(3))):
            road = around(catalogue, rng, road)
        channel = channel_of(catalogue, rng, road)
        assert q.ImageView_support(channel.view, q.ImageCapability_WRITE)
        for _ in range(2):
            lo, ext = box_in(rng, channel.shape)
            box = box_of(lo, ext)
            got = read_box(channel, lo, ext)
            assert as_bytes(got) == as_bytes(channel.model()[box]), channel

            values = rng.integers(0, 256, got.nbytes, dtype=np.uint8)
            given = values.tobytes()
            if kind == "buffer" and got.nbytes <= base.truth.nbytes and rng.integers(2):
                # bytes of the source itself: written as if copied first
                at = int(rng.integers(base.truth.nbytes - got.nbytes + 1))
                given = memoryview(base.memory)[at:at + got.nbytes]
                values = base.truth.reshape(-1).view(np.uint8)[at:at + got.nbytes].copy()
            values = values.view(got.dtype).reshape(got.shape)
            q.ImageView___write_region(channel.view, region(lo, ext), given)
            channel.assign(box, values)
            assert base.backing() == base.expected_backing(), channel


RESTRICT = {"read-only": "read-only", "write-only": "write-only", "thread-safe": "make_thread_safe"}


def test_a_channel_of_a_restricted_view_does_what_the_view_does(catalogue):
    # read-only and write-only views pass every call on: a channel of one
    # reads or writes that component of the source alone, as the view does
    rng = np.random.default_rng(706)
    for _ in range(60):
        dtype, type_id = TYPES[int(rng.integers(len(TYPES)))]
        base = road = source(catalogue, rng, ["memory", "buffer", "store"][int(rng.integers(3))], dtype, type_id,
                             int(rng.integers(2, 5)))
        if rng.integers(2):
            road = around(catalogue, rng, road)
        kinds = list(rng.choice(list(RESTRICT), int(rng.integers(1, 4))))
        for kind in kinds:
            road = catalogue.derive(road, RESTRICT[kind], rng)
        channel = channel_of(catalogue, rng, road)
        reads, writes = "write-only" not in kinds, "read-only" not in kinds
        assert [q.ImageView_support(channel.view, c) for c in (q.ImageCapability_READ, q.ImageCapability_WRITE)] == \
            [reads, writes] == [channel.reads, channel.writes], kinds
        lo, ext = box_in(rng, channel.shape)
        box = box_of(lo, ext)
        if reads:
            assert as_bytes(read_box(channel, lo, ext)) == as_bytes(channel.model()[box])
        if writes:
            values = rng.integers(0, 256, (*reversed(ext), np.dtype(dtype).itemsize), dtype=np.uint8).view(dtype)
            q.ImageView___write_region(channel.view, region(lo, ext), values.tobytes())
            channel.assign(box, values[..., 0])
            assert base.backing() == base.expected_backing()


def test_a_channel_over_a_gpu_adapted_view_writes_only_where_nothing_converts_below():
    # the adapted view passes whole samples on: a channel over it writes them
    # back as read, which a conversion below would change
    out = lines(textwrap.dedent("""
        import numpy as np
        import proxy
        from derived_util import read, write
        c, q = proxy.cuda(), proxy.q
        v = q.ImageViewFactory_allocate([4, 3], q.DataTypeId_VEC3_UINT16)
        rgb = np.arange(36, dtype=np.uint16).reshape(3, 4, 3) * 1000
        write(v, rgb)
        for over in (v, q.ImageViewFactory_adapt_data_type(v, q.DataTypeId_VEC3_UINT8)):
            green = q.ImageViewFactory_extract_channel(c.CudaImageFactory_adapt_to_cuda(over), 1)
            print(q.ImageView_support(green, q.ImageCapability_WRITE))
        write(q.ImageViewFactory_extract_channel(c.CudaImageFactory_adapt_to_cuda(v), 1), np.full((3, 4), 7, np.uint16))
        rgb[..., 1] = 7
        print(np.array_equal(read(v, np.uint16, 3), rgb))
        """))
    assert out == ["True", "False", "True"]


@pytest.mark.parametrize("seed", range(3))
def test_a_channel_over_a_frame_reshaped_refuses_and_moves_nothing(seed):
    # a frame (of a stack, or the one source) reshaped to fewer bytes, before
    # the channel is made or after: its reads and writes raise, no frame
    # changes
    rng = np.random.default_rng(seed)
    for _ in range(16):
        n, count = int(rng.integers(2, 5)), int(rng.integers(1, 4))
        frames = [q.ImageViewFactory_allocate([3, 2], vector(q.DataTypeId_UINT16, n)) for _ in range(count)]
        held = [rng.integers(0, 65536, (2, 3, n), dtype=np.uint16) for _ in frames]
        for f, h in zip(frames, held):
            write(f, h)
        v = frames[0] if count == 1 else q.ImageViewFactory_stack(
            q.MultiImageViewFactory_create_from_list(frames), q.ImageDimension_SLICE, int(rng.integers(3)))
        shown = np.uint16
        if count == 1 or rng.integers(2):
            v, shown = q.ImageViewFactory_adapt_data_type(v, vector(q.DataTypeId_FLOAT, n)), np.float32
        gone, before, smaller = int(rng.integers(count)), rng.integers(2), [[3, 2], [2, 1]][int(rng.integers(2))]
        if before:
            q.ImageView_reshape(frames[gone], smaller, q.DataTypeId_UINT8)
        channel = q.ImageViewFactory_extract_channel(v, int(rng.integers(n)))
        if not before:
            q.ImageView_reshape(frames[gone], smaller, q.DataTypeId_UINT8)
        size = shape(channel)
        with pytest.raises(Error, match="which is now of shape"):
            q.ImageView___read_region(channel, region([0] * len(size), size), bytearray(count * 6 * 4))
        with pytest.raises(Error):
            write(channel, np.zeros(list(reversed(size)), shown))
        for i, (f, h) in enumerate(zip(frames, held)):
            if i != gone:
                assert np.array_equal(read(f, np.uint16, n), h)
