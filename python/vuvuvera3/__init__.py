"""The random streams of vuvuvera3 in numpy, bit for bit those of the library's CPU and GPU fills.

``Xoroshiro64ss(seed)`` is the library's generator state (``xs64ss_state(seed)``) as a numpy bit
generator: ``numpy.random.Generator(Xoroshiro64ss(42))`` runs numpy's distributions on the
library's stream. ``randf``, ``rand``, ``randint``, ``randnf`` and ``randn`` fill new (or given)
arrays exactly as the library's ``hbuff_*_stream`` fills do, or, with ``layout="like_dbuff"``, as its
GPU fills do, and advance the state as the C++ fill does. ``read`` and ``write`` use the library's
ndarray reader and writer.
"""

import operator
import os
import stat
import threading

import numpy as np

from . import _core

__all__ = ["Xoroshiro64ss", "randf", "rand", "randint", "randnf", "randn", "read", "write", "NdarrayError"]

_U32 = 1 << 32
_U64 = 1 << 64


def _integer(value, what, limit, bound_text):
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not 0 <= v < limit:
        raise ValueError(f"{what} must lie in 0 .. {bound_text}, not {v}")
    return v


def _word(value, what):
    return _integer(value, what, _U32, "2**32 - 1")


def _steps(value):
    return _integer(value, "steps", _U64, "2**64 - 1")


class Xoroshiro64ss:
    """The library's xoroshiro64** state as a numpy bit generator.

    ``Xoroshiro64ss(seed)`` is ``xs64ss_state(seed)``: the splitmix32 expansion of a 32-bit seed.
    The bit generator's outputs, from the state's successive 32-bit words w0, w1, ...:

    - 32-bit: each word, ``xs64ss_next`` of the state;
    - 64-bit: two consecutive words, the first in the low half (``w0 | w1 << 32``), so an array of
      them viewed as ``uint32`` is the 32-bit stream in order;
    - double: the top 53 bits of the 64-bit output times 2**-53, in [0, 1);
    - raw (``random_raw`` of numpy's bit generators): each word.

    numpy's distributions take as many words as they need, so their results are numpy's own
    functions of the library's stream. ``lock`` is held by numpy's Generator and by this module's
    fills while they draw.
    """

    def __init__(self, seed):
        self._core = _core.State.from_seed(_word(seed, "seed"))
        self.lock = threading.Lock()

    @classmethod
    def from_words(cls, s0, s1):
        """The state {s0, s1} itself (``xs64ss_state(s0, s1)``)."""
        self = cls.__new__(cls)
        self._core = _core.State(_word(s0, "s0"), _word(s1, "s1"))
        self.lock = threading.Lock()
        return self

    @property
    def capsule(self):
        """A PyCapsule named "BitGenerator" holding the bitgen_t, for numpy's Generator."""
        return self._core.capsule()

    @property
    def state(self):
        """The state as a dict: {"bit_generator": "Xoroshiro64ss", "state": {"s0": ..., "s1": ...}}."""
        with self.lock:
            s0, s1 = self._core.words()
        return {"bit_generator": "Xoroshiro64ss", "state": {"s0": s0, "s1": s1}}

    @state.setter
    def state(self, value):
        if not isinstance(value, dict) or value.get("bit_generator") != "Xoroshiro64ss":
            raise ValueError("state must be a dict whose 'bit_generator' is 'Xoroshiro64ss'")
        words = value.get("state")
        if not isinstance(words, dict) or set(words) != {"s0", "s1"}:
            raise ValueError("state['state'] must be a dict of exactly 's0' and 's1'")
        s0, s1 = _word(words["s0"], "s0"), _word(words["s1"], "s1")
        with self.lock:
            self._core.set_words(s0, s1)

    def advance(self, steps):
        """Advances the state by steps draws at once (``xs64ss_jump``), as that many 32-bit
        outputs would; returns self."""
        n = _steps(steps)
        with self.lock:
            self._core.advance(n)
        return self

    def jumped(self, steps):
        """A new bit generator: this state advanced by steps draws; this one is unchanged."""
        with self.lock:
            s0, s1 = self._core.words()
        return Xoroshiro64ss.from_words(s0, s1).advance(steps)

    def random_raw(self, size=None):
        """The next 32-bit words, as numpy's bit generators' random_raw gives its raw outputs."""
        if size is None:
            with self.lock:
                return self._core.next_uint32()
        out = np.empty(size, dtype=np.uint64)
        flat = out.reshape(-1)
        with self.lock:
            for i in range(flat.size):
                flat[i] = self._core.next_uint32()
        return out

    def __reduce__(self):
        s = self.state["state"]
        return (Xoroshiro64ss.from_words, (s["s0"], s["s1"]))

    def __eq__(self, other):
        return isinstance(other, Xoroshiro64ss) and self.state == other.state

    __hash__ = None

    def __repr__(self):
        s = self.state["state"]
        return f"Xoroshiro64ss.from_words(0x{s['s0']:08X}, 0x{s['s1']:08X})"


_LAYOUTS = ("stream", "like_dbuff")


