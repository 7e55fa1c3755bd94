"""The derivations of the road catalogue (roads.py): each makes a road over a
road (a view over its view, the model derived the numpy way), says whether it
applies to a road and whether the result writes. Parameters (boxes, axes,
types, other frames) are drawn from the rng a test gives."""
import numpy as np

from conversion_model import standard
from proxy import cls, q
from road_model import ConvertedRoad, DerivedRoad, axes_of, box_of, element, vector
from views_util import D, region

F = "ImageViewFactory_"
CHANNEL = q.ImageDimension_CHANNEL
CONVERTIBLE = [q.DataTypeId_UINT8, q.DataTypeId_INT8, q.DataTypeId_UINT16, q.DataTypeId_INT16, q.DataTypeId_INT32,
               q.DataTypeId_UINT32, q.DataTypeId_FLOAT, q.DataTypeId_DOUBLE]


class Derivation:
    """`make(catalogue, road, rng)` gives the derived road; `applies(road)`
    whether it can be made over the road. None applies to a view of no
    dimension (it holds no sample); over a road that does not read, only the
    derivations that pass writes on whole (`over_write_only`). A derivation
    that `forwards` passes every call to its source as it is at the call;
    the others take the source's shape and type when made, and refuse once
    the source has another."""

    def __init__(self, make, applies=lambda road: True, over_write_only=False, forwards=False):
        self.make, self._applies, self.over_write_only, self.forwards = make, applies, over_write_only, forwards

    def applies(self, road):
        return len(road.shape) >= 1 and (road.reads or self.over_write_only) and self._applies(road)


def dims(road):
    return len(road.shape)


def channel_axis(road):
    """The index of the road's CHANNEL dimension, or None."""
    named = axes_of(road.view)
    return named.index(CHANNEL) if named and CHANNEL in named else None


def image_type(dimensions):
    t = cls("ImageType")()
    for d in dimensions:
        q.ImageType_add(t, int(d))
    return t


def filled_box(rng, shape):
    """A random box holding at least one sample."""
    lo = [int(rng.integers(s)) for s in shape]
    return lo, [int(rng.integers(1, s - o + 1)) for s, o in zip(shape, lo)]


def identity(arrays):
    return arrays[0]


def same(name, make, writes=True, reads=True):
    """A derivation that shows its source's samples as they are."""
    return lambda cat, road, rng: DerivedRoad(name, make(road.view), [road], identity, writes, reads)


def extract_region(cat, road, rng):
    lo, ext = filled_box(rng, road.shape)
    box = box_of(lo, ext)
    v = q.ImageViewFactory_extract_region(road.view, region(lo, ext))
    return DerivedRoad("extract_region %s %s" % (lo, ext), v, [road], lambda a: a[0][box], True)


def extract_adjusted_region(cat, road, rng):
    lo, ext = filled_box(rng, road.shape)
    # dimensions of size 1 dropped; all of them: one left
    cut = tuple(o if e == 1 else slice(o, o + e) for o, e in zip(reversed(lo), reversed(ext)))
    kept = any(e != 1 for e in ext)
    v = q.ImageViewFactory_extract_adjusted_region(road.view, region(lo, ext))
    return DerivedRoad("extract_adjusted_region %s %s" % (lo, ext), v, [road],
                       lambda a: a[0][cut] if kept else a[0][cut][None], True)


def flip(cat, road, rng):
    n, d = dims(road), int(rng.integers(dims(road)))
    named = axes_of(road.view)
    if named and rng.integers(2):
        v = q.ImageViewFactory_flip_dimension(road.view, named[d])
    else:
        v = q.ImageViewFactory_flip_dimension_index(road.view, d)
    return DerivedRoad("flip %d" % d, v, [road], lambda a: np.flip(a[0], n - 1 - d), False)


def sub_sample_steps(road):
    c = channel_axis(road)
    return [s for s in (1, 2, 3) if s == 1 or all(s <= e for i, e in enumerate(road.shape) if i != c)]


def sub_sample(cat, road, rng):
    steps = sub_sample_steps(road)
    step, n, c = steps[int(rng.integers(len(steps)))], dims(road), channel_axis(road)
    keep = tuple(slice(None) if n - 1 - i == c else slice(None, None, step) for i in range(n))
    v = q.ImageViewFactory_sub_sample(road.view, step)
    return DerivedRoad("sub_sample %d" % step, v, [road], lambda a: a[0][keep], False)


