"""Views of 0 to 4 dimensions, shape [] and axes of size 0 among them, on each
road their samples take, against a numpy model; and every copy of a view
whose properties stopped fitting it."""
import re

import numpy as np
import pytest

from cuda_child import lines
from proxy import QuelboError, q
from test_serialization import round_trip
from views_util import TYPES, exact, from_numpy, image_type, region

AXES = ["SEQUENCE", "SLICE", "ROW", "COLUMN"]  # as numpy lists them
NO_SAMPLE = "a view of shape [] holds no sample"


def shape_of(view):
    s = q.ImageView_get_shape(view)
    return [q.VectorXu64_at(s, i) for i in range(q.VectorXu64_size(s))]


def samples(rng, np_t, shape):
    if np.dtype(np_t).kind == "f":
        return rng.normal(0, 1e3, shape).astype(np_t)
    return rng.integers(np.iinfo(np_t).min, np.iinfo(np_t).max, shape, dtype=np_t, endpoint=True)


def check(view, model, shape):
    """The view has that shape, and its samples densely (first axis fastest) are the model's."""
    out = bytearray(model.nbytes)
    q.ImageView___read_region(view, region([0] * len(shape), shape), out)
    assert shape_of(view) == shape and bytes(out) == model.tobytes()


def make(rng, shape, np_t, code, components, keep):
    """A view from some source, and its model: the samples in numpy order
    (last axis first, components last); a view of shape [] holds none."""
    code += (components - 1) << 8
    model = samples(rng, np_t, (tuple(reversed(shape)) if shape else (0,)) + ((components,) if components > 1 else ()))
    source = rng.choice(["allocate", "buffer", "numpy", "disk", "store"])
    if source == "numpy" and shape and components == 1:
        return from_numpy(model, *AXES[4 - len(shape):]), model, source  # the array is the model
    if source == "buffer":  # 8 bytes past the lent ones stay untouched
        keep.append(bytearray(model.nbytes + 8))
        view = q.ImageViewFactory___from_buffer(shape, code, memoryview(keep[-1])[:-8], None, None)
    elif source == "disk":
        view = q.ImageViewFactory_create_on_disk(shape, code)
    elif source == "store":
        view = q.ImageViewFactory_from_random_access(q.RandomAccessFactory_allocate(model.nbytes), shape, code)
    else:
        source, view = "allocate", q.ImageViewFactory_allocate(shape, code)
    q.ImageView___write_region(view, region([0] * len(shape), shape), model.tobytes())
    return view, model, source


def test_views_of_every_shape_agree_with_their_model_on_every_road():
    rng = np.random.default_rng(20240611)
    for n in range(60):
        np_t, code = TYPES[int(rng.integers(0, len(TYPES)))]
        shape = [int(rng.choice(5, p=[.15, .2, .25, .2, .2])) for _ in range(n % 5 if n < 10 else rng.integers(0, 5))]
        components = int(rng.choice([1, 1, 2, 3]))
        keep = []
        view, model, source = make(rng, shape, np_t, code, components, keep)
        unit = model.itemsize * components
        # index: one sample in and out, or none at all
        index = [int(rng.integers(0, e)) if e else 0 for e in shape]
        if model.size:
            at = tuple(reversed(index))
            value = samples(rng, np_t, model[at].shape)
            q.ImageView___write(view, index, value.tobytes())
            model[at] = value
        else:
            want = re.escape(NO_SAMPLE) if not shape else "is not inside the image"
            for call, buf in ((q.ImageView___read, bytearray(unit)), (q.ImageView___write, bytes(unit))):
                with pytest.raises(QuelboError, match=want):
                    call(view, index, buf)
        # region: a box of any size, empty ones too
        lo = [int(rng.integers(0, e + 1)) for e in shape]
        size = [int(rng.integers(0, e - o + 1)) for o, e in zip(lo, shape)]
        part = model[tuple(slice(o, o + s) for o, s in reversed(list(zip(lo, size))))] if shape else model
        fresh = samples(rng, np_t, part.shape)
        q.ImageView___write_region(view, region(lo, size), fresh.tobytes())
        part[...] = fresh
        check(view, model, shape)
        # serialization, conversions, copies
        check(round_trip(q.Serialization_encode_image_view, q.Serialization_decode_image_view, view), model, shape)
        doubles = q.DataTypeId_DOUBLE + ((components - 1) << 8)
        check(q.ImageViewFactory_adapt_dynamic_range(view, doubles, [0, 1], [0, 1]), model.astype(np.float64), shape)
        if components > 1:
            check(q.ImageViewFactory_extract_channel(view, 1), model[..., 1], shape)
            if shape:
                check(q.ImageViewFactory_disassemble_channels(view), np.moveaxis(model, -1, 0), shape + [components])
            else:
                with pytest.raises(QuelboError, match=exact("ImageViewFactory: disassembleChannels: " + NO_SAMPLE)):
                    q.ImageViewFactory_disassemble_channels(view)
        for copy in (q.ImageViewFactory_copy_in_memory, q.ImageViewFactory_copy_on_disk):
            check(copy(view), model, shape)
        # stacks: the view with frames of other sources
        frames = [(view, model)] + [make(rng, shape, np_t, code, components, keep)[:2] for _ in range(rng.integers(3))]
        multi = q.MultiImageViewFactory_create()
        for frame, _ in frames:
            q.MultiImageView_add_frame(multi, frame)
        if shape:
            check(q.ImageViewFactory_stack(multi), np.stack([m for _, m in frames]), shape + [len(frames)])
        else:
            with pytest.raises(QuelboError, match=exact("ImageViewFactory: stack: " + NO_SAMPLE)):
                q.ImageViewFactory_stack(multi)
        if components == 1 and len(frames) > 1:
            together = np.stack([m for _, m in frames], axis=-1) if shape else model
            check(q.ImageViewFactory_interlace(multi), together, shape)
        # numpy both ways: the array shows the view's memory
        if source in ("allocate", "buffer", "numpy") and shape:
            known = q.ImageType_dimension_count(q.ImageView_get_axes_interpretation(view)) == len(shape)
            order = list(range(len(shape)))  # an array keeps the view's order without known axes
            want = np.transpose(model, (order if known else order[::-1]) + list(range(len(shape), model.ndim)))
            arr = q.NumpyInterop_to_numpy_array(view)
            assert np.array_equal(arr, want)
            arr[...] = want[...] = samples(rng, np_t, arr.shape)
            check(view, model, shape)
            if components == 1:
                check(from_numpy(model.copy(), *AXES[4 - len(shape):]), model, shape)
        elif source in ("allocate", "buffer"):
            with pytest.raises(ValueError, match=exact("an image view of dimension count 0 has no element to expose")):
                q.NumpyInterop_to_numpy_array(view)
            with pytest.raises(ValueError, match=re.escape("dimension count 0 has no image view form (it would lose")):
                q.NumpyInterop__from_numpy_array(np.array(np_t(7)), image_type(), 0, False)
        assert all(b[-8:] == bytes(8) for b in keep)


