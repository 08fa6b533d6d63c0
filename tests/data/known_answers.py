#!/usr/bin/env python3
"""The known answers of tests/data from the generator's published formulas, in plain Python with no
part of the library: xoroshiro64** from the SplitMix32 expansion of a seed, and the draws' formulas
on its raw words.

    known_answers.py streams   the first eight draws of each kind and seed (stream_known_answers.txt;
                               the randn lines excepted: they take the library's own logarithm and
                               cosine, whose last bits Python's math does not reproduce)
    known_answers.py fills     hashes of long one-worker fills (fill_known_answers.txt)
"""

import math
import struct
import sys

MASK = 0xFFFFFFFF
SEEDS = (0, 42, 4294967295)


def splitmix32(counter):
    counter = (counter + 0x9E3779B9) & MASK
    z = counter
    z ^= z >> 16
    z = (z * 0x21F0AAAD) & MASK
    z ^= z >> 15
    z = (z * 0x735A2D97) & MASK
    z ^= z >> 15
    return counter, z


def seeded(seed):
    """xs64ss_state(seed): the first mixed value dropped, the next two the state's words."""
    counter, _ = splitmix32(seed)
    counter, s0 = splitmix32(counter)
    _, s1 = splitmix32(counter)
    return [s0, s1]


def rotl(x, k):
    return ((x << k) | (x >> (32 - k))) & MASK


def step(s):
    """One xoroshiro64** step: the state advanced in place, the raw word returned."""
    a = s[0]
    b = s[1] ^ a
    out = (rotl((a * 0x9E3779BB) & MASK, 5) * 5) & MASK
    s[0] = rotl(a, 26) ^ b ^ ((b << 9) & MASK)
    s[1] = rotl(b, 13)
    return out


def to_float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def float32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def float64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


# Each kind: (generator steps per element, its bytes, element from raw words). u * 2^-32 is exact
# in double, so rounding it to float32 rounds as the float conversion of u does.
def randf(u):
    return struct.pack("<f", u * 2.0**-32)


def rand(u):
    return struct.pack("<d", u * 2.0**-32)


def randint(a, b):
    def element(u):
        width = (b - a) & MASK
        v = (u >> 1) & 0xFFFF
        value = a if width == 0 else (a + v % width) & MASK
        return struct.pack("<I", value & MASK)

    return element


def randnf(u1, u2):
    """In double from float inputs, rounded once to float (as the library's host draw)."""
    radius = math.sqrt(math.log(to_float32(u1 * 2.0**-32)) * -2.0)
    angle = to_float32(to_float32(u2 * 2.0**-32) * to_float32(2 * math.pi))
    return float32_bits(math.cos(angle) * radius)


def streams():
    for seed in SEEDS:
        s = seeded(seed)
        print(f"randui32 {seed} : " + " ".join(f"{step(s):08X}" for _ in range(8)))
        s = seeded(seed)
        print(f"randf {seed} : " + " ".join(f"{float32_bits(to_float32(step(s) * 2.0**-32)):08X}" for _ in range(8)))
        s = seeded(seed)
        print(f"rand {seed} : " + " ".join(f"{float64_bits(step(s) * 2.0**-32):016X}" for _ in range(8)))
        s = seeded(seed)
        print(f"randnf {seed} : " + " ".join(f"{randnf(step(s), step(s)):08X}" for _ in range(8)))
        s = seeded(seed)
        values = [struct.unpack("<i", randint(-5, 1000)(step(s)))[0] for _ in range(8)]
        print(f"randint {seed} -5 1000 : " + " ".join(str(v) for v in values))


def fnv1a64(chunks):
    h = 0xCBF29CE484222325
    for chunk in chunks:
        for byte in chunk:
            h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


# Lengths past the lanes' threshold (2^14): every lane a few rounds with a remainder, and one past
# 4 MiB of floats, where the lanes stream their stores to memory.
FILL_LENGTHS = (16 * 16 * 67 + 5, 100003, (1 << 20) + 7)


def fills():
    print(FILLS_HEADER)
    # randint: widths the lanes convert in vectors, and one wider than 16 bits, which they do not.
    kinds = (("randf", "", randf), ("rand", "", rand), ("randint", " -5 1000", randint(-5, 1000)),
             ("randint", " 0 10", randint(0, 10)), ("randint", " 0 100000", randint(0, 100000)))
    for name, args, element in kinds:
        for seed in SEEDS:
            for n in FILL_LENGTHS:
                s = seeded(seed)
                h = fnv1a64(element(step(s)) for _ in range(n))
                print(f"{name} {seed}{args} {n} : {h:016X} {s[0]:08X} {s[1]:08X}")


FILLS_HEADER = """\
# Known answers of long fills of the one-step kinds, which every instruction-set variant of the CPU
# fills' lanes must give: kind seed [a b] n : the FNV-1a 64 hash of the n elements' little-endian
# bytes (float32 and float64 bits, int32 values), then the state's words s0 s1 after the n draws.
# Produced by `python3 tests/data/known_answers.py fills` from the generator's formulas alone.
# kind seed [a b] n : hash s0 s1"""


if __name__ == "__main__":
    {"streams": streams, "fills": fills}[sys.argv[1] if len(sys.argv) > 1 else "streams"]()