def _prepare(n, state, out, dtype):
    if not isinstance(state, Xoroshiro64ss):
        raise TypeError(f"state must be a vuvuvera3.Xoroshiro64ss, not {type(state).__name__}")
    if out is None:
        try:
            count = operator.index(n)
        except TypeError:
            raise TypeError(f"n must be an integer, not {type(n).__name__}") from None
        if count < 0:
            raise ValueError(f"n must not be negative, not {count}")
        if count > 2**31 - 1:
            raise ValueError(f"n must be at most 2**31 - 1 (what the library's fills count), not {count}")
        return np.empty(count, dtype=dtype)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"out must be of dtype {np.dtype(dtype).name}, not {out.dtype.name}")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError("out must be a writeable C-contiguous array")
    if n is not None and operator.index(n) != out.size:
        raise ValueError(f"n is {n} but out has {out.size} elements")
    return out


def _fill(fill, n, state, out, dtype, layout, *args):
    if layout not in _LAYOUTS:
        raise ValueError(f"layout must be one of {_LAYOUTS}, not {layout!r}")
    result = _prepare(n, state, out, dtype)
    with state.lock:
        status = fill(state._core, result.reshape(-1), *args, layout == "like_dbuff")
    if status != 1:
        raise MemoryError("the fill could not allocate its tables; the state is unchanged")
    return result


def randf(n, state, out=None, layout="stream"):
    """n float32 draws of ``randf``: element i is the i-th draw of state (``hbuff_randf_stream``),
    or with layout="like_dbuff" the buffer ``dbuff_randf`` fills from it (``hbuff_randf_like_dbuff``).
    The state advances as the C++ fill advances it. With out, fills that array and returns it."""
    return _fill(_core.fill_randf, n, state, out, np.float32, layout)


def rand(n, state, out=None, layout="stream"):
    """n float64 draws of ``rand`` (see randf)."""
    return _fill(_core.fill_rand, n, state, out, np.float64, layout)


def randnf(n, state, out=None, layout="stream"):
    """n float32 normal deviates of ``randnf``, two draws each (see randf)."""
    return _fill(_core.fill_randnf, n, state, out, np.float32, layout)


def randn(n, state, out=None, layout="stream"):
    """n float64 normal deviates of ``randn``, two draws each (see randf)."""
    return _fill(_core.fill_randn, n, state, out, np.float64, layout)


def randint(n, a, b, state, out=None, layout="stream"):
    """n int32 draws of ``randint(a, b)``: a + (16 bits of the draw) mod (b - a) (see randf)."""
    lo, hi = operator.index(a), operator.index(b)
    for name, v in (("a", lo), ("b", hi)):
        if not -(2**31) <= v < 2**31:
            raise ValueError(f"{name} must fit an int32, not {v}")
    return _fill(_core.fill_randint, n, state, out, np.int32, layout, lo, hi)


class NdarrayError(ValueError):
    """A file that is not a well-formed sequence of ndarrays."""


_REASONS = {
    -4: "truncated header",
    -5: "dimension count outside 0..32",
    -6: "negative dimension",
    -7: "element count beyond 2**31 - 1",
    -8: "truncated body",
    -9: "out of memory",
    -10: "read error",
}
_DTYPES = {"float32": (np.float32, _core.read_float32, _core.write_float32),
           "int32": (np.int32, _core.read_int32, _core.write_int32)}


def _dtype_entry(dtype):
    try:
        name = np.dtype(dtype).name
    except TypeError:
        name = None
    if name not in _DTYPES:
        raise TypeError(f"dtype must be float32 or int32, not {dtype!r}")
    return _DTYPES[name]


def read(path, dtype):
    """Every array of an ndarray file, through the library's reader, each shaped by its
    dimensions (an array of no dimensions has no stored element: an empty 1-d array, as is an
    empty one whose other dimensions' product numpy cannot hold). dtype is
    float32 or int32 (the file does not say). Raises NdarrayError, naming the file and the array,
    for a corrupt or truncated file and for anything but a regular file (a FIFO or a device is
    refused before it is opened)."""
    _, reader, _ = _dtype_entry(dtype)
    path = os.fspath(path)
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode):
        raise NdarrayError(f"{path}: not a regular file")
    arrays, status, index = reader(path)
    if status != 0:
        raise NdarrayError(f"{path}: array {index}: {_REASONS.get(status, f'refused (status {status})')}")
    return [_shaped(data, dims) for dims, data in arrays]


def _shaped(data, dims):
    if not dims:
        return data
    try:
        return data.reshape(dims)
    except ValueError:  # empty, but numpy cannot hold the other dimensions' product: as the reader
        return data     # gives it, no element, in one dimension


def write(path, array, append=False):
    """Writes a float32 or int32 array as one ndarray (appended with append=True), through the
    library's writer. A shape the reader would refuse is refused (NdarrayError); a failed or short
    write raises OSError."""
    a = np.asarray(array)
    _, _, writer = _dtype_entry(a.dtype)
    if a.ndim == 0:
        raise NdarrayError("a 0-dimensional array has no ndarray form; give it a shape such as (1,)")
    dims = [int(d) for d in a.shape]
    if len(dims) > _core.NDARRAY_MAX_NDIM or any(d > 2**31 - 1 for d in dims):
        raise NdarrayError(f"shape {tuple(dims)} refused: at most 32 dimensions of at most 2**31 - 1")
    status = writer(os.fspath(path), dims, np.ascontiguousarray(a).reshape(-1), append)
    if status == -2:
        raise NdarrayError(f"shape {tuple(dims)} refused: the element count does not fit an int")
    if status != 1:
        raise OSError(f"{os.fspath(path)}: the write failed or was short")
