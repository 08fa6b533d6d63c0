"""Reader for the ndarray files that vuvuvera3 writes.

One array is an int32 dimension count, that many int32 dimensions, then the elements in index
order (present only when there is at least one dimension and none is zero), all little-endian with
no padding. Several arrays may follow one another in one file; the element type is not stored.
"""

import numpy as np

MAX_NDIM = 32
DTYPES = {"float32": np.dtype("<f4"), "int32": np.dtype("<i4")}


class NdarrayError(ValueError):
    """A file that is not a well-formed sequence of ndarrays."""


def read_ndarrays(path, dtype):
    """Returns every array of the file, each shaped by its dimensions.

    dtype is "float32" or "int32". An array of no dimensions has no stored element and is returned
    as an empty one-dimensional array. Raises NdarrayError for truncated or corrupt files.
    """
    if dtype not in DTYPES:
        raise ValueError(f"element type must be one of {sorted(DTYPES)}, not {dtype!r}")
    element = DTYPES[dtype]
    with open(path, "rb") as f:
        raw = f.read()
    arrays = []
    at = 0
    while at < len(raw):
        index = len(arrays)
        if len(raw) - at < 4:
            raise NdarrayError(f"{path}: array {index}: truncated header ({len(raw) - at} bytes left of 4)")
        ndim = int(np.frombuffer(raw, "<i4", 1, at)[0])
        at += 4
        if ndim < 0 or ndim > MAX_NDIM:
            raise NdarrayError(f"{path}: array {index}: dimension count {ndim} outside 0..{MAX_NDIM}")
        if len(raw) - at < 4 * ndim:
            raise NdarrayError(f"{path}: array {index}: truncated header ({ndim} dimensions announced)")
        dims = [int(d) for d in np.frombuffer(raw, "<i4", ndim, at)]
        at += 4 * ndim
        if any(d < 0 for d in dims):
            raise NdarrayError(f"{path}: array {index}: negative dimension in {dims}")
        count = int(np.prod(dims, dtype=np.int64)) if ndim > 0 else 0
        need = count * element.itemsize
        if len(raw) - at < need:
            raise NdarrayError(
                f"{path}: array {index}: truncated body ({len(raw) - at} of {need} bytes for shape {dims})")
        data = np.frombuffer(raw, element, count, at).copy()
        at += need
        arrays.append(data.reshape(dims) if ndim > 0 and count > 0 else data.reshape(dims if ndim > 0 else (0,)))
    return arrays