# ------------------------------------------------------------------ properties that stopped fitting

def misfits():
    """2-D views of UINT8 whose properties stopped fitting them in each way:
    the caller's properties edited after the view took them, the view's own
    edited through the object it shares, or set whole."""
    def edit(p, how):
        info = q.ImageProperties_get_image_info(p)
        if how == "axes":
            q.ImageInfoProperty_set_axes_interpretation(info, image_type("COLUMN", "ROW", "SLICE"))
        elif how == "colour":
            q.ImageInfoProperty_set_interpretation(info, q.ImageInterpretation_RGB)
        else:
            q.ImageInfoProperty_set_bit_depth(info, 9)

    for how in ("axes", "colour", "bits"):
        p = q.ImageProperties_from_data_type(q.DataTypeId_UINT8)
        views = [q.ImageViewFactory_allocate([3, 2], q.DataTypeId_UINT8, p, None)]
        store = q.ImageViewFactory_from_random_access(q.RandomAccessFactory_allocate(6), [3, 2], q.DataTypeId_UINT8)
        views.append(q.ImageViewFactory_from_image_view(store, p, None))
        edit(p, how)
        views.append(q.ImageViewFactory_create_on_disk([3, 2], q.DataTypeId_UINT8))
        edit(q.ImageView___get_properties(views[-1]), how)
        views.append(q.NumpyInterop__from_numpy_array(np.zeros((2, 3), np.uint8), image_type("COLUMN", "ROW"), 0,
                                                      False))
        q.ImageView_set_properties(views[-1], p)
        yield from views


MISFIT = "ImageView: the properties of the view do not fit its shape [3, 2] and data type UINT8"


def test_every_copy_road_refuses_a_view_whose_properties_stopped_fitting():
    for view in misfits():
        for copy in (q.ImageViewFactory_copy_in_memory, q.ImageViewFactory_copy_on_disk):
            with pytest.raises(QuelboError, match=exact(MISFIT)):
                copy(view)
        q.ImageView_set_properties(view, q.ImageProperties_from_data_type(q.DataTypeId_UINT8))
        for copy in (q.ImageViewFactory_copy_in_memory, q.ImageViewFactory_copy_on_disk):
            assert shape_of(copy(view)) == [3, 2]
    out = lines("""
        import proxy, test_view_shapes as t
        c = proxy.cuda()
        for view in t.misfits():
            for copy in (c.CudaImageFactory_copy_in_cuda_memory, c.CudaImageFactory_adapt_to_cuda):
                try:
                    copy(view)
                except proxy.QuelboError as e:
                    print(e)
        """)
    assert out == [MISFIT] * 24
