"""What names, threads and waiting objects cost the calls that come after:
a call through an object after n, 10n and 100n in-place operators made
through another of its names, a thread's loop while another thread is inside
a call that runs Python code (having taken n, 10n and 100n objects) or while
n, 10n and 100n other threads wait, and a call's result while n, 10n and 100n
objects wait for their destruction; each beside numpy doing the same in the
same run. Run with /usr/bin/python3."""
import os
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
sys.path.insert(0, HERE)
from timing import compare_stmt, report, section  # noqa: E402
from proxy import cls, q  # noqa: E402

SIZES = (1_000, 10_000, 100_000)
V = cls("Vector3d")


def seconds(fn, *args):
    """Seconds one call of fn(*args) takes."""
    t = time.perf_counter()
    fn(*args)
    return time.perf_counter() - t


def accumulate(acc, count):
    """The user's loop: the caller keeps its own name of `acc`."""
    for _ in range(count):
        acc += [1.0, 1.0, 1.0]
    return acc


def in_place_names():
    section("In-place operators through another name of the object")
    for n in SIZES:
        ours = min(seconds(accumulate, V([0.0, 0.0, 0.0]), n) for _ in range(5)) / n
        anchor = min(seconds(accumulate, np.zeros(3), n) for _ in range(5)) / n
        report(f"acc += [1, 1, 1], {n} times, per operator", ours, "numpy", anchor)
    for n in SIZES:
        v, a = V([0.0, 0.0, 0.0]), np.zeros(3)
        accumulate(v, n)
        accumulate(a, n)
        compare_stmt(f"Vector3d_at(v, 0) after {n} operators through another name", "at(v, 0)", "a.item(0)",
                     "a.item(0)", 100_000, at=q.Vector3d_at, v=v, a=a)


class Waiting:
    """A sequence whose first item waits for `release`: a call converting it
    runs Python code until then, and other threads run meanwhile."""

    def __init__(self):
        self.inside, self.release = threading.Event(), threading.Event()

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 0:
            self.inside.set()
            self.release.wait(600)
        if i >= 3:
            raise IndexError(i)
        return 1.0


def ours_loop(count):
    for _ in range(count):
        x = V([1.0, 2.0, 3.0])
        y = q.Vector3d___neg__(x)
        del x, y


def numpy_loop(count):
    for _ in range(count):
        x = np.array([1.0, 2.0, 3.0])
        y = np.negative(x)
        del x, y


def loops_while_inside(call, seq, sizes, label):
    """The loop timed on this thread while another is inside call(seq)."""
    inside = threading.Thread(target=call, args=(seq,))
    inside.start()
    seq.inside.wait(60)
    try:
        for n in sizes:
            ours = min(seconds(ours_loop, n) for _ in range(5)) / n
            anchor = min(seconds(numpy_loop, n) for _ in range(5)) / n
            report(label(n), ours, "numpy", anchor)
    finally:
        seq.release.set()
        inside.join()


class Taking(list):
    """Objects whose last one waits for `release`: a call converting them has
    taken every other one when other threads run."""

    def __init__(self, items):
        super().__init__(items)
        self.inside, self.release = threading.Event(), threading.Event()

    def __getitem__(self, i):
        if i == len(self) - 1:
            self.inside.set()
            self.release.wait(600)
        return list.__getitem__(self, i)


def another_thread_inside_a_call():
    section("A thread's loop (a vector made, negated, both let go) while another thread is inside a call")
    loops_while_inside(lambda seq: q.Vector3d___add__(V([1.0, 2.0, 3.0]), seq), Waiting(), SIZES,
                       lambda n: f"{n} iterations, per iteration")
    section("The same loop (10000 iterations) while the other thread's call took n, 10n and 100n objects")
    for n in SIZES:
        views = Taking(q.ImageViewFactory_allocate([1], q.DataTypeId_UINT8) for _ in range(n))
        loops_while_inside(q.MultiImageViewFactory_create_from_list, views, [10_000],
                           lambda _: f"the call took {n} views, per iteration")


def idle_threads():
    section("The same loop (10000 iterations) while n, 10n and 100n other threads that made calls wait")
    stop, threads = threading.Event(), []

    def idle():
        q.Vector3d___neg__(V([1.0, 2.0, 3.0]))
        stop.wait(600)

    try:
        for n in (10, 100, 1000):
            while len(threads) < n:
                threads.append(threading.Thread(target=idle))
                threads[-1].start()
            ours = min(seconds(ours_loop, 10_000) for _ in range(5)) / 10_000
            anchor = min(seconds(numpy_loop, 10_000) for _ in range(5)) / 10_000
            report(f"{n} threads waiting, per iteration", ours, "numpy", anchor)
    finally:
        stop.set()
        for t in threads:
            t.join()


CALLS = 20_000


def waiting_objects():
    section(f"A call's result while objects wait for their destruction ({CALLS} calls)")
    v, a = V([1.0, 2.0, 3.0]), np.array([1.0, 2.0, 3.0])
    neg = q.Vector3d___neg__
    for n in SIZES:
        times = []

        class Hook:
            # Inside a call: n objects deleted (they wait for its end), then
            # the calls timed.
            def __len__(self):
                return 3

            def __getitem__(self, i):
                if i == 0:
                    doomed = [V([1.0, 2.0, 3.0]) for _ in range(n)]
                    for d in doomed:
                        q.delete_Vector3d(d)
                    t = time.perf_counter()
                    for _ in range(CALLS):
                        neg(v)
                    times.append((time.perf_counter() - t) / CALLS)
                if i >= 3:
                    raise IndexError(i)
                return 0.0

        def anchor():
            doomed = [np.array([1.0, 2.0, 3.0]) for _ in range(n)]
            del doomed
            t = time.perf_counter()
            for _ in range(CALLS):
                np.negative(a)
            return (time.perf_counter() - t) / CALLS

        theirs = []
        for _ in range(5):
            q.Vector3d___add__(v, Hook())
            theirs.append(anchor())
        report(f"{n} objects waiting, per call", min(times), "numpy", min(theirs))


def main():
    in_place_names()
    another_thread_inside_a_call()
    idle_threads()
    waiting_objects()


if __name__ == "__main__":
    main()
