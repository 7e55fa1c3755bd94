"""What the GPU module asks of the driver, over the test driver: each call
works in device 0's primary context and leaves the calling thread's own
context stack as it found it, whatever the call's outcome; a failing entry
point is an Error naming it and the driver's error; and an address the
driver cannot tell as host memory is never used as one."""
from cuda_child import FAKE, lines

SETUP = """
import random, re, threading
import proxy, _quelbo_twin as t
c = proxy.cuda()
q = proxy.q
R = proxy.cls("RegionXu64")
drv = ctypes.CDLL("libcuda.so.1")
fake = ctypes.CDLL(%r)
fake.fakecuda_current.restype = fake.fakecuda_foreign_context.restype = ctypes.c_void_p
SHAPE, DT, N = [40, 30], q.DataTypeId_UINT16, 1200  # N samples
FULL = R([0, 0], SHAPE)
primary = ctypes.c_void_p()
assert drv.cuDevicePrimaryCtxRetain(ctypes.byref(primary), 0) == 0
FOREIGN = [fake.fakecuda_foreign_context(i) for i in range(2)]
STACKS = [[], FOREIGN[:1], FOREIGN, [primary.value], [FOREIGN[1], primary.value, FOREIGN[0]]]

def stack():
    return fake.fakecuda_depth(), fake.fakecuda_current()

def push(contexts):
    for ctx in contexts:
        assert drv.cuCtxPushCurrent_v2(ctypes.c_void_p(ctx)) == 0

def pop(n):
    for _ in range(n):
        assert drv.cuCtxPopCurrent_v2(None) == 0

def in_primary(f, *args):
    push([primary.value])
    try:
        return f(*args)
    finally:
        pop(1)

def device_buffer(n):
    p = ctypes.c_uint64()
    assert in_primary(drv.cuMemAlloc_v2, ctypes.byref(p), ctypes.c_size_t(n)) == 0
    return (ctypes.c_char * n).from_address(p.value)

def run(op, contexts):
    # op under the given context stack: the stack is the same after it
    push(contexts)
    before = stack()
    try:
        op()
    finally:
        assert stack() == before, (before, stack())
        pop(len(contexts))

def made(f, *args):
    t.cuda_view_release(f(*args))

def device_bytes(buf):
    out = ctypes.create_string_buffer(len(buf))
    assert in_primary(drv.cuMemcpyDtoH_v2, out, ctypes.c_uint64(ctypes.addressof(buf)), ctypes.c_size_t(len(buf))) == 0
    return out.raw
""" % FAKE

# The model: one GPU view, an adapted view over a host view and a device
# buffer, each with the bytes it must hold (None once a failed call may have
# left it part written); every call of the module that reaches the driver.
MODEL = """
rng = random.Random(SEED)
host = t.cuda_host_view(SHAPE, DT, True)
staged = t.cuda_host_view(SHAPE, DT, False)
gpu = c.CudaImageFactory_allocate_coalesced(SHAPE, DT)
adapted = c.CudaImageFactory_adapt_to_cuda(host)
dev = device_buffer(2 * N)
model = {"gpu": bytes(2 * N), "host": bytes(2 * N), "dev": bytes(2 * N)}

def data():
    return bytes(rng.randrange(256) for _ in range(2 * N))

def copied(source):
    v = c.CudaImageFactory_copy_in_cuda_memory(source)
    try:
        assert t.cuda_view_read(v) == t.cuda_view_read(source)
    finally:
        t.cuda_view_release(v)

def write(view, to, frm, buf=None):
    model[to] = None
    buf = buf if buf is not None else data()
    q.ImageView___write_region(view, FULL, dev if frm == "dev" else buf)
    model[to] = model["dev"] if frm == "dev" else buf

def read(view, frm, to):
    if to == "dev":
        model["dev"] = None
        q.ImageView___read_region(view, FULL, dev)
        model["dev"] = model[frm]
    else:
        out = bytearray(2 * N)
        q.ImageView___read_region(view, FULL, out)
        assert model[frm] is None or out == model[frm], frm

# the first four give back device memory they made
OPS = [lambda: made(c.CudaImageFactory_allocate, SHAPE, DT),
       lambda: made(c.CudaImageFactory_allocate_coalesced, SHAPE, DT),
       lambda: copied(host), lambda: copied(staged),
       lambda: write(gpu, "gpu", "buf"), lambda: write(gpu, "gpu", "dev"),
       lambda: read(gpu, "gpu", "buf"), lambda: read(gpu, "gpu", "dev"),
       lambda: write(adapted, "host", "buf"), lambda: write(adapted, "host", "dev"),
       lambda: read(adapted, "host", "buf"), lambda: read(adapted, "host", "dev")]

"""


