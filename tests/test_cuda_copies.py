"""Driver copies of GPU transfers, counted by the counting driver over the
test driver: what is contiguous or evenly pitched goes in one copy, and a
staged copy holds no more than its stage in host memory."""
import os

import pytest

from cuda_child import lines

MODEL = """
import itertools, random
import numpy as np
import proxy
c = proxy.cuda()
q = proxy.q
R = proxy.cls("RegionXu64")
drv = ctypes.CDLL("libcuda.so.1")
primary_context()
MAX_PITCH = int(os.environ.get("FAKECUDA_MAX_PITCH", 2**31 - 1))
TYPES = [(q.DataTypeId_UINT8, 1), (q.DataTypeId_UINT16, 2), (q.DataTypeId_VEC3_UINT8, 3), (0x0001030c, 5),
         (q.DataTypeId_VEC3_INT16, 6), (q.DataTypeId_DOUBLE, 8), (q.DataTypeId_VEC3_DOUBLE, 24)]  # 5: 3 x 12 bits

def copies_in_order(dev, host, sample, limit):
    # The copies of elements at these byte offsets on the two sides, listed
    # in one order, told from the offsets alone (counted up to limit):
    # contiguous runs, then runs evenly pitched on both sides as rectangles,
    # then rectangles evenly spaced by whole pitches as boxes.
    breaks = np.flatnonzero((np.diff(dev) != sample) | (np.diff(host) != sample)) + 1
    starts = np.concatenate(([0], breaks))
    lengths = np.diff(np.concatenate((starts, [len(dev)]))) * sample
    runs = zip(dev[starts].tolist(), host[starts].tolist(), lengths.tolist())
    def grouped(items, same, fits):
        # consecutive items alike, at one spacing on both sides, join a group
        g = None  # [first, count, spacing, last]
        for it in items:
            if g and same(g[0], it):
                step = (it[0] - g[3][0], it[1] - g[3][1])
                if (g[1] == 1 and fits(step, g[0])) or (g[1] > 1 and step == g[2]):
                    g[1:] = [g[1] + 1, step, it]
                    continue
            if g:
                yield (g[0][0], g[0][1], g[0][2], g[1], g[2])
            g = [it, 1, None, it]
        if g:
            yield (g[0][0], g[0][1], g[0][2], g[1], g[2])
    # runs (offset, caller offset, width) -> rectangles (..., rows, pitches) -> boxes
    rects = grouped(runs, lambda a, b: a[2] == b[2], lambda s, r: all(r[2] <= p <= MAX_PITCH for p in s))
    boxes = grouped(rects, lambda a, b: a[2:] == b[2:],
                    lambda s, r: r[3] > 1 and all(x % p == 0 and x // p >= r[3] for x, p in zip(s, r[4])))
    return sum(1 for _ in itertools.islice(boxes, limit))

def fewest(dev, host, sample):
    # The fewest copies of a box whose elements lie at the offsets of the
    # grids dev and host (one index per axis, the first fastest in a dense
    # buffer), each copy as wide as the longest run both sides hold in a
    # row: the fewest of copies_in_order over every order of the axes past
    # that run, so that any of them may be the rows or the slices of a copy.
    flat = [g.flatten(order="F") for g in (dev, host)]
    breaks = np.flatnonzero((np.diff(flat[0]) != sample) | (np.diff(flat[1]) != sample))
    run = int(breaks[0]) + 1 if len(breaks) else dev.size
    inner = 0
    while inner < dev.ndim and run % int(np.prod(dev.shape[:inner + 1])) == 0:
        inner += 1
    outer = [d for d in range(inner, dev.ndim) if dev.shape[d] > 1]
    best = dev.size
    for order in itertools.permutations(outer):
        axes = list(range(inner)) + list(order) + [d for d in range(inner, dev.ndim) if d not in order]
        best = min(best, copies_in_order(np.transpose(dev, axes).flatten(order="F"),
                                         np.transpose(host, axes).flatten(order="F"), sample, best))
    return best

def offsets(stride, origin, size):
    # the byte offsets of a box's elements, one index per axis
    axes = [(np.arange(o, o + s) * st) for o, s, st in zip(origin, size, stride)]
    return sum(np.meshgrid(*axes, indexing="ij"))

def device_strides(shape, pitch, sample):
    stride = [sample, pitch]
    for d in range(2, len(shape)):
        stride.append(stride[-1] * shape[d - 1])
    return stride[:len(shape)]

bases = {}

def buffer(n, device):
    # a host buffer, or n bytes at an odd offset into device memory
    if not device:
        return bytearray(n)
    p, at = ctypes.c_uint64(), rng.randrange(8)
    assert drv.cuMemAlloc_v2(ctypes.byref(p), ctypes.c_size_t(n + at)) == 0
    bases[p.value + at] = p.value
    return (ctypes.c_char * n).from_address(p.value + at)

def address(b):
    return ctypes.c_uint64(ctypes.addressof(b))

def release(b):
    drv.cuMemFree_v2(ctypes.c_uint64(bases.pop(ctypes.addressof(b))))

def counted(f, *args):
    before = copies()
    f(*args)
    return copies() - before

def failing(f, *args, after):
    # f with the driver's copy number `after` failing: an Error from the
    # driver, after exactly that many copies
    fail_after(after)
    before = copies()
    try:
        f(*args)
        said = "no error"
    except proxy.QuelboError as e:
        said = str(e).split(" failed: ")[-1]
    fail_after(0)
    return said == "CUDA_ERROR_INVALID_VALUE (1)" and copies() - before == after

rng = random.Random(SEED)
failures, cases = [], 0
while cases < 160:
    n = rng.randint(1, 5)
    shape = [rng.choice([1, 1, 2, 3, 5, 8, 13, 40, 100]) for _ in range(n)]
    dt, sample = rng.choice(TYPES)
    if np.prod(shape) * sample > 1 << 17:
        continue
    cases += 1
    coalesced = rng.random() < 0.5
    row = shape[0] * sample
    pitch = -(-row // 512) * 512 if coalesced else row  # the test driver pads rows to 512 bytes
    view = (c.CudaImageFactory_allocate_coalesced if coalesced else c.CudaImageFactory_allocate)(shape, dt)
    model = np.zeros(int(np.prod(shape)) * sample, np.uint8)
    for _ in range(3):
        origin, size = [], []
        for s in shape:
            o = 0 if rng.random() < 0.4 else rng.randrange(s)
            origin.append(o)
            size.append(s - o if rng.random() < 0.5 else rng.randint(1, s - o))
        box = R(origin, size)
        count = int(np.prod(size)) * sample
        caller = offsets(np.cumprod([sample] + size[:-1]), [0] * n, size)
        expected = fewest(offsets(device_strides(shape, pitch, sample), origin, size), caller, sample)
        data = np.frombuffer(rng.randbytes(count), np.uint8)
        device = rng.random() < 0.3
        src = buffer(count, device)
        if device:
            drv.cuMemcpyHtoD_v2(address(src), data.ctypes.data_as(ctypes.c_void_p), ctypes.c_size_t(count))
        else:
            src[:] = data.tobytes()
        # a driver copy failing on the way: the transfer stops there
        stops = rng.random() >= 0.2 or failing(q.ImageView___write_region, view, box, rng.randbytes(count),
                                               after=rng.randint(1, expected))
        written = counted(q.ImageView___write_region, view, box, src)
        dense = offsets(device_strides(shape, row, sample), origin, size).flatten(order="F")
        for k in range(sample):
            model[dense + k] = data[k::sample]
        dst = buffer(count, device)
        stops = stops and (rng.random() >= 0.2 or failing(q.ImageView___read_region, view, box, dst,
                                                          after=rng.randint(1, expected)))
        read = counted(q.ImageView___read_region, view, box, dst)
        got = bytearray(count)
        if device:
            drv.cuMemcpyDtoH_v2((ctypes.c_char * count).from_buffer(got), address(dst), ctypes.c_size_t(count))
            for b in (src, dst):
                release(b)
        else:
            got = dst
        if bytes(got) != data.tobytes() or written != expected or read != expected or not stops:
            failures.append((shape, coalesced, sample, origin, size, device, written, read, expected, stops))
    whole = bytearray(model.size)
    q.ImageView___read_region(view, R([0] * n, shape), whole)
    if bytes(whole) != model.tobytes():
        failures.append(("image", shape, coalesced, sample))
    del view
print(failures[:5])
print("live", live())
"""


