"""The library's conversions of values between element types, written with
numpy: the model of the adapting views' reads and writes."""
import numpy as np


def expected(a, dtype, in_range, out_range):
    """The library's conversion of `a` into dtype, written with numpy: a map
    that changes no value converts as astype does (integers saturated)."""
    scale = (out_range[1] - out_range[0]) / (in_range[1] - in_range[0])
    unchanged = scale == 1 and in_range[0] == out_range[0]
    with np.errstate(all="ignore"):
        if unchanged and np.issubdtype(dtype, np.floating):
            return a.astype(dtype)
        if unchanged and np.issubdtype(a.dtype, np.integer):
            info = np.iinfo(dtype)
            return np.clip(a.astype(object), info.min, info.max).astype(dtype)
        mapped = (a.astype(np.float64) - in_range[0]) * scale + out_range[0]
        if np.issubdtype(dtype, np.floating):
            return mapped.astype(dtype)
        info = np.iinfo(dtype)
        r = np.rint(mapped)
        low, high = r <= float(info.min), r >= float(info.max)
        middle = ~(low | high | np.isnan(r))
        out = np.zeros(a.shape, dtype)
        out[middle] = r[middle].astype(dtype)
        out[low], out[high] = info.min, info.max
        return out


def standard(dtype):
    if np.issubdtype(dtype, np.floating):
        return (0.0, 1.0)
    info = np.iinfo(dtype)
    return (float(info.min), float(info.max))
