"""Stacks of many frames against numpy: regions, traces and samples read and
written anywhere through frames of every origin (allocated, behind a lock,
channels of one view, lent by numpy, slices of one view (restacked up to 9
times first), crops that overlap, one view twice), restacks of
random depth over every road, frames reshaped under a stack or their arrays
shrunk, and the kept threads that move large transfers: callers at once,
stacks of stacks, a failing frame, reads while other views are reshaped,
forks while they run, and exit."""
import itertools
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

from derived_util import D, Error, read, region, shape, view, write
from proxy import q
from roads import DERIVATIONS, box_of
from roads import read as read_road
from roads import write as write_road
from test_numpy_bridge import resize_in_place
from test_roads import check_road
import _quelbo_twin as twin  # noqa: E402 (found through proxy's path)

TYPES = [(np.uint8, q.DataTypeId_UINT8), (np.int16, q.DataTypeId_INT16), (np.float64, q.DataTypeId_DOUBLE)]
VECTORS = {q.DataTypeId_UINT8: q.DataTypeId_VEC3_UINT8, q.DataTypeId_INT16: q.DataTypeId_VEC3_INT16,
           q.DataTypeId_DOUBLE: q.DataTypeId_VEC3_DOUBLE}
NAMES = ["CHANNEL", "SLICE", "ROW", "COLUMN"]  # numpy order: the view's dimensions last to first


def random_values(rng, dtype, np_shape):
    return np.asarray(rng.random(np_shape) * 100).astype(dtype)


