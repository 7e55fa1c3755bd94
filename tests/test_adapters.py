"""Type and range adaptation against numpy's conversion with the library's
rules: values mapped linearly in double, integer stores rounded half to even
and saturated (NaN giving 0), floating-point stores rounded to nearest; for
every pair of element types, both ways."""
import numpy as np
import pytest

from conversion_model import expected, standard
from derived_util import read, region, shape, view, write
from helpers import run_child, under_sanitizer
from proxy import q
from views_util import TYPES


def values(dtype):
    """Each type's ends, zero, ties and some random values."""
    if np.issubdtype(dtype, np.floating):
        top = float(np.finfo(dtype).max)
        special = [np.nan, np.inf, -np.inf, top, -top, 0.0, 0.5, 1.5, -2.5, 1e-30]
        rest = np.random.default_rng(0).normal(0, 1e3, 54)
    else:
        info = np.iinfo(dtype)
        special = [info.min, info.max, 0, 1, 2, 3, info.max - 1, info.min + 1]
        rest = np.random.default_rng(0).integers(info.min, info.max, 56, dtype=dtype, endpoint=True)
    return np.concatenate([np.array(special, dtype), rest.astype(dtype)]).reshape(8, 8)


MAPS = [None, ((-3.0, 5.0), (-1.5, 2.5)), ((0.0, 1.0), (-1e5, 4e5))]


@pytest.mark.parametrize("source", TYPES, ids=[np.dtype(t).name for t, _ in TYPES])
def test_every_pair_reads_and_writes_as_numpy_converts(source):
    src_dtype, src_id = source
    for dtype, type_id in TYPES:
        for ranges in MAPS:
            a = values(src_dtype)
            v = view(a, "ROW", "COLUMN")
            if ranges is None:
                adapted = q.ImageViewFactory_adapt_data_type(v, type_id)
                in_range, out_range = standard(src_dtype), standard(dtype)
            else:
                in_range, out_range = ranges
                adapted = q.ImageViewFactory_adapt_dynamic_range(v, type_id, list(in_range), list(out_range))
            got = read(adapted, dtype)
            want = expected(a, dtype, in_range, out_range)
            assert np.array_equal(got, want, equal_nan=True), (np.dtype(dtype).name, ranges)
            stored = values(dtype)
            write(adapted, stored)
            assert np.array_equal(a, expected(stored, src_dtype, out_range, in_range), equal_nan=True), (
                np.dtype(dtype).name, ranges)


def doubles(rng):
    """Finite doubles of every exponent alike, those about the largest float
    and the half step above it, subnormals of both types, zeros of both signs
    and NaNs with payloads."""
    top, half = float(np.finfo(np.float32).max), 2.0 ** 103
    edges = [top, top * (1 + 1e-10), top + half, np.nextafter(top + half, 0), np.nextafter(top + half, np.inf),
             2.0 ** 128, 1e300, 0.0, 5e-324, 2.0 ** -149, 2.0 ** -150, 3 * 2.0 ** -151, np.nextafter(2.0 ** -126, 0)]
    bits = rng.integers(0, 2 ** 64, 3000, dtype=np.uint64, endpoint=False).view(np.float64)
    near = top * (1 + rng.uniform(-3e-8, 3e-8, 300))
    nans = np.array([0x7FF8000000000001, 0xFFF4000000000123, 0x7FF00000DEADBEEF], np.uint64).view(np.float64)
    out = np.concatenate([edges, near, bits[np.isfinite(bits)][:2000], nans])
    out = np.concatenate([out, -out])
    return out[rng.permutation(len(out))][:4096].reshape(64, 64)


def same_bits(got, want):
    return got.dtype == want.dtype and np.array_equal(got.view(np.uint8), want.view(np.uint8))


