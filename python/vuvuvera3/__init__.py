"""The random streams of vuvuvera3 in numpy, bit for bit those of the library's CPU and GPU fills.

``Xoroshiro64ss(seed)`` is the library's generator state (``xs64ss_state(seed)``) as a numpy bit
generator: ``numpy.random.Generator(Xoroshiro64ss(42))`` runs numpy's distributions on the
library's stream, and ``Xoroshiro64ss()`` seeds one from the operating system's entropy, as
numpy's own bit generators do. ``randf``, ``rand``, ``randint``, ``randnf`` and ``randn`` fill new
(or given) arrays exactly as the library's ``hbuff_*_stream`` fills do, with
``layout="like_dbuff"`` as its GPU fills do and with ``layout="hbuff"`` as its ``hbuff_`` fills do
for a given worker count (``planned_workers``), and advance the state as the C++ fill does.
``read`` and ``write`` use the library's ndarray reader and writer.
"""

from ._api import (NdarrayError, Xoroshiro64ss, planned_workers, rand, randf, randint, randn, randnf, read,
                   write)

__all__ = ["Xoroshiro64ss", "randf", "rand", "randint", "randnf", "randn", "planned_workers", "read", "write",
           "NdarrayError"]

for _name in __all__:
    globals()[_name].__module__ = __name__  # as users name them: vuvuvera3.Xoroshiro64ss
del _name
