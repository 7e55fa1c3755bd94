"""A refused write changes nothing, on every road: writes made to fail at a
chosen point (a store shrunk under the view, the process's file size limit, a
frame over a store that does not write) leave every byte and shape as they
were; an encode of a view that cannot give its samples (a store shrunk, a
source reshaped) leaves the stream's bytes and position as they were; and a
record encoded over the place its own samples come from holds the samples as
they were when the encode began."""
import os
import resource
import traceback

import numpy as np
import pytest

from derived_util import Error
from proxy import q
from road_derivations import channel_axis
from road_model import NAMES, BaseRoad, model_shape, read
from road_stores import STORES, Medium, in_folder_storage
from roads import DERIVATIONS, STREAMS, element, random_values, shape_of, write
from views_util import from_numpy

FILES = ["store: file stream", "temporary file", "copy on disk"]  # written by positioned calls
MAPPED = ["store: mapped file", "store: window of a mapped file", "store: folder storage"]


def last_reached(road, base):
    """Whether a write of the whole road writes the last byte its base stands on."""
    return base.truth.size and base.serial + base.truth.size - 1 in set(road.index().reshape(-1).tolist())


def written_whole(road, rng):
    write(road, [0] * len(road.shape), road.shape, road.unaliased(Ellipsis, random_values(rng, road.dtype,
                                                                                           road.model().shape)))


def refused_unchanged(road, rng, pattern, keep=()):
    """A write of the whole road raises `pattern` and changes no byte or shape of what it stands on."""
    before, shapes = road.backing(), [b.shape for b in road.bases]
    with pytest.raises(Error, match=pattern):
        written_whole(road, rng)
    assert road.backing() == before and [b.shape for b in road.bases] == shapes, road


def writing_road(cat, rng, kinds=None, fits=lambda road: True):
    while True:
        road = cat.draw(rng, kinds=kinds)
        if road.writes and road.shape and np.prod(road.shape) and fits(road):
            return road


class Joined:
    """Frames stacked or interlaced, as far as a refused write of them asks."""

    def __init__(self, view, frames):
        self.view, self.bases = view, [b for f in frames for b in f.bases]
        self.shape = shape_of(view)
        self.dtype, self.components = element(q.ImageView_get_data_type(view))

    def backing(self):
        return [b.read_backing() for b in self.bases]

    def model(self):
        return np.zeros(model_shape(self.shape, self.components), self.dtype)

    def unaliased(self, box, values):
        return values


def not_writing_frame(cat, rng, road):
    """A base of the road's shape and type over a store that offers no write
    its view would take: an HTTP store, or a mapped file opened for reading."""
    if rng.integers(2):
        return cat.base("store: http", road.shape, q.DataType_get_id(road.data_type), rng=rng), "HTTP store"
    data = bytes(road.model().nbytes)
    store, medium = in_folder_storage(cat, data, lambda storage, name, _: q.DataStorage_open_random_access(
        storage, name, q.AccessCapabilities_READ_ONLY))
    view = q.ImageViewFactory_from_random_access(store, road.shape, road.data_type)
    frame = BaseRoad("read-only mapped file", view, np.zeros_like(road.model()), medium, lambda a: data,
                     keep=[store])
    return frame, "mapped file does not support write"


@pytest.mark.parametrize("seed", range(8))
def test_a_write_refused_at_a_chosen_point_changes_nothing(catalogue, seed):
    rng = np.random.default_rng([95, seed])
    for _ in range(12):
        # a store shrunk under a base the write reaches the end of
        road = writing_road(catalogue, rng, fits=lambda r: any(b.shrink and last_reached(r, b) for b in r.bases))
        base = [b for b in road.bases if b.shrink and last_reached(road, b)][0]
        base.shrink(len(base.medium.after) + int(rng.integers(1, 9)))
        refused_unchanged(road, rng, r"fewer than the image needs|shrank to \d+ bytes")
        # a frame beside it whose store does not write
        road = writing_road(catalogue, rng, fits=lambda r: len(r.shape) <= 4 and "store: http" not in r.name)
        frame, why = not_writing_frame(catalogue, rng, road)
        frames = [road, frame] if rng.integers(2) else [frame, road]
        multi = q.MultiImageViewFactory_create_from_list([f.view for f in frames])
        interlaced = road.components == 1 and channel_axis(road) is None and rng.integers(2)
        joined = q.ImageViewFactory_interlace(multi) if interlaced else q.ImageViewFactory_stack(multi)
        refused_unchanged(Joined(joined, frames), rng, why)


