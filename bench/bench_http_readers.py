"""Readers over one HTTP store against the test server: streams reading in
turn (1, 8 and 64 of them, 100 B and 4 KiB reads) and the rows of a planar
image view read one row region at a time, beside http.client with keep-alive
doing the same work (a connection per stream or plane, one ranged answer each
read piece by piece). Each line gives the time, and in its label the requests
made and the bytes the server sent per byte delivered.

    QUELBO_BUILD_DIR=$PWD/build/quelbo /usr/bin/python3 bench/bench_http_readers.py
"""
import http.client
import os
import pathlib
import statistics
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from timing import report, section  # noqa: E402
from proxy import cls, q  # noqa: E402
import http_site  # noqa: E402
from views_util import region  # noqa: E402

MIB = 1 << 20


class Counted:
    """Requests answered and body bytes sent by the server during a piece of work."""

    def __init__(self, server):
        self.server = server

    def __enter__(self):
        self.requests, self.sent = self.server.requests(), int(self.server.fetch("sent"))
        return self

    def __exit__(self, *exc):
        self.requests = self.server.requests() - self.requests
        self.sent = int(self.server.fetch("sent")) - self.sent


def open_store(url):
    return q.RandomAccessFactory_open_http_read(cls("Uri")(url), "GET", cls("HTTPHeaders")())


def timed(work, rounds):
    """The median seconds of work() over rounds (each run afresh), and the counts of the last one."""
    times = []
    for _ in range(rounds):
        counts, seconds = work()
        times.append(seconds)
    return statistics.median(times), counts


def keep_alive(server, path, ranges, times, buffers):
    """http.client doing the same work: a connection a range, one ranged answer each, read in turn `times`
    pieces, each into its buffer; the counts and the seconds."""
    conns = [http.client.HTTPConnection("127.0.0.1", server.http) for _ in ranges]
    with Counted(server) as c:
        t = time.perf_counter()
        answers = []
        for conn, (first, last) in zip(conns, ranges):
            conn.request("GET", path, headers={"Range": "bytes=%d-%d" % (first, last)})
            answers.append(conn.getresponse())
        for _ in range(times):
            for a, buf in zip(answers, buffers):
                a.readinto(buf)
        t = time.perf_counter() - t
    for conn in conns:
        conn.close()
    return c, t


def compared(label, ours, theirs, rounds, delivered):
    (mine, c), (anchor, a) = timed(ours, rounds), timed(theirs, rounds)
    report("%s (%d requests, %.2f B sent a byte)" % (label, c.requests, c.sent / delivered), mine,
           "http.client keep-alive, a connection each (%d requests, %.2f)" % (a.requests, a.sent / delivered), anchor)


def readers_rows(server, size, rounds):
    path, url = "/files/readers.bin", server.url("files/readers.bin")
    for count in (1, 8, 64):
        for piece, reads in ((100, 3000), (4096, 100)):
            starts = [k * (size // count) for k in range(count)]

            def ours():
                store = open_store(url)  # untimed: the opening's request
                streams = [q.StreamAccessFactory_from_random_access(store) for _ in starts]
                for s, at in zip(streams, starts):
                    q.StreamAccess_seek(s, at, q.SeekOrigin_BEGIN)
                buf = bytearray(piece)
                with Counted(server) as c:
                    t = time.perf_counter()
                    for _ in range(reads):
                        for s in streams:
                            q.StreamAccess___read(s, buf)
                    t = time.perf_counter() - t
                return c, t

            def theirs():
                buf = memoryview(bytearray(piece))
                return keep_alive(server, path, [(at, at + piece * reads - 1) for at in starts], reads,
                                  [buf] * count)

            compared("HTTP %d stream%s over one store reading %d B in turn, %d reads each"
                     % (count, "s" * (count > 1), piece, reads), ours, theirs, rounds, count * piece * reads)


def planar_rows(server, root, rounds, shape=(4096, 1024, 6)):
    """A planar uint8 view (planes width x height apart) read one row region at a time."""
    width, height, planes = shape
    (root / "planar.bin").write_bytes(os.urandom(width * height * planes))
    url, path = server.url("files/planar.bin"), "/files/planar.bin"
    plane = width * height

    def ours():
        view = q.ImageViewFactory_from_random_access(open_store(url), list(shape), q.DataTypeId_UINT8)
        out = bytearray(width * planes)
        with Counted(server) as c:
            t = time.perf_counter()
            for y in range(height):
                q.ImageView___read_region(view, region([0, y, 0], [width, 1, planes]), out)
            t = time.perf_counter() - t
        return c, t

    def theirs():
        out = np.empty((planes, width), np.uint8)
        return keep_alive(server, path, [(k * plane, (k + 1) * plane - 1) for k in range(planes)], height,
                          [memoryview(row) for row in out])

    compared("HTTP planar %d x %d x %d view read a row region at a time" % shape, ours, theirs, rounds,
             plane * planes)


def main():
    section("HTTP readers over one store and planar rows (one local server)")
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        size = 256 * MIB
        (root / "readers.bin").write_bytes(os.urandom(size))
        server = http_site.start(root)
        try:
            rounds = int(os.environ.get("QUELBO_BENCH_ROUNDS", "3"))
            readers_rows(server, size, rounds)
            planar_rows(server, root, rounds)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
