"""One component of a vector image written through conversions of its values
and chains of derived views around them, against a numpy model: the
component takes the values converted back, every other byte of the source
stays as it was, bit for bit; reads give the values converted."""
import textwrap

import numpy as np
import pytest

from conversion_model import expected, standard
from cuda_child import lines
from derived_chain_model import Link, box_in, derivations
from derived_util import Error, read, region, shape, write
from proxy import q
from views_util import TYPES, vec

FLOATS = {np.dtype(np.float32): q.DataTypeId_FLOAT, np.dtype(np.float64): q.DataTypeId_DOUBLE}


def vector(type_id, n):
    """The identifier of the type of n components of a scalar type."""
    return type_id + (n - 1) * 256


def source(rng, kind, dtype, type_id, n):
    """A 2-D image of n components of random bytes, NaNs among them: in
    memory, over a numpy array's bytes or in a store (no memory); the view
    and the model of its samples (rows, columns, components)."""
    size = [int(rng.integers(1, 7)), int(rng.integers(1, 6))]
    truth = rng.integers(0, 256, (size[1], size[0], n * np.dtype(dtype).itemsize), dtype=np.uint8).view(dtype)
    t = vector(type_id, n)
    if kind == "buffer":
        held = truth.copy()
        v = q.ImageViewFactory___from_buffer(size, t, held, None, None)
        v.held = held
    elif kind == "store":
        v = q.ImageViewFactory_from_random_access(q.RandomAccessFactory_allocate(truth.nbytes), size, t)
    else:
        v = q.ImageViewFactory_allocate(size, t)
    if kind != "buffer":
        write(v, truth)
    return v, truth


# derivations of the chain model that keep every sample whole and shown once
WHOLE = ("extract_region", "extract_adjusted_region", "reinterpret", "slice", "stack of unstack", "make_thread_safe",
         "from_image_view", "interlace of deinterlace")


def around(rng, v, n, itemsize):
    """A random such derivation: the view and its model over the numpy
    samples (components last)."""
    options = [o for o in derivations(rng, Link(v, None, n * itemsize, itemsize)) if o[0].startswith(WHOLE)]
    link = options[int(rng.integers(len(options)))][1]()
    return link.view, link.model


def conversion(rng, v, dtype, type_id, n):
    """A random conversion of the view's values: to another type by its value
    range, by two ranges, or to floating point and back unchanged; the view
    and its steps (type, range in, range out)."""
    other, other_id = TYPES[int(rng.integers(len(TYPES)))]
    way = int(rng.integers(3))
    if way == 0:
        into = (tuple(vec(q.ImageView_get_value_range(v))), standard(other))
        return q.ImageViewFactory_adapt_data_type(v, vector(other_id, n)), [(np.dtype(other), *into)]
    if way == 1:
        ranges = [sorted(rng.normal(0, 10.0 ** rng.integers(0, 6), 2).tolist()) for _ in range(2)]
        return (q.ImageViewFactory_adapt_dynamic_range(v, vector(other_id, n), *ranges),
                [(np.dtype(other), *map(tuple, ranges))])
    same = [-1.0, 1.0]
    there = np.dtype(np.float32 if rng.integers(2) else np.float64)
    v = q.ImageViewFactory_adapt_dynamic_range(v, vector(FLOATS[there], n), same, same)
    back = q.ImageViewFactory_adapt_dynamic_range(v, vector(type_id, n), same, same)
    return back, [(there, same, same), (np.dtype(dtype), same, same)]


