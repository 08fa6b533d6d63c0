#!/usr/bin/env python3
"""numpy's Generator over the package's bit generator beside numpy's own bit generators.

numpy's distributions call a bit generator once per number through its bitgen_t's function
pointers, so this measures the bit generator itself: Generator(Xoroshiro64ss(1)) against
Generator(PCG64(1)) (numpy's default) and its other bit generators, on the same call into the
same preallocated array. Each round times both, alternating which goes first, each the best of
five calls; per pair it prints the median ratio of our time to theirs over the rounds and its
spread (largest less smallest). Below 1: ours is faster.

Usage: python bench/python_bit_generator.py [n] [rounds]  (with the package installed: pip install .)
"""
import statistics
import sys
import time

import numpy as np

import vuvuvera3 as vv


def best_of(call, reps=5):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1 << 24
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    out64 = np.empty(n, np.float64)
    out32 = np.empty(n, np.float32)
    calls = [
        ("random(out=) float64", lambda g: g.random(out=out64)),
        ("random(out=, float32)", lambda g: g.random(out=out32, dtype=np.float32)),
        ("standard_normal(out=)", lambda g: g.standard_normal(out=out64)),
    ]
    peers = [("PCG64", np.random.PCG64), ("SFC64", np.random.SFC64), ("MT19937", np.random.MT19937),
             ("Philox", np.random.Philox)]
    ours = np.random.Generator(vv.Xoroshiro64ss(1))
    print(f"n = {n}, {rounds} rounds; ratio = time over Xoroshiro64ss / time over the peer (below 1: faster)")
    for call_name, call in calls:
        for peer_name, peer in peers:
            theirs = np.random.Generator(peer(1))
            ratios, ours_s = [], []
            for r in range(rounds):
                if r % 2 == 0:
                    a, b = best_of(lambda: call(ours)), best_of(lambda: call(theirs))
                else:
                    b, a = best_of(lambda: call(theirs)), best_of(lambda: call(ours))
                ratios.append(a / b)
                ours_s.append(a)
            print(f"{call_name:24s} vs {peer_name:8s} ratio {statistics.median(ratios):.3f} "
                  f"(spread {max(ratios) - min(ratios):.3f}), ours {statistics.median(ours_s) * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