def test_every_call_leaves_each_threads_contexts_as_it_found_them():
    out = lines(SETUP + MODEL.replace("SEED", "11") + """
for i in range(300):
    op, contexts = rng.choice(OPS), rng.choice(STACKS)
    if i % 5:
        run(op, contexts)
    else:  # on a thread of its own, whose stack is its own
        mine = stack()
        errors = []
        def other():
            try:
                run(op, contexts)
            except BaseException as e:
                errors.append(e)
        th = threading.Thread(target=other)
        th.start()
        th.join()
        assert not errors and stack() == mine, errors
if model["dev"] is not None:
    assert device_bytes(dev) == model["dev"]
for v in (gpu, adapted, host, staged):
    t.cuda_view_release(v)
in_primary(drv.cuMemFree_v2, ctypes.c_uint64(ctypes.addressof(dev)))
print("live", live(), "stack", stack())
""")
    assert out == ["live 0 stack (0, None)"]


def test_a_driver_failing_each_entry_point_in_turn():
    """Each entry point fails in turn with one of the driver's errors: first
    those that start the driver, then at random within the module's calls.
    A call fails only when an entry point did, with Error naming that entry
    point and that error, and leaves the thread's contexts as they were, or
    says that it could not pop its own (a context that cannot be popped
    stays current); what it made of device memory is freed again. A
    pointer query failing otherwise than "no memory the driver knows" (a
    sticky error of another library's kernel, a driver gone at exit) leaves
    the address unknown: the transfer fails, device buffer or host buffer,
    and never takes device memory for host memory (which would fault)."""
    out = lines(SETUP + """
CODES = {1: "CUDA_ERROR_INVALID_VALUE", 2: "CUDA_ERROR_OUT_OF_MEMORY", 3: "CUDA_ERROR_NOT_INITIALIZED",
         4: "CUDA_ERROR_DEINITIALIZED", 201: "CUDA_ERROR_INVALID_CONTEXT", 700: "CUDA_ERROR_ILLEGAL_ADDRESS",
         999: "unknown error"}
STARTING = ["cuInit", "cuDeviceGetCount", "cuDeviceGet", "cuDevicePrimaryCtxRetain", "cuDeviceGetName",
            "cuDriverGetVersion", "cuDeviceGetAttribute"]
WORKING = ["cuCtxPushCurrent_v2", "cuMemAlloc_v2", "cuMemAllocPitch_v2", "cuMemFree_v2", "cuMemsetD8_v2",
           "cuMemcpyHtoD_v2", "cuMemcpyDtoH_v2", "cuMemcpyDtoD_v2", "cuMemcpy2D_v2", "cuMemcpy2DUnaligned_v2",
           "cuMemcpy3D_v2", "cuPointerGetAttribute", "cuCtxPopCurrent_v2"]
SAID = re.compile(r"CUDA driver: (\\w+) failed: ([\\w ]+) \\((\\d+)\\)$")

def failing(op, symbol, nth, code, sticky, contexts, frees=False):
    # op (which gives back device memory when frees) with the nth call of
    # the symbol from now failing (and every later one when sticky)
    calls = ctypes.CDLL("libcuda.so.1").countcuda_calls
    push(contexts)
    depth, held = stack(), live()
    before = calls(symbol.encode())
    assert fake.fakecuda_fail(symbol.encode(), nth, code, sticky) == 0
    try:
        op()
        said = None
    except proxy.QuelboError as e:
        said = str(e)
    fake.fakecuda_fail(symbol.encode(), 0, 0, 0)
    reached = calls(symbol.encode()) - before >= nth
    stuck = stack()[0] - depth[0]
    for _ in range(stuck):
        assert symbol == "cuCtxPopCurrent_v2" and fake.fakecuda_current() == primary.value, (symbol, depth, stack())
        pop(1)
    assert stack() == depth, (symbol, depth, stack())
    pop(len(contexts))
    # only giving back device memory goes on past a failure: what cannot be
    # freed stays the driver's
    unfreed = frees and symbol in ("cuMemFree_v2", "cuCtxPushCurrent_v2")
    assert not frees or unfreed or live() == held, (symbol, nth, held, live())
    if said is None:
        assert not reached or unfreed or (frees and symbol == "cuCtxPopCurrent_v2"), (symbol, nth)
        return "ok"
    m = SAID.search(said)
    assert reached and m, (symbol, nth, said)
    assert symbol.replace("_v2", "") == m.group(1) and int(m.group(3)) == code, (symbol, code, said)
    assert m.group(2) == CODES[code], said
    return "failed"

rng = random.Random(5)
for symbol in STARTING:
    print(symbol, failing(lambda: made(c.CudaImageFactory_allocate, SHAPE, DT), symbol, 1, rng.choice([2, 3, 999]),
                          0, rng.choice(STACKS)))
# the driver cannot name its error: the code alone
fake.fakecuda_fail(b"cuGetErrorName", 1, 1, 1)
fake.fakecuda_fail(b"cuMemAlloc_v2", 1, 2, 0)
try:
    made(c.CudaImageFactory_allocate, SHAPE, DT)
except proxy.QuelboError as e:
    print(e)
fake.fakecuda_fail(b"cuGetErrorName", 0, 0, 0)
# a call and the pop after it both fail: both named, the primary context left current
fake.fakecuda_fail(b"cuMemAlloc_v2", 1, 2, 0)
fake.fakecuda_fail(b"cuCtxPopCurrent_v2", 1, 201, 0)
try:
    made(c.CudaImageFactory_allocate, SHAPE, DT)
except proxy.QuelboError as e:
    print(e, stack() == (1, primary.value))
pop(1)
""" + MODEL.replace("SEED", "7") + """
outcomes = {}
for i in range(600):
    k, symbol = rng.randrange(len(OPS)), rng.choice(WORKING)
    # "no memory the driver knows" is the driver's word that an address is host memory
    code = rng.choice([c for c in CODES if c != 1 or symbol != "cuPointerGetAttribute"])
    outcome = failing(OPS[k], symbol, rng.randrange(1, 4), code, rng.randrange(2), rng.choice(STACKS), k < 4)
    outcomes[outcome] = outcomes.get(outcome, 0) + 1
print(sorted(outcomes))
for v in (gpu, adapted, host, staged):
    t.cuda_view_release(v)
print("stack", stack())
""", driver="counted")
    assert out[:7] == [s + " failed" for s in ("cuInit", "cuDeviceGetCount", "cuDeviceGet", "cuDevicePrimaryCtxRetain",
                                                "cuDeviceGetName", "cuDriverGetVersion", "cuDeviceGetAttribute")]
    assert out[7:] == ["CUDA driver: cuMemAlloc failed: unknown error (2)",
                       "CUDA driver: cuMemAlloc failed: CUDA_ERROR_OUT_OF_MEMORY (2), then cuCtxPopCurrent failed: "
                       "CUDA_ERROR_INVALID_CONTEXT (201) True", "['failed', 'ok']", "stack (0, None)"]


