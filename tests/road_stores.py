"""The store and stream kinds of the road catalogue (roads.py): each made over
given bytes, its medium (every byte it stands on: a file, a memory store, a
caller's buffer, a file the test server serves) read back from where it lies,
and where the kind allows a way to shrink it under its users."""
import os

from proxy import cls, q
import _quelbo_twin as twin  # noqa: E402 (found through the proxy's build folder)

PAD_BEFORE, PAD_AFTER = b"\xee" * 7, b"\xee" * 5  # around the bytes of a window: it starts at an odd offset


class Medium:
    """Where a store's or a stream's bytes lie: `read()` gives them all,
    padding included; `before` and `after` are the padding's bytes; `path`
    the file they lie in, if any."""

    def __init__(self, read, before=b"", after=b"", shrink=None, path=None):
        self.read, self.before, self.after, self.shrink_by, self.path = read, before, after, shrink, path

    def data(self):
        """The bytes the store or stream shows, its padding left out."""
        whole = self.read()
        return whole[len(self.before):len(whole) - len(self.after)]


class Store:
    """A RandomAccess of one kind over given bytes.

    `handle` the store; `writes` whether it takes writes; `keep` what must
    outlive it; `medium.read()` every byte it stands on, `medium.data()` the
    bytes it shows; `shrink(by)` (None where the kind has no way) makes what it
    stands on `by` bytes shorter, as another user or process would."""

    def __init__(self, kind, handle, medium, writes=True, keep=()):
        self.kind, self.handle, self.medium, self.writes, self.keep = kind, handle, medium, writes, list(keep)
        self.shrink = medium.shrink_by

    def expected_medium(self, data):
        return self.medium.before + bytes(data) + self.medium.after


def store_bytes(store):
    out = bytearray(q.RandomAccess_get_size(store))
    assert q.RandomAccess___read(store, 0, out) == len(out)
    return bytes(out)


def stream_bytes(stream):
    """Every byte of a seekable stream, its position kept."""
    at = q.StreamAccess_tell(stream)
    q.StreamAccess_seek(stream, 0, q.SeekOrigin_END)
    out = bytearray(q.StreamAccess_tell(stream))
    q.StreamAccess_seek(stream, 0, q.SeekOrigin_BEGIN)
    got = q.StreamAccess___read(stream, out) if out else 0
    q.StreamAccess_seek(stream, at, q.SeekOrigin_BEGIN)
    return bytes(out[:got])


def file_medium(path, before=b"", after=b""):
    def read():
        with open(path, "rb") as f:
            return f.read()

    def shrink(by):
        os.truncate(path, max(0, os.path.getsize(path) - by))

    return Medium(read, before, after, shrink, path)


def memory_medium(store, before=b"", after=b""):
    return Medium(lambda: store_bytes(store), before, after,
                  lambda by: q.RandomAccess_resize(store, max(0, q.RandomAccess_get_size(store) - by)))


def _write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def _memory(cat, data):
    store = q.RandomAccessFactory_allocate(len(data))
    if data:
        q.RandomAccess_write(store, 0, data)
    return Store("memory", store, memory_medium(store))


def _buffer(cat, data):
    held = bytearray(data)
    return Store("buffer", q.RandomAccessFactory___from_buffer(held), Medium(lambda: bytes(held)), keep=[held])


def _window(cat, data):
    under = q.RandomAccessFactory_allocate(len(data) + 12)
    q.RandomAccess_write(under, 0, PAD_BEFORE + data + PAD_AFTER)
    return Store("window", q.RandomAccessFactory_extract_region(under, 7, len(data)),
                 memory_medium(under, PAD_BEFORE, PAD_AFTER), keep=[under])


def _mapped(cat, data):
    path = _write_file(cat.path("mapped"), data)
    return Store("mapped file", q.RandomAccessFactory_map_file(path), file_medium(path))


def _mapped_window(cat, data):
    path = _write_file(cat.path("mapped"), PAD_BEFORE + data + PAD_AFTER)
    store = q.RandomAccessFactory_extract_region(q.RandomAccessFactory_map_file(path), 7, len(data))
    return Store("window of a mapped file", store, file_medium(path, PAD_BEFORE, PAD_AFTER))


def _file_stream(cat, data):
    path = _write_file(cat.path("stream"), data)
    return Store("file stream", q.RandomAccessFactory_from_stream(q.StreamAccessFactory_open_file(path)),
                 file_medium(path))