class Model:
    """A stack and numpy arrays holding what the memories under it hold: each
    frame's model is a numpy view of its memory's model, so that frames
    sharing bytes share them here too, and writes done frame by frame in
    order (the last frame wins) give what the stack gives."""

    def __init__(self, rng, count, size, dtype, type_id):
        self.rng, self.dtype, self.type_id, self.size = rng, dtype, type_id, list(size)
        d = len(size)
        np_shape = tuple(reversed(size))
        picked = set(rng.choice(NAMES, d, replace=False)) if d else set()
        names = [n for n in NAMES if n in picked]
        self.frames, self.models, self.memories, self.allocated, self.lent = [], [], [], [], []
        axes = []  # the dimensions of each frame, if it names them
        kinds = ["allocated", "twice", "thread-safe", "channels"] + (["lent", "slices"] if d else []) + \
            (["crops"] if d and 0 not in size else [])
        allocated_axes = {2: [0, 1], 3: [0, 1, 2]}.get(d)
        while len(self.frames) < count:
            kind = kinds[int(rng.integers(len(kinds)))]
            if kind in ("allocated", "thread-safe"):  # the latter behind a lock of its own
                v = q.ImageViewFactory_allocate(list(size), type_id)
                m = random_values(rng, dtype, np_shape)
                write(v, m)
                self.memories.append((v, m))
                if kind == "allocated":
                    self.allocated.append((v, m))
                self.add(v if kind == "allocated" else q.ImageViewFactory_make_thread_safe(v), m, allocated_axes, axes)
            elif kind == "channels":  # components of one vector view, in any order
                v = q.ImageViewFactory_allocate(list(size), VECTORS[type_id])
                m = random_values(rng, dtype, np_shape + (3,))
                write(v, m)
                self.memories.append((v, m))
                for c in rng.permutation(3)[:count - len(self.frames)]:
                    self.add(q.ImageViewFactory_extract_channel(v, int(c)), m[..., c], allocated_axes, axes)
            elif kind == "twice" and self.frames:
                j = int(rng.integers(len(self.frames)))
                self.add(self.frames[j], self.models[j], axes[j], axes)
            elif kind == "lent":
                a = random_values(rng, dtype, np_shape)
                self.memories.append((a, a.copy()))
                self.lent.append((a, len(self.frames)))
                self.add(view(a, *names), self.memories[-1][1], sorted(D[n] for n in names), axes)
            elif kind == "slices":  # frames of one volume, lent or allocated, its axes moved j times first
                j = 0 if 0 in size else int(rng.integers(10))
                t = list(size) + [int(rng.integers(1, 5))]  # the volume's shape once moved
                cut = len(t) - j % len(t)
                volume = random_values(rng, dtype, tuple(reversed(t[cut:] + t[:cut])))
                whole = view(volume, "SEQUENCE", *names)
                if rng.random() < 0.5:
                    whole = q.ImageViewFactory_copy_in_memory(whole)
                    self.memories.append((whole, volume))
                else:
                    self.memories.append((volume, volume.copy()))
                    self.lent.append((volume, len(self.frames)))
                moved = self.memories[-1][1]
                for _ in range(j):
                    whole = q.ImageViewFactory_stack(q.MultiImageViewFactory_unstack_dimension_index(whole, 0))
                    moved = np.moveaxis(moved, -1, 0)
                multi = q.MultiImageViewFactory_unstack_dimension_index(whole, d)
                order = rng.permutation(t[-1]) if rng.random() < 0.5 else range(t[-1])  # in order: one strided view
                for k in list(order)[:count - len(self.frames)]:
                    self.add(q.MultiImageView_frame(multi, int(k)), moved[k],
                             None if j else sorted(D[n] for n in names), axes)
            elif kind == "crops":  # boxes of one array, overlapping as they fall
                big = random_values(rng, dtype, tuple(s + int(rng.integers(0, 3)) for s in np_shape))
                self.memories.append((big, big.copy()))
                whole = view(big, *names)
                for _ in range(min(int(rng.integers(1, 4)), count - len(self.frames))):
                    at = [int(rng.integers(0, b - s + 1)) for b, s in zip(big.shape, np_shape)]
                    frame = q.ImageViewFactory_extract_region(whole, region(list(reversed(at)), size))
                    box = tuple(slice(o, o + s) for o, s in zip(at, np_shape))
                    self.add(frame, self.memories[-1][1][box], sorted(D[n] for n in names), axes)
        # the new dimension: last, or one the first frame lacks, between its own
        multi = q.MultiImageViewFactory_create_from_list(self.frames)
        first = axes[0]
        missing = [dim for dim in range(5) if first is not None and dim not in first]
        if missing and rng.random() < 0.7:
            dim = int(rng.choice(missing))
            self.stack = q.ImageViewFactory_stack(multi, dim, int(rng.choice([0, 1, 2, 5])))
            self.axis = sum(a < dim for a in first)
        else:
            self.stack = q.ImageViewFactory_stack(multi)
            self.axis = d
        self.np_axis = d - self.axis

    def add(self, frame, model, frame_axes, axes):
        self.frames.append(frame)
        self.models.append(model)
        axes.append(frame_axes)

    def expected(self):
        return np.stack(self.models, axis=self.np_axis)

    def box(self):
        """A random region of the stack (sizes of 0 now and then; often a
        sample's trace through the frames, or a strip along one axis of
        them) and its numpy slices."""
        origin = [int(self.rng.integers(0, s)) if s else 0 for s in shape(self.stack)]
        extent = [int(self.rng.integers(0 if self.rng.random() < 0.05 or s == o else 1, s - o + 1))
                  for s, o in zip(shape(self.stack), origin)]
        if self.rng.random() < 0.4:
            along = int(self.rng.integers(-1, len(extent)))
            extent = [e if i in (self.axis, along) else min(e, 1) for i, e in enumerate(extent)]
        return origin, extent, tuple(slice(o, o + e) for o, e in zip(reversed(origin), reversed(extent)))

    def write_model(self, origin, extent, values):
        frame_box = tuple(slice(o, o + e) for i, (o, e) in reversed(list(enumerate(zip(origin, extent))))
                          if i != self.axis)
        for k in range(extent[self.axis]):
            self.models[origin[self.axis] + k][frame_box] = np.take(values, k, axis=self.np_axis)

    def check_memories(self):
        for memory, model in self.memories:
            if not isinstance(memory, np.ndarray):
                memory = read(memory, self.dtype, q.DataType_get_element_count(q.ImageView_get_data_type(memory)))
            assert np.array_equal(memory, model)


