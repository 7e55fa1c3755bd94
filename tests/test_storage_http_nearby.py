"""Reads near each other over one HTTP store: streams reading in turn and the
planes of a planar view are served from the blocks the store received, the
runs of a view read go in few requests, and a resource replaced on the server
is still refused; against the test server of test_storage_http.py."""
import os
import random

import numpy as np
import pytest

from helpers import rss, under_sanitizer
from proxy import QuelboError, q
from test_storage_http import open_read  # noqa: F401
from test_storage_http_versions import CHANGED, replace
from views_util import region

MIB = 1 << 20


def resource(server, name, size, seed):
    path = server.root / name
    if not path.exists():
        path.write_bytes(random.Random(seed).randbytes(size))
    return path, path.read_bytes()


def streams(store, starts):
    out = []
    for at in starts:
        s = q.StreamAccessFactory_from_random_access(store)
        q.StreamAccess_seek(s, at, q.SeekOrigin_BEGIN)
        out.append(s)
    return out


def read_in_turn(readers, piece, rounds):
    got = [bytearray() for _ in readers]
    buf = bytearray(piece)
    for _ in range(rounds):
        for s, out in zip(readers, got):
            out += buf[:q.StreamAccess___read(s, buf)]
    return got


@pytest.mark.parametrize("secure", [False, True])
def test_streams_reading_in_turn_share_one_store(server, trusted, secure):
    _, data = resource(server, "turns.bin", 16 * MIB, 21)
    store = open_read(server.url("files/turns.bin", secure))
    starts = [k * len(data) // 3 for k in range(3)]
    got = read_in_turn(streams(store, starts), 100, 5000)
    for at, out in zip(starts, got):
        assert bytes(out) == data[at:at + 500_000]


# What a sequential reader's requests cost: the first asks for its bytes alone, later ones reach as far ahead
# as it read in a row, at least LEAST; readers in turn share HELD bytes of read-ahead, each at most SHARE.
LEAST, HELD, SHARE, OPENING = 32 << 10, 8 << 20, MIB, 64 << 10


def most_requests(readers, each):
    """Requests that readers in turn reading `each` bytes may make: a first one each, the windows doubling from
    LEAST up to their share, then one a share."""
    share = min(max(HELD // readers, LEAST), SHARE)
    return readers * (2 + (share // LEAST).bit_length() + each // share)


def most_sent(delivered, readers):
    """Bytes the server may send: about twice those delivered (a request asks ahead no more than its reader read
    in a row), the least read-ahead of each reader, and the opening's window."""
    return 2 * delivered + readers * LEAST + OPENING


def counted(server, work):
    """The requests answered and body bytes sent while work() runs."""
    requests, sent = server.requests(), int(server.fetch("sent"))
    work()
    return server.requests() - requests, int(server.fetch("sent")) - sent


def test_readers_in_turn_and_planar_rows_cost_what_they_read(server, catalogue):
    rnd = random.Random(78)
    data = rnd.randbytes(16 * MIB)
    for readers in (1, rnd.randint(2, 9), rnd.randint(10, 63), 64):
        piece = rnd.choice([100, 4096, rnd.randint(1, 8192)])
        reads = max(8, (400_000 if readers < 16 else 160_000) // piece)
        starts = [k * (len(data) // readers) for k in range(readers)]
        them = streams(catalogue.store("http", data).handle, starts)
        buf, wrong = bytearray(piece), [0]
        before = rss()

        def read_all():
            for i in range(reads):
                for at, s in zip(starts, them):
                    got = q.StreamAccess___read(s, buf)
                    wrong[0] += got != piece or buf != data[at + i * piece:at + (i + 1) * piece]

        requests, sent = counted(server, read_all)
        case = (readers, piece, reads, requests, sent)
        assert wrong[0] == 0, case
        assert requests <= most_requests(readers, piece * reads), case  # was a request a read or more
        assert sent <= most_sent(readers * piece * reads, readers), case
        assert under_sanitizer() or rss() - before < 16 * MIB, case  # the received blocks are bounded
    for width, height in ((4096, rnd.choice([288, 384])), (1024, rnd.choice([128, 256]))):  # planes far apart, near
        planes, band = rnd.randint(2, 8), rnd.randint(1, 3)
        plane = width * height
        road = catalogue.base("store: http", [width, height, planes], q.DataTypeId_UINT8,
                              layout=q.MemoryLayout_FORTRAN, rng=np.random.default_rng(rnd.randrange(1 << 30)))
        expected, wrong = road.model(), [0]

        def read_rows():
            for y in range(0, height, band):
                rows = min(band, height - y)
                out = bytearray(width * rows * planes)
                q.ImageView___read_region(road.view, region([0, y, 0], [width, rows, planes]), out)
                wrong[0] += out != expected[:, y:y + rows].tobytes()

        requests, sent = counted(server, read_rows)
        gaps = (planes - 1) * (plane - band * width) if plane - band * width <= MIB else 0  # the first band's
        case = (width, height, planes, band, requests, sent)
        assert wrong[0] == 0, case
        assert requests <= 1 + most_requests(planes, plane), case  # was a request a plane a band
        assert sent <= most_sent(plane * planes, planes) + gaps, case


LAYOUTS = [q.MemoryLayout_FORTRAN, q.MemoryLayout_C]
SHAPE = (2048, 1024, 3)


def as_numpy(data, layout):
    """The image as numpy indexes it: [column, row, channel]."""
    a = np.frombuffer(data, np.uint8)
    if layout == q.MemoryLayout_FORTRAN:
        return a.reshape(SHAPE[::-1]).transpose(2, 1, 0)
    return a.reshape(SHAPE)


@pytest.mark.parametrize("layout", LAYOUTS, ids=["FORTRAN", "C"])
@pytest.mark.parametrize("origin,size,most", [
    ((1000, 0, 0), (16, 1024, 3), 1),  # a strip: runs of 16 bytes, 2 KiB apart
    ((0, 0, 1), (2048, 1024, 1), 8),  # one channel: in C, runs of 1 byte, 3 apart, handed over in batches
    ((3, 3, 0), (1, 1000, 3), 3),
    ((0, 500, 0), (2048, 16, 3), 3),  # in FORTRAN three runs 2 MiB apart: a request each
])
def test_a_view_reads_near_runs_in_few_requests(server, layout, origin, size, most):
    name = "image-%d.bin" % layout
    _, data = resource(server, name, int(np.prod(SHAPE)), 22)
    view = q.ImageViewFactory_from_random_access(open_read(server.url("files/" + name)), layout, list(SHAPE),
                                                 q.DataTypeId_UINT8)
    out = bytearray(int(np.prod(size)))
    before = server.requests()
    q.ImageView___read_region(view, region(origin, size), out)
    assert server.requests() - before <= most
    box = tuple(slice(o, o + n) for o, n in zip(origin, size))
    assert bytes(out) == as_numpy(data, layout)[box].transpose(2, 1, 0).tobytes()  # out: the column fastest


@pytest.mark.parametrize("rows,requests", [(2 * MIB, 4), (MIB // 2, 1)])  # gaps of 2 MiB, of half a MiB
def test_gaps_beyond_the_bound_are_not_read(server, rows, requests):
    _, data = resource(server, "gaps.bin", 8 * MIB, 23)
    columns = len(data) // rows
    view = q.ImageViewFactory_from_random_access(open_read(server.url("files/gaps.bin")), [rows, columns],
                                                 q.DataTypeId_UINT8)
    out = bytearray(16 * columns)
    before = server.requests()
    q.ImageView___read_region(view, region([70_000, 0], [16, columns]), out)
    assert server.requests() - before == requests
    assert bytes(out) == b"".join(data[c * rows + 70_000:c * rows + 70_016] for c in range(columns))


def test_a_replaced_resource_is_refused_past_the_received_blocks(server):
    path, old = resource(server, "replaced.bin", 8 * MIB, 24)
    store = open_read(server.url("files/replaced.bin"))
    starts = [0, 4 * MIB]
    readers = streams(store, starts)
    read_in_turn(readers, 100, 3000)  # blocks ahead of both streams
    replace(path, random.Random(25).randbytes(len(old)))
    buf = bytearray(100)
    at = [start + 300_000 for start in starts]
    with pytest.raises(QuelboError, match=CHANGED):  # what the blocks hold comes, then a request is refused
        while True:
            for k, s in enumerate(readers):
                buf[:] = b"\xaa" * 100
                try:
                    assert q.StreamAccess___read(s, buf) == 100 and buf == old[at[k]:at[k] + 100]
                except QuelboError:
                    assert buf == b"\xaa" * 100
                    raise
                at[k] += 100
    assert max(at) < 4 * MIB + 300_000 + 2 * MIB  # blocks are bounded
    view = q.ImageViewFactory_from_random_access(store, [MIB, 8], q.DataTypeId_UINT8)
    with pytest.raises(QuelboError, match=CHANGED):
        q.ImageView___read_region(view, region([1000, 0], [16, 8]), bytearray(128))


def test_a_view_reading_on_survives_a_response_broken_off_between_reads(server):
    _, data = resource(server, "bands.bin", 2048 * 1024, 27)
    store = open_read(server.url("cut/bands.bin"))  # the first response past 128 KiB stops there, then closes
    view = q.ImageViewFactory_from_random_access(store, [2048, 1024], q.DataTypeId_UINT8)
    out = bytearray(2048 * 4)
    for y in range(0, 1024, 4):  # bands going on where the last one stopped: asked for ahead
        q.ImageView___read_region(view, region([0, y], [2048, 4]), out)
        assert out == data[y * 2048:(y + 4) * 2048], y
