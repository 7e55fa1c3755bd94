"""Properties through every road of the catalogue and every reshape, against
a model of the one rule that fits them (see the README); channels of a view
reached along many paths made once per view; a channel's refusals whole."""
import numpy as np
import pytest

from derived_util import Error, exact, from_numpy
from helpers import rss
from proxy import cls, q
from roads import DERIVATIONS, DerivedRoad, axes_of, element, shape_of
from views_util import region

CHANNEL, UNKNOWN = q.ImageDimension_CHANNEL, q.ImageInterpretation_UNKNOWN
MEANINGS = [UNKNOWN, q.ImageInterpretation_GRAYSCALE, q.ImageInterpretation_RGB, q.ImageInterpretation_CMYK]
RESHAPED = ["allocated", "temporary file", "copy on disk"]
SAME = ("make_thread_safe", "read-only", "write-only")  # the source's own properties


class Said:
    """What a view says of itself."""

    def __init__(self, v):
        p, t = q.ImageView___get_properties(v), q.ImageView_get_data_type(v)
        info = q.ImageProperties_get_image_info(p)
        self.calibration = q.SpatialCalibrationProperty_to_string(q.ImageProperties_get_calibration(p))
        self.named = q.ImageType_dimension_count(q.ImageInfoProperty_get_axes_interpretation(info))
        self.axes, self.shape, (dtype, self.components) = axes_of(v), shape_of(v), element(t)
        self.meaning = q.ImageInfoProperty__get_interpretation(info), q.ImageInfoProperty_get_alpha(info)
        self.depth, self.range = q.ImageInfoProperty_get_bit_depth(info), tuple(q.ImageInfoProperty_get_value_range(info))
        self.bits, self.fits = q.DataType_get_bit_depth(t), q.ImageProperties_is_compatible_with(p, self.shape, t)
        self.limits = None if dtype.kind == "f" else tuple(q.DataType_standard_range(q.DataType_extract_scalar_type(t)))

    def planes(self, axes):  # along CHANNEL
        return self.shape[axes.index(CHANNEL)] if axes and CHANNEL in axes else None

    def channels(self, axes):
        planes = self.planes(axes)
        return self.components * (1 if planes is None else planes)

    def holds(self, meaning, axes):
        wanted = q.ImageInfoProperty_channel_count(meaning[0])
        return not wanted or wanted + meaning[1] in (self.components, self.planes(axes))


def fitted(was, now, axes):
    """(interpretation and alpha, bit depth, range) of what `was` said, fitted to `now` named by `axes`."""
    r, within = was.range, lambda r, lim: lim is None or all(lim[0] <= v <= lim[1] for v in r)
    if within(r, was.limits) and not within(r, now.limits):
        c = tuple(min(max(v, now.limits[0]), now.limits[1]) for v in r)
        r = now.limits if c[0] == c[1] and r[0] != r[1] else c
    named = q.ImageInfoProperty_channel_count(was.meaning[0])
    kept = was.holds(was.meaning, was.axes) and now.holds(was.meaning, axes) and (
        now.channels(axes) in (was.channels(was.axes), named + was.meaning[1] if named else None))
    return was.meaning if kept else (UNKNOWN, False), min(was.depth, now.bits), r


def check(road, was):
    now, name = Said(road.view), road.name
    expected = fitted(was, now, now.axes)
    if name in SAME:
        expected = was.meaning, was.depth, was.range
    elif name.startswith("interlace"):  # no interpretation given
        expected = ((UNKNOWN, False),) + expected[1:]
    elif name.startswith("adapt_"):  # the type's depth, the range mapped onto
        expected = expected[0], now.bits, tuple(map(float, road.out))
    assert now.fits and now.calibration == was.calibration, road
    assert (now.meaning, now.depth, now.range) == expected, road


def describe(rng, road):
    """Random properties the road holds: axes, an interpretation, a bit depth
    up to its type's, a range within its type's or beyond, a calibration."""
    said, n = Said(road.view), len(road.shape)
    named = sorted(int(d) for d in rng.choice(5, n, replace=False)) if n <= 5 and rng.integers(4) else []
    held = [(m, a) for m in MEANINGS for a in (False, True) if said.holds((m, a), named)]
    axes, (meaning, alpha) = cls("ImageType")(), held[int(rng.integers(len(held)))]
    for d in named:
        q.ImageType_add(axes, d)
    values = rng.uniform(*said.limits, 2) if said.limits and rng.integers(2) else rng.normal(0, 10.0 ** rng.integers(6), 2)
    info = cls("ImageInfoProperty")(axes, meaning, alpha, int(rng.integers(1, said.bits + 1)),
                                    sorted(values.round().tolist()))
    calibration = cls("SpatialCalibrationProperty")(rng.normal(0, 9, 3).tolist(), rng.uniform(0.1, 4, 3).tolist())
    q.ImageView_set_properties(road.view, cls("ImageProperties")(calibration, info))