@pytest.mark.parametrize("seed", range(3))
def test_values_kept_by_the_map_convert_as_numpy_astype(seed):
    """An adaptation that maps a range onto itself gives numpy's astype bit
    for bit, both ways, over memory and through a view without it: the
    nearest float (the largest one, not an infinity, up to the half step
    above it), subnormals, -0.0 and NaNs as numpy converts them, 64-bit
    integers rounded once."""
    rng = np.random.default_rng(seed)
    d = doubles(rng)
    ints = [rng.integers(-2 ** 63, 2 ** 63, (64, 64), dtype=np.int64) >> rng.integers(0, 63, (64, 64)),
            rng.integers(0, 2 ** 64, (64, 64), dtype=np.uint64, endpoint=False) >> rng.integers(0, 63, (64, 64)).astype(
                np.uint64)]
    ids = {np.float32: q.DataTypeId_FLOAT, np.float64: q.DataTypeId_DOUBLE}
    with np.errstate(invalid="ignore", over="ignore"):
        for source in [d, d.astype(np.float32)] + ints:
            for dtype in (np.float32, np.float64):
                a = source.copy()
                memory = view(a, "ROW", "COLUMN")
                tiles = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list([memory]))  # no memory
                for over in (memory, tiles):
                    adapted = q.ImageViewFactory_adapt_dynamic_range(over, ids[dtype], [-2.0, 3.0], [-2.0, 3.0])
                    assert same_bits(read(adapted, dtype).reshape(a.shape), a.astype(dtype))
                    if np.issubdtype(a.dtype, np.floating):  # and back
                        back = d.astype(dtype)
                        write(adapted, back)
                        assert same_bits(a, back.astype(a.dtype))
                        a[...] = source
        # through adapt_data_type (floats keep their standard range), and a
        # map that scales: the value computed in double, then rounded
        top = float(np.finfo(np.float32).max)
        a = d.copy()
        assert same_bits(read(q.ImageViewFactory_adapt_data_type(view(a, "ROW", "COLUMN"), q.DataTypeId_FLOAT),
                              np.float32), a.astype(np.float32))
        halved = q.ImageViewFactory_adapt_dynamic_range(view(a, "ROW", "COLUMN"), q.DataTypeId_FLOAT, [0, 2], [0, 1])
        got, finite = read(halved, np.float32), np.isfinite(a)
        assert same_bits(got[finite], expected(a, np.float32, (0.0, 2.0), (0.0, 1.0))[finite])
        assert np.isnan(got[~finite]).all()
        assert (np.abs(got[np.abs(a / 2) <= top]) <= top).all()


def test_regions_across_tiles_map_every_sample_once():
    # 3 x 200 x 700 of int32 is 1.6 MiB: several tiles, cut inside a plane.
    a = np.random.default_rng(3).integers(-50000, 50000, (3, 200, 700), dtype=np.int32)
    v = view(a, "SLICE", "ROW", "COLUMN")
    adapted = q.ImageViewFactory_adapt_dynamic_range(v, q.DataTypeId_INT16, [-50000, 50000], [-40000, 40000])
    want = expected(a, np.int16, (-50000, 50000), (-40000, 40000))
    assert np.array_equal(read(adapted, np.int16), want)
    origin, size = [13, 7, 1], [650, 190, 2]
    out = bytearray(650 * 190 * 2 * 2)
    q.ImageView___read_region(adapted, region(origin, size), out)
    part = np.frombuffer(out, np.int16).reshape(2, 190, 650)
    assert np.array_equal(part, want[1:3, 7:197, 13:663])

    replacement = np.random.default_rng(4).integers(-30000, 30000, (2, 190, 650), dtype=np.int16)
    before = a.copy()
    q.ImageView___write_region(adapted, region(origin, size), replacement.tobytes())
    before[1:3, 7:197, 13:663] = expected(replacement, np.int32, (-40000, 40000), (-50000, 50000))
    assert np.array_equal(a, before)
    assert shape(adapted) == [700, 200, 3]


@pytest.mark.skipif(under_sanitizer(), reason="the sanitizer's allocator keeps its own reserves")
def test_adapting_a_large_region_keeps_a_tile_beyond_the_output():
    # the peak resident size, reset once the source and the output are in
    # memory, stays within a few tiles (a copy of the source would add 32 MiB)
    child = run_child("""
        import numpy as np
        from proxy import q
        from views_util import from_numpy, region
        a = np.ones((4096, 4096), np.uint16)
        out = np.ones((4096, 4096), np.float32)
        v = q.ImageViewFactory_adapt_data_type(from_numpy(a, "ROW", "COLUMN"), q.DataTypeId_FLOAT)
        box = region([0, 0], [4096, 4096])
        q.ImageView___read_region(v, region([0, 0], [4, 4]), out)

        def kib(field):
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith(field))

        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = kib("VmHWM:")
        q.ImageView___read_region(v, box, out)
        q.ImageView___write_region(v, box, out)
        print(kib("VmHWM:") - before)
        assert (out == np.float32(1 / 65535)).all()
    """)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) < 4096