def _memory_stream(cat, data):
    stream = q.StreamAccessFactory_allocate(len(data))
    q.StreamAccess_write(stream, data)
    return Store("memory stream", q.RandomAccessFactory_from_stream(stream), Medium(lambda: stream_bytes(stream)),
                 keep=[stream])


def _callers_stream(cat, data):
    """A store over a stream of a kind of the caller's own (over a memory
    stream): one that moves bytes only at its cursor."""
    stream = _stream_callers(cat, data)
    return Store("caller's stream", q.RandomAccessFactory_from_stream(stream.handle), stream.medium,
                 keep=[stream.handle] + stream.keep)


def _stream_over_store(cat, data):
    under = _memory(cat, data).handle
    return Store("stream over a store", q.RandomAccessFactory_from_stream(q.StreamAccessFactory_from_random_access(under)),
                 memory_medium(under), keep=[under])


def in_folder_storage(cat, data, open_access):
    """A file of the catalogue's folder holding `data`, opened for reading and
    writing through the folder's storage by `open_access` (a DataStorage
    opener), and its medium."""
    anchor = _write_file(os.path.join(cat.folder, "anchor.bin"), b"")
    storage = q.DataAccess_get_storage(q.StreamAccessFactory_open_file_read(anchor))
    path = _write_file(cat.path("folder"), data)
    return open_access(storage, os.path.basename(path), q.AccessCapabilities_READ_WRITE), file_medium(path)


def _folder(cat, data):
    return Store("folder storage", *in_folder_storage(cat, data, q.DataStorage_open_random_access))


def _http(cat, data):
    server = cat.server()
    path = _write_file(os.path.join(str(server.root), os.path.basename(cat.path("http"))), data)
    url = server.url("files/" + os.path.basename(path))
    store = q.RandomAccessFactory_open_http_read(cls("Uri")(url), "GET", cls("HTTPHeaders")())
    return Store("http", store, file_medium(path), writes=False)


# kind: make(catalogue, bytes) -> Store
STORES = {
    "memory": _memory,
    "buffer": _buffer,
    "window": _window,
    "mapped file": _mapped,
    "window of a mapped file": _mapped_window,
    "file stream": _file_stream,
    "memory stream": _memory_stream,
    "caller's stream": _callers_stream,
    "stream over a store": _stream_over_store,
    "folder storage": _folder,
    "http": _http,
}


class Stream:
    """A StreamAccess of one kind over given bytes, at position 0: `handle`,
    `reads`, `writes`, `keep`, `medium` and `shrink` as a Store's."""

    def __init__(self, kind, handle, medium, reads=True, writes=True, keep=()):
        self.kind, self.handle, self.medium = kind, handle, medium
        self.reads, self.writes, self.keep, self.shrink = reads, writes, list(keep), medium.shrink_by


def _stream_memory(cat, data):
    stream = q.StreamAccessFactory_allocate(len(data))
    q.StreamAccess_write(stream, data)
    q.StreamAccess_seek(stream, 0, q.SeekOrigin_BEGIN)
    return Stream("memory", stream, Medium(lambda: stream_bytes(stream)))


def _stream_callers(cat, data):
    inner = _stream_memory(cat, data)
    return Stream("caller's own", twin.own_stream(inner.handle), inner.medium, keep=[inner.handle])


def _stream_file(cat, data):
    path = _write_file(cat.path("file"), data)
    return Stream("file", q.StreamAccessFactory_open_file(path), file_medium(path))


def _stream_file_read(cat, data):
    path = _write_file(cat.path("file"), data)
    return Stream("file read", q.StreamAccessFactory_open_file_read(path), file_medium(path), writes=False)


def _stream_folder(cat, data):
    return Stream("folder storage", *in_folder_storage(cat, data, q.DataStorage_open_stream_access))


def _stream_copy(cat, data):
    stream = q.StreamAccessFactory_copy_in_memory(_stream_file(cat, data).handle)
    return Stream("copy in memory", stream, Medium(lambda: stream_bytes(stream)))


def _stream_over(kind):
    def make(cat, data):
        store = STORES[kind](cat, data)
        return Stream("over a store: " + kind, q.StreamAccessFactory_from_random_access(store.handle), store.medium,
                      writes=store.writes, keep=store.keep + [store.handle])
    return make


# kind: make(catalogue, bytes) -> Stream
STREAMS = dict({
    "memory": _stream_memory,
    "caller's own": _stream_callers,
    "file": _stream_file,
    "file read": _stream_file_read,
    "folder storage": _stream_folder,
    "copy in memory": _stream_copy,
}, **{"over a store: " + kind: _stream_over(kind) for kind in STORES if "stream" not in kind})