def in_forked_child(run):
    """Runs run() in a child process; its failure, as a traceback, fails the test."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            run()
            out = b""
        except BaseException:
            out = traceback.format_exc().encode()
        os.write(w, out)
        os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as pipe:
        out = pipe.read()
    assert os.waitpid(pid, 0)[1] == 0
    assert not out, out.decode()


@pytest.mark.parametrize("seed", range(4))
def test_a_write_past_the_file_size_limit_changes_nothing(catalogue, seed):
    rng = np.random.default_rng([96, seed])
    catalogue.server()  # frames beside a road may stand on it: started here, not in the child
    roads = []
    for _ in range(10):
        road = writing_road(catalogue, rng, kinds=FILES + ["allocated", "store: memory"],
                            fits=lambda r: any(b.name in FILES and last_reached(r, b) for b in r.bases))
        base = [b for b in road.bases if b.name in FILES and last_reached(road, b)][0]
        size = os.path.getsize(base.medium.path)
        roads.append((road, size - int(rng.integers(1, min(size, 8) + 1))))

    def run():
        for road, limit in roads:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
            refused_unchanged(road, rng, "File too large")

    in_forked_child(run)


@pytest.mark.parametrize("seed", range(2))
def test_a_stores_own_write_either_moves_its_bytes_or_changes_nothing(catalogue, seed):
    """Over every store kind, a store's write (RandomAccess_write, or a stream's
    over the store) after what the store stands on was cut short, or under a
    file size limit within the write, in a child: it writes what the store
    still holds, or it is refused and leaves every byte and the stream's
    position as they were, and no failure for a later flush."""
    rng = np.random.default_rng([99, seed])
    cases = []
    for kind in sorted(STORES):
        data = rng.integers(0, 256, 64 << 10, dtype=np.uint8).tobytes()
        store = catalogue.store(kind, data)
        if store.writes:
            cut = int(rng.integers(1, 3000)) if store.shrink and rng.integers(2) else 0
            at = len(data) - cut - int(rng.integers(1, 5000))
            cases.append((kind, store, cut, at, int(rng.integers(1, 9000)), bool(rng.integers(2))))

    def run():
        for kind, store, cut, at, n, through_stream in cases:
            if cut:
                store.shrink(cut)
            before, new = store.medium.read(), rng.integers(0, 256, n, dtype=np.uint8).tobytes()
            stream = q.StreamAccessFactory_from_random_access(store.handle)
            q.StreamAccess_seek(stream, at, q.SeekOrigin_BEGIN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (at + n // 2, resource.RLIM_INFINITY))
            try:
                moved = q.StreamAccess_write(stream, new) if through_stream else q.RandomAccess_write(
                    store.handle, at, new)
            except Error:
                moved = None
            resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            model, at_medium = bytearray(before), len(store.medium.before) + at
            model[at_medium:at_medium + (moved or 0)] = new[:moved or 0]
            assert store.medium.read() == model, (kind, cut, moved)
            assert q.StreamAccess_tell(stream) == at + (moved if through_stream and moved else 0), kind
            q.StreamAccess_flush(stream)

    in_forked_child(run)


# ------------------------------------------------------------------ records

@pytest.mark.parametrize("seed", range(6))
def test_an_encode_refused_at_a_chosen_point_leaves_the_stream(catalogue, seed):
    rng = np.random.default_rng([98, seed])
    # streams that grow (one over a store of fixed size takes what fits of a record)
    kinds = [k for k in STREAMS if k != "file read" and (k == "over a store: memory" or "store" not in k)]
    for _ in range(10):
        road = catalogue.draw(rng, shape=catalogue.draw_shape(rng, most=3000))
        reshaped = [b for b in road.bases if b.name in ("allocated", "temporary file", "copy on disk")]
        shrunk = [b for b in road.bases if b.shrink and last_reached(road, b)]
        if not road.reads or not (reshaped or shrunk) or not np.prod(road.shape):
            continue
        if shrunk and rng.integers(2):
            shrunk[0].shrink(len(shrunk[0].medium.after) + int(rng.integers(1, 9)))
        elif reshaped:
            q.ImageView_reshape(reshaped[0].view, [1], q.DataTypeId_UINT8)
        stream = catalogue.stream(kinds[int(rng.integers(len(kinds)))], random_values(rng, np.uint8, 50).tobytes())
        q.StreamAccess_seek(stream.handle, int(rng.integers(51)), q.SeekOrigin_BEGIN)
        before = stream.medium.read(), q.StreamAccess_tell(stream.handle)
        try:
            q.Serialization_encode_image_view(road.view, stream.handle)
        except Error:
            assert (stream.medium.read(), q.StreamAccess_tell(stream.handle)) == before, (road, stream.kind)


class Decoded:
    def __init__(self, view):
        self.view = view


def lent_in_a_larger_array(rng, shape, type_id, pad):
    """A base over a numpy array lying `pad` bytes into a larger one, and that one."""
    dtype, _ = element(type_id)
    values = random_values(rng, dtype, tuple(reversed(shape)))
    big = np.zeros(pad + values.nbytes + (1 << 20), np.uint8)
    a = big[pad:pad + values.nbytes].view(dtype).reshape(values.shape)
    a[...] = values
    names = sorted(int(d) for d in rng.choice(5, len(shape), replace=False))
    view = from_numpy(a, *[NAMES[d] for d in reversed(names)])
    return BaseRoad("numpy in a larger array", view, values, Medium(lambda: big.tobytes()), lambda v: b"",
                    keep=[big]), big


def derived(cat, road, rng):
    for _ in range(int(rng.integers(0, 3))):
        names = [n for n in DERIVATIONS if DERIVATIONS[n].applies(road)]
        road = cat.derive(road, names[int(rng.integers(len(names)))], rng)
    return road


def holds_as_before(road, stream, at):
    model = road.model().copy()
    q.Serialization_encode_image_view(road.view, stream)
    q.StreamAccess_flush(stream)
    q.StreamAccess_seek(stream, at, q.SeekOrigin_BEGIN)
    decoded = Decoded(q.Serialization_decode_image_view(stream))
    assert np.array_equal(read(decoded), model), road


@pytest.mark.parametrize("seed", range(6))
def test_a_record_holds_the_samples_it_is_written_over(catalogue, seed):
    rng = np.random.default_rng([97, seed])
    for _ in range(6):
        # a view over a file (mapped, a stream, a temporary file) encoded into that file
        road = derived(catalogue, catalogue.draw_base(rng, kinds=FILES + MAPPED, shape=catalogue.draw_shape(rng, 3)),
                       rng)
        if road.reads and road.shape and np.prod(road.shape):
            path = next(b.medium.path for b in road.bases if b.medium.path)
            at = int(rng.integers(os.path.getsize(path)))
            stream = q.StreamAccessFactory_open_file(path)
            q.StreamAccess_seek(stream, at, q.SeekOrigin_BEGIN)
            holds_as_before(road, stream, at)
        # a view over a numpy array encoded into a stream over a buffer over the same memory
        for offset in (-50, 50, 1000):
            shape = catalogue.draw_shape(rng, int(rng.integers(1, 4)), most=4000)
            base, big = lent_in_a_larger_array(rng, shape, int(rng.choice([q.DataTypeId_UINT8, q.DataTypeId_FLOAT])),
                                               1024)
            road = derived(catalogue, base, rng)
            if road.reads and np.prod(road.shape):
                buffer = q.RandomAccessFactory___from_buffer(big[1024 + offset:])
                holds_as_before(road, q.StreamAccessFactory_from_random_access(buffer), 0)
