#!/usr/bin/env python3
"""The Python package's fills beside numpy's default generator, in one process.

Each round times vuvuvera3.randf(n, state) and numpy.random.default_rng().random(n, dtype=float32)
(and the float64, normal and preallocated forms), alternating which goes first, and prints per
pair the median ratio of ours to numpy's over the rounds and its spread (largest less smallest).
Both allocate their result array, as the calls are written; the out= forms reuse one.

Then numpy's Generator over the package's bit generator against numpy's Generator over its own
bit generators (PCG64, its default, SFC64, MT19937, Philox), the same call into the same array:
numpy calls a bit generator once per number, so these measure the bit generator itself.

Usage: python bench/python_fills.py [n] [rounds]  (with the package installed: pip install .)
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
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    state, rng = vv.Xoroshiro64ss(1), np.random.default_rng(1)
    out32, out64 = np.empty(n, np.float32), np.empty(n, np.float64)
    pairs = [
        ("randf(n)", lambda: vv.randf(n, state), "random(n, dtype=float32)", lambda: rng.random(n, dtype=np.float32)),
        ("rand(n)", lambda: vv.rand(n, state), "random(n)", lambda: rng.random(n)),
        ("randf(out=)", lambda: vv.randf(None, state, out=out32), "random(out=, float32)",
         lambda: rng.random(out=out32, dtype=np.float32)),
        ("randnf(n)", lambda: vv.randnf(n, state), "standard_normal(n, dtype=float32)",
         lambda: rng.standard_normal(n, dtype=np.float32)),
        ("randn(out=)", lambda: vv.randn(None, state, out=out64), "standard_normal(out=)",
         lambda: rng.standard_normal(out=out64)),
    ]
    ours_g = np.random.Generator(vv.Xoroshiro64ss(1))
    for peer in (np.random.PCG64, np.random.SFC64, np.random.MT19937, np.random.Philox):
        theirs_g = np.random.Generator(peer(1))
        name = peer.__name__
        pairs += [
            ("G.random(out=)", lambda: ours_g.random(out=out64), f"{name} G.random(out=)",
             lambda g=theirs_g: g.random(out=out64)),
            ("G.random(out=, f32)", lambda: ours_g.random(out=out32, dtype=np.float32),
             f"{name} G.random(out=, float32)", lambda g=theirs_g: g.random(out=out32, dtype=np.float32)),
            ("G.standard_normal", lambda: ours_g.standard_normal(out=out64), f"{name} G.standard_normal(out=)",
             lambda g=theirs_g: g.standard_normal(out=out64)),
        ]
    print(f"n = {n}, {rounds} rounds; ratio = our time / numpy's (below 1: faster); "
          "G: numpy's Generator over Xoroshiro64ss, or over the bit generator named")
    for ours_name, ours, theirs_name, theirs in pairs:
        ratios, ours_s = [], []
        for r in range(rounds):
            if r % 2 == 0:
                a, b = best_of(ours), best_of(theirs)
            else:
                b, a = best_of(theirs), best_of(ours)
            ratios.append(a / b)
            ours_s.append(a)
        print(f"{ours_name:20s} vs {theirs_name:36s} ratio {statistics.median(ratios):.3f} "
              f"(spread {max(ratios) - min(ratios):.3f}), ours {statistics.median(ours_s) * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