@pytest.mark.parametrize("max_pitch", [None, 512, 600])
def test_transfers_take_the_fewest_driver_copies_and_land_where_they_belong(max_pitch):
    """Random boxes of random images, plain and coalesced, written and read
    through host buffers and device buffers at odd addresses: the samples
    land where a dense model puts them, and each transfer takes as many
    driver copies as the fewest that the offsets of its samples allow in any
    order of the box's axes (with the devices' largest pitch, with one equal
    to the test driver's padded rows, and with a small one that splits
    rectangles into rows). A driver copy that fails stops the transfer with
    the driver's error."""
    seed = {None: "11", 512: "13", 600: "12"}[max_pitch]
    out = lines(MODEL.replace("SEED", seed), driver="counted", max_pitch=max_pitch)
    assert out == ["[]", "live 0"]


STAGED = """
import resource
import proxy, _quelbo_twin as t
c = proxy.cuda()
q = proxy.q
R = proxy.cls("RegionXu64")
STAGE = 8 << 20
shape = %r
fake = ctypes.CDLL(%r)
fake.fakecuda_live_bytes.restype = ctypes.c_long
n = 1
for s in shape:
    n *= s

def pattern(start, count):
    return (bytes(range(251)) * (count // 251 + 2))[start %% 251:start %% 251 + count]

def slabs(f):
    # f(region, offset, bytes) for slabs of about 8 MiB along the last axis longer than 1
    axis = max(d for d in range(len(shape)) if shape[d] > 1)
    inner = n // shape[axis]
    k = max(1, (8 << 20) // inner)
    for at in range(0, shape[axis], k):
        origin, size = [0] * len(shape), list(shape)
        origin[axis], size[axis] = at, min(k, shape[axis] - at)
        f(R(origin, size), at * inner, inner * size[axis])

host = t.cuda_host_view(shape, q.DataTypeId_UINT8, False)
slabs(lambda r, at, k: q.ImageView___write_region(host, r, pattern(at, k)))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
before = copies()
gpu = c.CudaImageFactory_copy_in_cuda_memory(host)
made = copies() - before
# the copy's device memory is host memory of the test driver, resident once written
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak) * 1024 - fake.fakecuda_live_bytes()
wrong = []
def check(r, at, k):
    out = bytearray(k)
    q.ImageView___read_region(gpu, r, out)
    if out != pattern(at, k):
        wrong.append(at)
slabs(check)
print(wrong, made, "ASAN_OPTIONS" in os.environ or grown < STAGE + STAGE // 2, grown >> 20)
"""


@pytest.mark.parametrize("shape", [[2048, 8192, 1], [1 << 24, 1]])
def test_a_staged_copy_of_a_shape_with_a_small_last_axis_holds_one_stage(shape):
    """16 MiB without memory access, the last axis of size 1: copied into GPU
    memory through one 8 MiB stage in two driver copies, not a stage as
    large as the image."""
    from cuda_child import FAKE

    out = lines(STAGED % (shape, FAKE), driver="counted")
    assert out[0].startswith("[] 2 True"), out