def reinterpret_axes(cat, road, rng):
    n = dims(road)
    named = [int(d) for d in rng.choice(5, n, replace=False)]  # source dimension i is named named[i]
    source_of = np.argsort(named)  # the view's dimensions are in canonical order
    order = [n - 1 - int(source_of[n - 1 - k]) for k in range(n)]
    v = q.ImageViewFactory_reinterpret_axes(road.view, named)
    return DerivedRoad("reinterpret_axes %s" % named, v, [road],
                       lambda a: a[0].transpose(*order, *range(n, a[0].ndim)), True)


def reinterpret(cat, road, rng):
    n = dims(road)
    named = sorted(int(d) for d in rng.choice(5, n, replace=False)) if n <= 5 and rng.integers(2) else []
    return same("reinterpret %s" % named, lambda v: q.ImageViewFactory_reinterpret(v, image_type(named)))(cat, road,
                                                                                                       rng)


def extract_channel(cat, road, rng):
    k = int(rng.integers(road.components))
    v = q.ImageViewFactory_extract_channel(road.view, k)
    pick = (Ellipsis, k) if road.components > 1 else Ellipsis  # the one channel of a scalar is the sample
    return DerivedRoad("extract_channel %d" % k, v, [road], lambda a: a[0][pick], True)


def other_type(rng, road):
    scalar = q.DataType_get_id(road.data_type) - (road.components - 1) * 256
    choices = [t for t in CONVERTIBLE if t != scalar]
    return vector(int(choices[int(rng.integers(len(choices)))]), road.components)


def adapt_data_type(cat, road, rng):
    to = other_type(rng, road)
    into = tuple(q.ImageView_get_value_range(road.view))
    v = q.ImageViewFactory_adapt_data_type(road.view, to)
    return ConvertedRoad("adapt_data_type %s" % q.DataType_to_string(cls("DataType")(to)), v, road,
                         element(to)[0], into, standard(element(to)[0]))


def adapt_dynamic_range(cat, road, rng):
    to = other_type(rng, road) if rng.integers(3) else q.DataType_get_id(road.data_type)
    into, out = [sorted(rng.normal(0, 10.0 ** rng.integers(0, 5), 2).tolist()) for _ in range(2)]
    v = q.ImageViewFactory_adapt_dynamic_range(road.view, to, into, out)
    return ConvertedRoad("adapt_dynamic_range %s %s %s" % (q.DataType_to_string(cls("DataType")(to)), into, out), v,
                         road, element(to)[0], tuple(into), tuple(out))


def frames_beside(cat, road, rng, most):
    """The road among 1 to `most` frames of its shape, type and axes, the
    others fresh bases of random kinds (now and then the road itself again)."""
    count = int(rng.integers(1, most + 1))
    frames = [road]
    for _ in range(count - 1):
        if rng.integers(6) == 0:
            frames.append(road)
            continue
        frames.append(cat.draw_base(rng, types=[q.DataType_get_id(road.data_type)], shape=road.shape))
        q.ImageView_set_axes_interpretation(frames[-1].view, q.ImageView_get_axes_interpretation(road.view))
    return [frames[i] for i in rng.permutation(count)]


def multi(frames):
    return q.MultiImageViewFactory_create_from_list([f.view for f in frames])


def stack(cat, road, rng):
    frames, n, named = frames_beside(cat, road, rng, 3), dims(road), axes_of(road.view)
    threads = int(rng.integers(3))
    free = [d for d in D.values() if named and d not in named]
    if free and rng.integers(2):
        d = free[int(rng.integers(len(free)))]
        at = n - sorted(named + [d]).index(d)  # the new dimension in its canonical place
        v = q.ImageViewFactory_stack(multi(frames), d, threads)
    else:
        d, at = None, 0  # the new dimension last
        v = q.ImageViewFactory_stack(multi(frames))
    return DerivedRoad("stack of %d along %s" % (len(frames), d), v, frames, lambda a: np.stack(a, axis=at), True)


def stack_of_unstack(cat, road, rng):
    n = dims(road)
    d = [i for i, e in enumerate(road.shape) if e][int(rng.integers(sum(1 for e in road.shape if e)))]
    v = q.ImageViewFactory_stack(q.MultiImageViewFactory_unstack_dimension_index(road.view, d))
    return DerivedRoad("stack of unstack %d" % d, v, [road], lambda a: np.moveaxis(a[0], n - 1 - d, 0), True)


def slice_of_unstack(cat, road, rng):
    n = dims(road)
    d = [i for i, e in enumerate(road.shape) if e][int(rng.integers(sum(1 for e in road.shape if e)))]
    i = int(rng.integers(road.shape[d]))
    v = q.MultiImageView_frame(q.MultiImageViewFactory_unstack_dimension_index(road.view, d), i)
    return DerivedRoad("slice %d of unstack %d" % (i, d), v, [road],
                       lambda a: a[0][(slice(None),) * (n - 1 - d) + (i,)], True)