def cases():
    """(seed, frame count, frame size, types): small frames up to 2000 of
    them, axes of size 0 among them, and a few stacks large enough to move
    on several threads. (Frames of shape [] hold no sample: no stack is made
    of them.)"""
    rng = np.random.default_rng(2024)
    for seed in range(36):
        d = int(rng.integers(1, 4))
        yield seed, int(rng.choice([1, 2, 3, 9, 40, 300, 2000])), [int(rng.integers(0, 5)) for _ in range(d)], \
            TYPES[seed % 3]
    for seed in range(36, 42):  # frames of 1 MiB
        yield seed, int(rng.integers(2, 12)), [512, 256] if seed % 2 else [128, 128, 8], TYPES[2]


def test_random_stacks_move_as_numpy_stacks():
    for seed, count, size, (dtype, type_id) in cases():
        rng = np.random.default_rng(seed)
        m = Model(rng, count, size, dtype, type_id)
        item = np.dtype(dtype).itemsize
        where = "seed %d, %d frames of %s" % (seed, count, size)
        assert np.array_equal(read(m.stack, dtype), m.expected()), where
        for _ in range(8):
            origin, extent, box = m.box()
            op = rng.random()
            need = int(np.prod(extent)) * item
            lent = [(a, model) for a, model in m.memories if isinstance(a, np.ndarray) and a.nbytes >= need]
            if op < 0.3 and lent:  # into or from memory under the stack itself, as if copied first
                a, model = lent[-1 if rng.random() < 0.5 else int(rng.integers(len(lent)))]
                buffer = a.reshape(-1).view(np.uint8)[:need]
                if rng.random() < 0.5:
                    expected = m.expected()[box].tobytes()
                    q.ImageView___read_region(m.stack, region(origin, extent), buffer)
                    model.reshape(-1).view(np.uint8)[:need] = np.frombuffer(expected, np.uint8)
                else:
                    values = np.frombuffer(bytes(buffer), dtype).reshape(tuple(reversed(extent)))
                    q.ImageView___write_region(m.stack, region(origin, extent), buffer)
                    m.write_model(origin, extent, values)
            elif op < 0.6:
                out = bytearray(need)
                q.ImageView___read_region(m.stack, region(origin, extent), out)
                got = np.frombuffer(out, dtype).reshape(tuple(reversed(extent)))
                assert np.array_equal(got, m.expected()[box]), where
            else:
                values = random_values(rng, dtype, tuple(reversed(extent)))
                q.ImageView___write_region(m.stack, region(origin, extent), values.tobytes())
                m.write_model(origin, extent, values)
        assert np.array_equal(read(m.stack, dtype), m.expected()), where
        m.check_memories()
        # a frame reshaped: no transfer until it has its old shape and type
        # again, in new memory, which the stack then reads and writes
        if m.allocated:
            v, model = m.allocated[int(rng.integers(len(m.allocated)))]
            q.ImageView_reshape(v, m.size + [2], type_id)
            if 0 not in shape(m.stack):  # whichever frame a transfer moves
                with pytest.raises(Error, match="which is now of shape"):
                    q.ImageView___read(m.stack, [0] * (len(size) + 1), bytearray(item))
            q.ImageView_reshape(v, m.size, type_id)
            write(v, model)
            values = random_values(rng, dtype, m.expected().shape)
            write(m.stack, values)
            m.write_model([0] * len(shape(m.stack)), shape(m.stack), values)
            assert np.array_equal(read(m.stack, dtype), m.expected()), where
            m.check_memories()
        # an array under a frame shrunk in place: transfers through that
        # frame raise, and write nothing
        if m.lent and 0 not in m.size:
            a, k = m.lent[int(rng.integers(len(m.lent)))]
            stacked = shape(m.stack)
            trace = [s if i == m.axis else 1 for i, s in enumerate(stacked)]
            at = [k if i == m.axis else 0 for i in range(len(stacked))]
            was = a.shape
            resize_in_place(a, (a.shape[0] // 2,) + a.shape[1:])
            try:
                with pytest.raises(Error, match="other memory"):
                    q.ImageView___read_region(m.stack, region([0] * len(trace), trace), bytearray(len(m.frames) * item))
                with pytest.raises(Error, match="other memory"):
                    q.ImageView___write_region(m.stack, region(at, [1] * len(at)), bytes(item))
            finally:
                resize_in_place(a, was)
            m.check_memories()
            assert np.array_equal(read(m.stack, dtype), m.expected()), where


# restacks, and the derivations met between them
AROUND = ("stack of unstack",) * 6 + ("slice of unstack", "extract_region", "flip", "sub_sample", "extract_channel",
                                      "reinterpret_axes", "stack")


@pytest.mark.parametrize("seed", range(8))
def test_restacks_of_random_depth_over_every_road_move_as_numpy(catalogue, seed):
    # a road restacked up to 9 times among other derivations, read and
    # written in random boxes; an allocated view under it reshaped refuses
    # every transfer until it has its shape again, in new memory, which the
    # road then reads and writes
    rng = np.random.default_rng([78, seed])
    for _ in range(12):
        road = catalogue.draw(rng, kinds=["allocated"] if rng.integers(3) == 0 else None, depth=int(rng.integers(2)),
                              shape=catalogue.draw_shape(rng, int(rng.integers(2, 4))))
        for _ in range(int(rng.integers(1, 10))):
            names = [n for n in AROUND if DERIVATIONS[n].applies(road)]
            if not names:
                break
            road = catalogue.derive(road, names[int(rng.integers(len(names)))], rng)
        check_road(rng, road)
        if not road.reads or not all(road.shape):
            continue
        allocated = [b for b in road.bases_of(box_of([0] * len(road.shape), road.shape)) if b.name == "allocated"]
        if not allocated:
            continue
        base = allocated[int(rng.integers(len(allocated)))]
        size, t = base.shape, q.ImageView_get_data_type(base.view)
        q.ImageView_reshape(base.view, size + [2], t)
        with pytest.raises(Error, match="which is now of shape"):
            read_road(road)
        q.ImageView_reshape(base.view, size, t)
        write_road(base, [0] * len(size), size, base.truth)
        check_road(rng, road)


# ------------------------------------------------------------ kept threads

def big_stack(count=16, side=512, dtype=np.uint8, seed=0):
    arrays = [random_values(np.random.default_rng(seed + k), dtype, (side, side)) for k in range(count)]
    frames = [view(a, "ROW", "COLUMN") for a in arrays]
    return q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list(frames), D["SLICE"], 0), arrays


def test_callers_at_once_stacks_of_stacks_and_forks_on_the_kept_threads():
    flat, arrays = big_stack()
    inner = [big_stack(8, 256, np.float64, seed=100 * k) for k in range(4)]
    outer = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list([s for s, _ in inner]),
                                     D["CHANNEL"], 3)
    # a volume restacked 4 times, first read by the callers at once: the
    # stacks below found by one while the others read through the frames
    volume = random_values(np.random.default_rng(8), np.uint16, (96, 80, 64))
    restacked, moved = view(volume, "SLICE", "ROW", "COLUMN"), volume
    for _ in range(4):
        restacked = q.ImageViewFactory_stack(q.MultiImageViewFactory_unstack_dimension_index(restacked, 0))
        moved = np.moveaxis(moved, -1, 0)
    for v, expected, forks in ((flat, np.stack(arrays), 6), (outer, np.stack([np.stack(a) for _, a in inner]), 0),
                               (restacked, moved, 2)):
        size = shape(v)
        first, wrong, failed = twin.read_while_forking(v, [0] * len(size), size, 4, 20, forks)
        assert (wrong, failed) == (0, 0)
        assert np.array_equal(np.frombuffer(first, expected.dtype).reshape(expected.shape), expected)
    # a frame failing on a kept thread: the transfer raises, the next ones go on
    sources = [q.ImageViewFactory_allocate([512, 512], q.DataTypeId_UINT8) for _ in range(12)]
    crops = [q.ImageViewFactory_extract_region(s, region([0, 0], [512, 512])) for s in sources]
    stacked = q.ImageViewFactory_stack(q.MultiImageViewFactory_create_from_list(crops), D["SLICE"], 0)
    values = np.random.default_rng(9).integers(0, 255, (12, 512, 512), dtype=np.uint8)
    write(stacked, values)
    q.ImageView_reshape(sources[7], [4, 4], q.DataTypeId_UINT8)
    for _ in range(3):
        with pytest.raises(Error, match=r"the ExtractRegion view was made over a view of shape \[512, 512\]"):
            read(stacked, np.uint8)
    q.ImageView_reshape(sources[7], [512, 512], q.DataTypeId_UINT8)
    write(crops[7], values[7])
    assert np.array_equal(read(stacked, np.uint8), values)