def test_a_forked_child_cannot_use_the_parents_driver_and_says_so():
    out = lines(SETUP + """
host = t.cuda_host_view(SHAPE, DT, True)
gpu = c.CudaImageFactory_allocate(SHAPE, DT)
adapted = c.CudaImageFactory_adapt_to_cuda(host)
q.ImageView___write_region(gpu, FULL, bytes(i % 251 for i in range(2 * N)))
pid = os.fork()
if pid == 0:
    said = set()
    for view in (gpu, adapted):
        try:
            q.ImageView___read_region(view, FULL, bytearray(2 * N))
        except proxy.QuelboError as e:
            said.add(str(e))
    for f, a in ((c.CudaImageFactory_allocate, (SHAPE, DT)), (c.CudaImageFactory_copy_in_cuda_memory, (host,))):
        try:
            f(*a)
        except proxy.QuelboError as e:
            said.add(str(e))
    del gpu, adapted  # the device memory is the parent's: nothing to free here
    print(sorted(said), stack(), flush=True)
    os._exit(0)
os.waitpid(pid, 0)
out = bytearray(2 * N)
q.ImageView___read_region(gpu, FULL, out)
print(out == bytes(i % 251 for i in range(2 * N)))
""")
    assert out == ["['CUDA driver: cuCtxPushCurrent failed: CUDA_ERROR_NOT_INITIALIZED (3)'] (0, None)", "True"]
