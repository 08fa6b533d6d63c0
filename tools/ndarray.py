"""Reader for the ndarray files that vuvuvera3 writes.

One array is an int32 dimension count, that many int32 dimensions, then the elements in index
order (present only when there is at least one dimension and none is zero), all little-endian with
no padding. Several arrays may follow one another in one file; the element type is not stored.
"""

import math
import os
import stat

import numpy as np

MAX_NDIM = 32
MAX_COUNT = 2**31 - 1
DTYPES = {"float32": np.dtype("<f4"), "int32": np.dtype("<i4")}


class NdarrayError(ValueError):
    """A file that is not a well-formed sequence of ndarrays."""


def read_ndarrays(path, dtype):
    """Returns every array of the file, each shaped by its dimensions.

    dtype is "float32" or "int32". An array of no dimensions has no stored element and is returned
    as an empty one-dimensional array, as is an empty one whose other dimensions' product numpy
    cannot hold. Raises NdarrayError, naming the file and the array, for truncated or corrupt
    files, element counts beyond 2**31 - 1 (what the library's int counts), and anything but a
    regular file (a device such as /dev/zero never ends), refused before it is opened.
    """
    if dtype not in DTYPES:
        raise ValueError(f"element type must be one of {sorted(DTYPES)}, not {dtype!r}")
    element = DTYPES[dtype]
    # Before it is opened: opening a FIFO with no writer would block, a directory would not read.
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise NdarrayError(f"{path}: not a regular file")
    with open(path, "rb") as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):  # replaced since the check
            raise NdarrayError(f"{path}: not a regular file")
        size = info.st_size
        arrays = []
        at = 0
        while at < size:
            index = len(arrays)

            def take(n, what):
                data = f.read(n)
                if len(data) < n:
                    raise NdarrayError(f"{path}: array {index}: truncated {what}")
                return data

            if size - at < 4:
                raise NdarrayError(f"{path}: array {index}: truncated header ({size - at} bytes left of 4)")
            ndim = int(np.frombuffer(take(4, "header"), "<i4")[0])
            at += 4
            if ndim < 0 or ndim > MAX_NDIM:
                raise NdarrayError(f"{path}: array {index}: dimension count {ndim} outside 0..{MAX_NDIM}")
            if size - at < 4 * ndim:
                raise NdarrayError(f"{path}: array {index}: truncated header ({ndim} dimensions announced)")
            dims = [int(d) for d in np.frombuffer(take(4 * ndim, "header"), "<i4")]
            at += 4 * ndim
            if any(d < 0 for d in dims):
                raise NdarrayError(f"{path}: array {index}: negative dimension in {dims}")
            count = math.prod(dims) if ndim > 0 else 0  # Python integers: no wrap-around
            if count > MAX_COUNT:
                raise NdarrayError(f"{path}: array {index}: {count} elements for shape {dims}, more than {MAX_COUNT}")
            need = count * element.itemsize
            if size - at < need:
                raise NdarrayError(
                    f"{path}: array {index}: truncated body ({size - at} of {need} bytes for shape {dims})")
            data = np.frombuffer(take(need, "body"), element, count).copy()
            at += need
            arrays.append(_shaped(data, dims) if ndim > 0 else data.reshape((0,)))
    return arrays


def _shaped(data, dims):
    """The array in its dimensions; an empty one whose other dimensions' product numpy cannot
    hold (the C++ reader gives it as no element) as an empty one-dimensional array."""
    try:
        return data.reshape(dims)
    except ValueError:
        if data.size == 0:
            return data.reshape((0,))
        raise
