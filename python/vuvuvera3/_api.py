"""The package's implementation; vuvuvera3 exports its public names (see vuvuvera3.__doc__)."""

import operator
import os
import stat
import threading

import numpy as np
from numpy.random.bit_generator import ISeedSequence

from . import _core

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


def _nonzero(s0, s1):
    if s0 == 0 and s1 == 0:
        raise ValueError("the all-zero state is refused: xoroshiro64** draws only zeros from it")
    return s0, s1


def _entropy(seed):
    """A SeedSequence over a sequence of non-negative integers, as numpy's bit generators take one."""
    if isinstance(seed, (str, bytes, float, complex)) or np.ndim(seed) != 1:
        raise TypeError("seed must be an integer in 0 .. 2**32 - 1 (the library's seed), a numpy.random.SeedSequence, "
                        f"a sequence of integers or None, not {type(seed).__name__}")
    return np.random.SeedSequence(seed)


def _words_of(seed_seq):
    """The state words a SeedSequence gives: the first pair of its words that is not all zero
    (the first pair, but once in 2**64)."""
    count = 2
    while True:
        words = seed_seq.generate_state(count, np.uint32)
        for i in range(0, count, 2):
            if words[i] or words[i + 1]:
                return int(words[i]), int(words[i + 1])
        count *= 2


class Xoroshiro64ss:
    """The library's xoroshiro64** state as a numpy bit generator.

    ``Xoroshiro64ss(seed)`` for an integer seed is ``xs64ss_state(seed)``: the splitmix32 expansion
    of a 32-bit seed, the library's own seeding. ``Xoroshiro64ss()`` (seed None) seeds from the
    operating system's entropy through ``numpy.random.SeedSequence``, as numpy's own bit
    generators do; a ``SeedSequence`` (or a sequence of integers, its entropy) gives the state
    words its ``generate_state(2, numpy.uint32)`` gives, and ``spawn`` makes independent children
    of such a bit generator. The all-zero state, from which xoroshiro64** draws only zeros, is
    refused.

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

    def __init__(self, seed=None):
        self.lock = threading.Lock()
        self._seed_seq = None
        if seed is not None and not isinstance(seed, ISeedSequence):
            try:
                library_seed = operator.index(seed)
            except TypeError:
                seed = _entropy(seed)
            else:
                self._core = _core.State.from_seed(_word(library_seed, "seed"))
                return
        self._seed_seq = np.random.SeedSequence() if seed is None else seed
        self._core = _core.State(*_words_of(self._seed_seq))

    @classmethod
    def from_words(cls, s0, s1):
        """The state {s0, s1} itself (``xs64ss_state(s0, s1)``); not both zero."""
        self = cls.__new__(cls)
        self._core = _core.State(*_nonzero(_word(s0, "s0"), _word(s1, "s1")))
        self._seed_seq = None
        self.lock = threading.Lock()
        return self

    @classmethod
    def _restored(cls, s0, s1, seed_seq):
        self = cls.from_words(s0, s1)
        self._seed_seq = seed_seq
        return self

    @property
    def seed_seq(self):
        """The SeedSequence this bit generator was seeded from, or None for an integer seed or
        given words."""
        return self._seed_seq

    def spawn(self, n_children):
        """n_children new bit generators seeded from children of this one's SeedSequence, as
        numpy's BitGenerator.spawn (and Generator.spawn over this bit generator) make them."""
        if self._seed_seq is None or not hasattr(self._seed_seq, "spawn"):
            raise TypeError("spawn needs a bit generator seeded from a numpy.random.SeedSequence (or from None); "
                            "an integer seed is the library's own 32-bit seed and has no children")
        return [type(self)(child) for child in self._seed_seq.spawn(n_children)]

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
        s0, s1 = _nonzero(_word(words["s0"], "s0"), _word(words["s1"], "s1"))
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

    def random_raw(self, size=None, output=True):
        """The next 32-bit words, as numpy's bit generators' random_raw gives its raw outputs: one
        int for size None, else a uint64 array of that shape (None with output=False)."""
        if size is None:
            with self.lock:
                word = self._core.next_uint32()
            return word if output else None
        out = np.empty(size, dtype=np.uint64)
        with self.lock:
            self._core.fill_raw(out.reshape(-1))
        return out if output else None

    def __reduce__(self):
        s = self.state["state"]
        return (Xoroshiro64ss._restored, (s["s0"], s["s1"], self._seed_seq))

    def __eq__(self, other):
        return isinstance(other, Xoroshiro64ss) and self.state == other.state

    __hash__ = None

    def __repr__(self):
        s = self.state["state"]
        return f"Xoroshiro64ss.from_words(0x{s['s0']:08X}, 0x{s['s1']:08X})"


_LAYOUTS = {"stream": 0, "like_dbuff": 1, "hbuff": 2}
_FAILURES = {
    "stream": "the fill failed; the state is unchanged",
    "like_dbuff": "the fill could not allocate its table of GPU thread states; the state is unchanged",
    "hbuff": "the fill could not start a worker thread or allocate its tables; the array is incomplete",
}