def interlace(cat, road, rng):
    frames = frames_beside(cat, road, rng, 4)
    v = q.ImageViewFactory_interlace(multi(frames))
    return DerivedRoad("interlace of %d" % len(frames), v, frames,
                       lambda a: np.stack(a, axis=-1) if len(a) > 1 else a[0], True)


def frame_of_deinterlace(cat, road, rng):
    c, n = channel_axis(road), dims(road)
    count = road.components if road.components > 1 else road.shape[c]
    k = int(rng.integers(count))
    pick = (Ellipsis, k) if road.components > 1 else (slice(None),) * (n - 1 - c) + (k,)
    v = q.MultiImageView_frame(q.MultiImageViewFactory_deinterlace(road.view), k)
    return DerivedRoad("frame %d of deinterlace" % k, v, [road], lambda a: a[0][pick], True)


def disassemble_channels(cat, road, rng):
    n, named = dims(road), axes_of(road.view)
    where = sorted(named + [CHANNEL]).index(CHANNEL) if named else n
    v = q.ImageViewFactory_disassemble_channels(road.view)
    if road.components == 1:  # a CHANNEL dimension of one
        return DerivedRoad("disassemble_channels", v, [road], lambda a: np.expand_dims(a[0], n - where), False)
    return DerivedRoad("disassemble_channels", v, [road], lambda a: np.moveaxis(a[0], -1, n - where), False)


def assembled_axis(road):
    c = channel_axis(road)
    return dims(road) - 1 if c is None else c


def assemble_channels(cat, road, rng):
    n, c = dims(road), assembled_axis(road)
    one = road.shape[c] == 1
    v = q.ImageViewFactory_assemble_channels(road.view)
    return DerivedRoad("assemble_channels", v, [road],
                       lambda a: np.moveaxis(a[0], n - 1 - c, -1)[..., 0] if one else np.moveaxis(a[0], n - 1 - c, -1),
                       False)


def vector_without_channel(road):
    return road.components > 1 and channel_axis(road) is None


def without_channel(road):
    return channel_axis(road) is None


def scalar(road):
    return road.components == 1


# name: Derivation
DERIVATIONS = {
    "extract_region": Derivation(extract_region, lambda r: all(r.shape), over_write_only=True),
    "extract_adjusted_region": Derivation(extract_adjusted_region, lambda r: dims(r) >= 1 and all(r.shape),
                                          over_write_only=True),
    "flip": Derivation(flip, lambda r: dims(r) >= 1),
    "sub_sample": Derivation(sub_sample),
    "reinterpret_axes": Derivation(reinterpret_axes, lambda r: dims(r) <= 5, over_write_only=True),
    "reinterpret": Derivation(reinterpret, over_write_only=True, forwards=True),
    "extract_channel": Derivation(extract_channel, over_write_only=True),
    "adapt_data_type": Derivation(adapt_data_type),
    "adapt_dynamic_range": Derivation(adapt_dynamic_range),
    "stack": Derivation(stack, lambda r: dims(r) <= 4),
    "stack of unstack": Derivation(stack_of_unstack, lambda r: dims(r) >= 2 and any(r.shape)),
    "slice of unstack": Derivation(slice_of_unstack, lambda r: dims(r) >= 2 and any(r.shape)),
    "interlace": Derivation(interlace, lambda r: scalar(r) and dims(r) >= 1 and channel_axis(r) is None),
    "frame of deinterlace": Derivation(frame_of_deinterlace, lambda r: r.components > 1 or (
        dims(r) >= 2 and channel_axis(r) is not None and r.shape[channel_axis(r)] > 0)),
    "interlace of deinterlace": Derivation(same("interlace of deinterlace", lambda v: q.ImageViewFactory_interlace(
        q.MultiImageViewFactory_deinterlace(v))), vector_without_channel),
    "make_thread_safe": Derivation(same("make_thread_safe", q.ImageViewFactory_make_thread_safe),
                                   over_write_only=True, forwards=True),
    "read-only": Derivation(same("read-only", q.ImageViewProvider_to_read_only, writes=False), forwards=True),
    "write-only": Derivation(same("write-only", q.ImageViewProvider_to_write_only, reads=False), forwards=True),
    "from_image_view": Derivation(same("from_image_view", lambda v: q.ImageViewFactory_from_image_view(v, None, None)),
                                  over_write_only=True, forwards=True),
    "disassemble_channels": Derivation(disassemble_channels, lambda r: dims(r) <= 4 and without_channel(r)),
    "assemble_channels": Derivation(assemble_channels, lambda r: scalar(r) and dims(r) >= 2 and
                                    1 <= r.shape[assembled_axis(r)] <= 64),
}
