"""Every road of GPU copies (linear, coalesced, sub-box, per-plane, staged)
against raw driver copies of the same bytes, both timed by quelbo_cuda_check
in one run, interleaved: the device check's bench, each road's ratio beside
the floor gpu/device-check holds it to. Here it runs over the stand-in driver
of the tests (tests/fakecuda: host memory behind PROT_NONE pages, each driver
copy opening the pages it touches), so the figures show our overhead and the
cost of each driver copy there, not a GPU's; gpu/device-check gives them on a
real GPU, and fails a road below its floor."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from timing import section  # noqa: E402

BUILD = os.environ.get("QUELBO_BUILD_DIR") or os.path.join(HERE, "..", "build", "quelbo")
ROOT = os.path.dirname(os.path.abspath(BUILD))
with open(os.path.join(HERE, "..", "gpu", "device-check")) as f:
    FLOOR = float(re.search(r"--floor ([\d.]+)", f.read()).group(1))

env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(ROOT, "countcuda"),
           COUNTCUDA_DRIVER=os.path.join(ROOT, "fakecuda", "libcuda.so.1"))
out = subprocess.run([os.path.join(BUILD, "quelbo_cuda_check"), "--bench", "256"], env=env, capture_output=True,
                     text=True, check=True).stdout
section("GPU copies, 256 MiB (stand-in driver of the tests: host memory, not a GPU), ratio = ours / raw speed")
for name, ours, anchor, raw, ratio in re.findall(
        r"^road (.+?): ours ([\d.]+) GiB/s, raw (.+?) ([\d.]+) GiB/s, ratio ([\d.]+)", out, re.M):
    verdict = "at or above" if float(ratio) >= FLOOR else "BELOW"
    print(f"{name}: ours {ours} GiB/s, driver {anchor} {raw} GiB/s, ratio {ratio} (higher is better), "
          f"floor {FLOOR:.2f}: {verdict}")