def test_threads_read_through_stacks_while_other_views_are_reshaped():
    # each reshape sends every stack to find where its frames lie again,
    # while other threads read through it
    volume = np.random.default_rng(3).integers(0, 255, (300, 16, 16), dtype=np.uint8)
    allocated = [q.ImageViewFactory_allocate([16, 16], q.DataTypeId_UINT8) for _ in range(len(volume))]
    for v, a in zip(allocated, volume):
        write(v, a)
    lent = [view(a, "ROW", "COLUMN") for a in volume]
    slices = q.MultiImageViewFactory_unstack_dimension(view(volume, "SLICE", "ROW", "COLUMN"), D["SLICE"])
    others = [q.ImageViewFactory_allocate([4, 4], q.DataTypeId_UINT8) for _ in range(3)]
    done = threading.Event()

    def reshape(v):
        for n in itertools.count():
            if done.is_set():
                return
            q.ImageView_reshape(v, [4, 4 + n % 3], q.DataTypeId_UINT8)

    reshapers = [threading.Thread(target=reshape, args=(v,)) for v in others]
    for t in reshapers:
        t.start()
    try:
        for multi in (q.MultiImageViewFactory_create_from_list(allocated + lent), slices):
            stacked = q.ImageViewFactory_stack(multi, D["SLICE"], 1)
            count = shape(stacked)[2]
            for _ in range(5):
                first, wrong, failed = twin.read_while_forking(stacked, [3, 5, 0], [1, 1, count], 4, 40, 0)
                assert (wrong, failed) == (0, 0)
                assert first == np.concatenate([volume[:, 5, 3]] * (count // len(volume))).tobytes()
    finally:
        done.set()
        for t in reshapers:
            t.join()


def test_a_process_that_used_the_kept_threads_forks_and_exits_cleanly():
    script = textwrap.dedent("""
        import os, sys
        sys.path.insert(0, %r)
        import numpy as np
        from test_stacks import big_stack, read, write
        stacked, arrays = big_stack()
        assert np.array_equal(read(stacked, np.uint8), np.stack(arrays))
        pid = os.fork()
        if pid == 0:  # its own memory, on threads of its own; it ends as a program does
            values = np.stack(arrays)[::-1]
            write(stacked, values)
            sys.exit(0 if np.array_equal(read(stacked, np.uint8), values) else 1)
        assert os.waitpid(pid, 0)[1] == 0 and np.array_equal(read(stacked, np.uint8), np.stack(arrays))
        print("done")
    """) % os.path.dirname(os.path.abspath(__file__))
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0 and child.stdout.strip() == "done", child.stderr