def planned_workers(n, hardware_threads=None):
    """The worker count W that the library's planner gives an ``hbuff_`` fill of n elements: 1 up
    to 1024 elements, else n // 1024 capped by the hardware thread count less two and by 8 (at
    least 1). hardware_threads is this machine's (what the fills read) unless given: the count of
    the machine whose ``hbuff_`` buffers are to be reproduced (``layout="hbuff"``)."""
    count = _count(n)
    if hardware_threads is None:
        return _core.planned_workers(count)
    threads = _integer(hardware_threads, "hardware_threads", 2**31, "2**31 - 1")
    return _core.planned_workers_for(count, threads)


def _count(n):
    try:
        count = operator.index(n)
    except TypeError:
        raise TypeError(f"n must be an integer, not {type(n).__name__}") from None
    if count < 0:
        raise ValueError(f"n must not be negative, not {count}")
    if count > 2**31 - 1:
        raise ValueError(f"n must be at most 2**31 - 1 (what the library's fills count), not {count}")
    return count


def _prepare(n, state, out, dtype):
    if not isinstance(state, Xoroshiro64ss):
        raise TypeError(f"state must be a vuvuvera3.Xoroshiro64ss, not {type(state).__name__}")
    if out is None:
        return np.empty(_count(n), dtype=dtype)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        if out.dtype.newbyteorder("=") == np.dtype(dtype):
            raise TypeError(f"out must be of dtype {np.dtype(dtype).name} in the machine's byte order, not "
                            f"{'big' if out.dtype.byteorder == '>' else 'little'}-endian ({out.dtype.str!r}): "
                            f"fill a native array and convert it with .astype({out.dtype.str!r})")
        raise TypeError(f"out must be of dtype {np.dtype(dtype).name}, not {out.dtype.name}")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError("out must be a writeable C-contiguous array")
    if n is not None and operator.index(n) != out.size:
        raise ValueError(f"n is {n} but out has {out.size} elements")
    return out


def _fill(fill, n, state, out, dtype, layout, workers, *args):
    if layout not in _LAYOUTS:
        raise ValueError(f"layout must be one of {tuple(_LAYOUTS)}, not {layout!r}")
    if workers is not None and layout != "hbuff":
        raise ValueError(f"workers is the hbuff_ fills' worker count: give it with layout='hbuff', not {layout!r}")
    count = 0 if workers is None else _integer(workers, "workers", 2**31, "2**31 - 1")
    if workers is not None and count == 0:
        raise ValueError("workers must be at least 1")
    result = _prepare(n, state, out, dtype)
    with state.lock:
        status = fill(state._core, result.reshape(-1), *args, _LAYOUTS[layout], count)
    if status != 1:
        raise MemoryError(_FAILURES[layout])
    return result


def randf(n, state, out=None, layout="stream", workers=None):
    """n float32 draws of ``randf``: element i is the i-th draw of state (``hbuff_randf_stream``);
    with layout="like_dbuff" the buffer ``dbuff_randf`` fills from it (``hbuff_randf_like_dbuff``);
    with layout="hbuff" the buffer ``hbuff_randf`` fills from it when the planner gives it
    ``workers`` workers (this machine's planner when workers is None: see planned_workers).
    The state advances as the C++ fill advances it. With out, fills that array and returns it."""
    return _fill(_core.fill_randf, n, state, out, np.float32, layout, workers)


def rand(n, state, out=None, layout="stream", workers=None):
    """n float64 draws of ``rand`` (see randf)."""
    return _fill(_core.fill_rand, n, state, out, np.float64, layout, workers)


def randnf(n, state, out=None, layout="stream", workers=None):
    """n float32 normal deviates of ``randnf``, two draws each (see randf)."""
    return _fill(_core.fill_randnf, n, state, out, np.float32, layout, workers)


def randn(n, state, out=None, layout="stream", workers=None):
    """n float64 normal deviates of ``randn``, two draws each (see randf)."""
    return _fill(_core.fill_randn, n, state, out, np.float64, layout, workers)


def randint(n, a, b, state, out=None, layout="stream", workers=None):
    """n int32 draws of ``randint(a, b)``: a + (16 bits of the draw) mod (b - a), in [a, b) (see
    randf). b must exceed a, as numpy's Generator.integers requires (the C++ draw also takes
    b <= a, by its formula)."""
    lo, hi = operator.index(a), operator.index(b)
    for name, v in (("a", lo), ("b", hi)):
        if not -(2**31) <= v < 2**31:
            raise ValueError(f"{name} must fit an int32, not {v}")
    if hi <= lo:
        raise ValueError(f"b must be greater than a: randint draws from [a, b), and a = {lo}, b = {hi} is empty")
    return _fill(_core.fill_randint, n, state, out, np.int32, layout, workers, lo, hi)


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
    a = a.astype(a.dtype.newbyteorder("="), copy=False)  # the file holds the values in the machine's order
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
