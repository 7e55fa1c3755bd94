"""A library error's text reaches Python whole, NUL bytes of a caller's text
included; a refusal names its cause where no system call failed; uids stay
distinct across threads, forked children and processes."""
import os
import subprocess
import sys
import threading

from proxy import QuelboError, cls, q


def failure(f, *args):
    try:
        f(*args)
    except QuelboError as e:
        return str(e)
    raise AssertionError("no error")


def test_messages_quoting_a_callers_text_come_whole(tmp_path):
    assert str(cls("Error")("a\0b\0")) == "a\0b\0"
    said = failure(q.TransformMatrix4Factory_rotation_euler, [1, 2, 3], "xy\0")
    assert said.endswith("'xy\0': expected three of x, y, z, all lower case or all upper case"), said
    frame = q.DataFrameViewFactory__allocate([1, 3], ["a"], [q.DataTypeId_UINT8])
    q.DataFrameView_add_column(frame, "b\0c", q.DataTypeId_UINT8)
    assert failure(q.DataFrameView_add_column, frame, "b\0c", q.DataTypeId_UINT8).endswith("'b\0c'")
    # a size no file can have: no call failed, so there is no system error to tell
    said = failure(q.ImageViewFactory_create_on_disk, str(tmp_path), [2**62, 2], q.DataTypeId_UINT8)
    assert said.startswith("ImageViewFactory: cannot resize the temporary file %s/" % tmp_path), said
    assert said.endswith(": 9223372036854775808 bytes are more than a file can hold (2^63 - 1)"), said
    assert os.listdir(tmp_path) == []


def draws(n):
    return [q.UidGenerator_generate() for _ in range(n)]


def view_uid():
    view = q.ImageViewFactory_allocate([2, 2], q.DataTypeId_UINT8)
    return q.ViewOriginExtension_uid(q.View_view_origin(view))


def test_uids_are_distinct_across_threads_forked_children_and_processes():
    seen = draws(1000) + [view_uid()]
    drawn = []
    threads = [threading.Thread(target=lambda: drawn.append(draws(500))) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for d in drawn:
        seen += d
    for _ in range(4):  # a forked child goes on from the parent's state: it must not draw the parent's next ones
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            os.write(w, " ".join(map(str, draws(200) + [view_uid()])).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            seen += [int(v) for v in f.read().split()]
        assert os.waitpid(pid, 0)[1] == 0
    seen += draws(200)
    code = "import sys; sys.path.insert(0, %r); from proxy import q; print(q.UidGenerator_generate())"
    for _ in range(2):
        seen.append(int(subprocess.run([sys.executable, "-c", code % os.path.dirname(__file__)], check=True,
                                       capture_output=True, text=True).stdout))
    assert len(seen) == 1000 + 1 + 2000 + 4 * 201 + 200 + 2
    assert len(set(seen)) == len(seen) and 0 not in seen
