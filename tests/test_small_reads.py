"""Small reads (the sizes copied a word at a time, and those around them) at
random places of a memory stream, a store over memory and what a file stream
read ahead, against the bytes themselves: each gives the bytes where it stands
and touches nothing of the caller's memory past the block."""
import os
import random

from proxy import q

BEGIN = q.SeekOrigin_BEGIN


def test_small_reads_give_the_bytes_where_they_stand(tmp_path):
    rng = random.Random(16)
    data = os.urandom(1 << 15)
    path = tmp_path / "data.bin"
    path.write_bytes(data)
    memory = q.StreamAccessFactory_allocate(len(data))
    assert q.StreamAccess_write(memory, data) == len(data)
    store = q.RandomAccessFactory___from_buffer(bytearray(data))
    file = q.StreamAccessFactory_open_file(str(path))

    def stream_read(stream, at, block):
        q.StreamAccess_seek(stream, at, BEGIN)
        return q.StreamAccess___read(stream, block)

    readers = [lambda at, block, s=s: stream_read(s, at, block) for s in (memory, file)]
    readers.append(lambda at, block: q.RandomAccess___read(store, at, block))
    for _ in range(3000):
        # near the end at times, where a read is cut short
        at = rng.choice([rng.randrange(len(data)), len(data) - rng.randrange(24)])
        n = rng.randrange(41)
        for read in readers:
            memory_of_caller = bytearray(b"\xa5" * (n + 16))
            got = read(at, memoryview(memory_of_caller)[8:8 + n])
            want = data[at:at + n]
            assert got == len(want)
            assert memory_of_caller[8:8 + got] == want
            assert memory_of_caller[:8] == memory_of_caller[8 + n:] == b"\xa5" * 8