@pytest.mark.parametrize("kind", ["memory", "buffer", "store"])
def test_a_channel_written_through_conversions_changes_that_component_alone(kind):
    rng = np.random.default_rng([70, len(kind)])
    for _ in range(60):
        dtype, type_id = TYPES[int(rng.integers(len(TYPES)))]
        n = int(rng.integers(2, 5))
        base, truth = source(rng, kind, dtype, type_id, n)
        v, model = base, lambda a: a  # noqa: E731
        for _ in range(int(rng.integers(3))):
            v, link = around(rng, v, n, np.dtype(dtype).itemsize)
            model = (lambda outer, inner: lambda a: outer(inner(a)))(link, model)
        v, steps = conversion(rng, v, dtype, type_id, n)
        for _ in range(int(rng.integers(3))):
            v, link = around(rng, v, n, steps[-1][0].itemsize)
            model = (lambda outer, inner: lambda a: outer(inner(a)))(link, model)
        k = int(rng.integers(n))
        channel = (q.ImageViewFactory_extract_channel(v, k) if rng.integers(2) else
                   q.MultiImageView_frame(q.MultiImageViewFactory_deinterlace(v), k))
        assert q.ImageView_support(channel, q.ImageCapability_WRITE)
        types = [np.dtype(dtype)] + [to for to, _, _ in steps]
        for _ in range(2):
            lo, ext = box_in(rng, shape(channel))
            box = tuple(slice(o, o + e) for o, e in zip(reversed(lo), reversed(ext)))
            got = bytearray(int(np.prod(ext)) * types[-1].itemsize)
            q.ImageView___read_region(channel, region(lo, ext), got)
            want = model(truth)[box][..., k]
            for to, into, out in steps:
                want = expected(want, to, into, out)
            assert got == np.ascontiguousarray(want).tobytes()

            values = rng.integers(0, 256, len(got), dtype=np.uint8)
            given = values.tobytes()
            if kind == "buffer" and len(got) <= truth.nbytes and rng.integers(2):
                # bytes of the source itself: written as if copied first
                at = int(rng.integers(truth.nbytes - len(got) + 1))
                given = memoryview(base.held.reshape(-1).view(np.uint8))[at:at + len(got)]
                values = truth.reshape(-1).view(np.uint8)[at:at + len(got)].copy()
            values = values.view(types[-1]).reshape(want.shape)
            q.ImageView___write_region(channel, region(lo, ext), given)
            for i in reversed(range(len(steps))):
                _, into, out = steps[i]
                values = expected(values, types[i], out, into)
            model(truth)[box][..., k] = values
            assert read(base, dtype, n).tobytes() == truth.tobytes()


RESTRICT = {"read-only": q.ImageViewProvider_to_read_only, "write-only": q.ImageViewProvider_to_write_only,
            "thread-safe": q.ImageViewFactory_make_thread_safe}


def test_a_channel_of_a_restricted_view_does_what_the_view_does():
    # read-only and write-only views pass every call on: a channel of one
    # reads or writes that component of the source alone, as the view does
    rng = np.random.default_rng(706)
    for _ in range(60):
        dtype, type_id = TYPES[int(rng.integers(len(TYPES)))]
        n = int(rng.integers(2, 5))
        base, truth = source(rng, ["memory", "buffer", "store"][int(rng.integers(3))], dtype, type_id, n)
        v, model = around(rng, base, n, np.dtype(dtype).itemsize) if rng.integers(2) else (base, lambda a: a)
        kinds = list(rng.choice(list(RESTRICT), int(rng.integers(1, 4))))
        for kind in kinds:
            v = RESTRICT[kind](v)
        k = int(rng.integers(n))
        channel = (q.ImageViewFactory_extract_channel(v, k) if rng.integers(2) else
                   q.MultiImageView_frame(q.MultiImageViewFactory_deinterlace(v), k))
        reads, writes = "write-only" not in kinds, "read-only" not in kinds
        assert [q.ImageView_support(channel, c) for c in (q.ImageCapability_READ, q.ImageCapability_WRITE)] == \
            [reads, writes], kinds
        lo, ext = box_in(rng, shape(channel))
        box = tuple(slice(o, o + e) for o, e in zip(reversed(lo), reversed(ext)))
        if reads:
            got = bytearray(int(np.prod(ext)) * np.dtype(dtype).itemsize)
            q.ImageView___read_region(channel, region(lo, ext), got)
            assert got == np.ascontiguousarray(model(truth)[box][..., k]).tobytes()
        if writes:
            values = rng.integers(0, 256, (*reversed(ext), np.dtype(dtype).itemsize), dtype=np.uint8).view(dtype)
            q.ImageView___write_region(channel, region(lo, ext), values.tobytes())
            model(truth)[box][..., k] = values[..., 0]
            assert read(base, dtype, n).tobytes() == truth.tobytes()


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