@pytest.mark.parametrize("seed", range(12))
def test_properties_follow_one_rule_through_every_derivation_and_reshape(catalogue, seed):
    rng = np.random.default_rng([79, seed])
    for _ in range(16):
        road = catalogue.draw(rng, kinds=RESHAPED if rng.integers(3) == 0 else None, depth=0)
        if q.ImageView_support(road.view, q.ImageCapability_WRITE):
            describe(rng, road)
        link = road
        for _ in range(int(rng.integers(1, 5))):
            names = [n for n in DERIVATIONS if DERIVATIONS[n].applies(link)]
            if not names:
                break
            below = Said(link.view)
            link = catalogue.derive(link, names[int(rng.integers(len(names)))], rng)
            check(link, Said(link.sources[0].view) if isinstance(link, DerivedRoad) else below)  # frames: the first
        if road.name not in RESHAPED:
            continue
        # reshaped to its shape and type, another type or another shape: its
        # own properties and those of views forwarding to it fitted, axes of
        # another count the defaults there, UNKNOWN here
        over = [road.view, q.ImageViewFactory_from_image_view(road.view, None, None),
                q.ImageViewFactory_reinterpret(road.view, q.ImageView_get_axes_interpretation(road.view))]
        before = [Said(v) for v in over]
        choice = int(rng.integers(3)) if road.shape else 2
        shape = road.shape if choice < 2 else [int(s) for s in rng.integers(1, 5, int(rng.integers(1, 4)))]
        q.ImageView_reshape(road.view, shape, q.DataType_get_id(road.data_type) if choice == 0 else int(rng.choice(
            [q.DataTypeId_UINT8, q.DataTypeId_INT8, q.DataTypeId_UINT16, q.DataTypeId_DOUBLE, q.DataTypeId_VEC3_UINT8])))
        for v, was, defaults in zip(over, before, [{2: [0, 1], 3: [0, 1, 2]}, {}, {}]):
            now = Said(v)
            axes = was.axes if was.named in (0, len(shape)) else defaults.get(len(shape))
            assert now.axes == axes and now.fits and now.calibration == was.calibration, road
            assert (now.meaning, now.depth, now.range) == fitted(was, now, axes), road


def test_channels_of_one_view_stacked_with_itself_are_made_once_per_view():
    # 20 deep: a channel made per path takes 2^20 views (gigabytes); each
    # channel reads and writes that component of the source alone
    a = np.arange(24, dtype=np.uint8).reshape(2, 4, 3)
    nested = q.ImageViewFactory___from_buffer([4, 2], q.DataTypeId_VEC3_UINT8, a, None, None)
    for _ in range(20):
        nested = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list([nested, nested]))
    before = rss()
    frames = q.MultiImageViewFactory_deinterlace(nested)
    channels = [q.ImageViewFactory_extract_channel(nested, k) for k in range(3)]
    assert rss() - before < 16 << 20
    for k, channel in enumerate(channels + [q.MultiImageView_frame(frames, k) for k in range(3)]):
        out, was = bytearray(8), a.copy()
        q.ImageView___read_region(channel, region([0] * 22, [4, 2] + [1] * 20), out)
        assert bytes(out) == a[..., k % 3].tobytes()
        q.ImageView___write(channel, [1, 1] + [1] * 20, bytes([200 + k]))
        was[1, 1, k % 3] = 200 + k
        assert np.array_equal(a, was)


def test_refusals_of_a_channel_name_what_was_asked_for():
    a = np.zeros((3, 4, 3), np.uint8)
    rgb = from_numpy(a, "ROW", "COLUMN", "CHANNEL", interpretation=q.ImageInterpretation_RGB)
    with pytest.raises(Error, match=exact(
            "ImageViewFactory: extractChannel: channel 1 of a type of 1 components: the channels it takes are the "
            "components of a sample; this view's 3 are along its CHANNEL dimension, and "
            "MultiImageViewFactory::deinterlace gives each as a frame")):
        q.ImageViewFactory_extract_channel(rgb, 1)
    with pytest.raises(Error, match=exact("ImageViewFactory: extractChannel: channel 1 of a type of 1 components")):
        q.ImageViewFactory_extract_channel(from_numpy(a[..., 0], "ROW", "COLUMN"), 1)
    # too deep: the channel is refused, not the conversion whose part it would read
    v = q.ImageViewFactory_allocate([2, 2], q.DataTypeId_VEC2_UINT8)
    with pytest.raises(Error, match=exact("ImageView: the ExtractChannel view would pass its transfers through "
                                          "more than 256 views in turn")):
        while True:
            v = q.ImageViewFactory_adapt_dynamic_range(v, q.DataTypeId_VEC2_UINT8, [0, 255], [0, 255])
            q.ImageViewFactory_extract_channel(v, 1)
