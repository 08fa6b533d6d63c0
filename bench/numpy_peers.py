#!/usr/bin/env python3
"""The single-worker fills beside numpy's generators, side by side.

Each round runs the single-worker benchmarks of fills_bench (one process, the median of its
iterations) and then numpy's fills of the same size into a preallocated array (the median of as
many calls), and takes the ratio per fill; rounds alternate which goes first. Prints, per pair,
the median ratio over the rounds and its spread (largest less smallest).

Usage: bench/numpy_peers.py [path/to/fills_bench] [rounds]
"""
import json
import subprocess
import sys
import time

try:
    import numpy as np
except ImportError:
    sys.exit("numpy is not installed: scripts/install-python-deps.sh installs it for /usr/bin/python3")

N = 1 << 24
REPS = 5

# (our benchmark, numpy peer label, numpy fill of a preallocated array)
PAIRS = [
    ("BM_single_worker_randf/16777216", "PCG64 random(float32)",
     lambda g, out: g.random(out=out, dtype=np.float32), np.float32, np.random.PCG64),
    ("BM_single_worker_rand/16777216", "PCG64 random(float64)",
     lambda g, out: g.random(out=out), np.float64, np.random.PCG64),
    ("BM_single_worker_randnf/16777216", "PCG64 standard_normal(float32)",
     lambda g, out: g.standard_normal(out=out, dtype=np.float32), np.float32, np.random.PCG64),
    ("BM_single_worker_randn/16777216", "PCG64 standard_normal(float64)",
     lambda g, out: g.standard_normal(out=out), np.float64, np.random.PCG64),
    ("BM_single_worker_randnf/16777216", "Philox standard_normal(float32)",
     lambda g, out: g.standard_normal(out=out, dtype=np.float32), np.float32, np.random.Philox),
]


def ours(binary):
    names = sorted({p[0] for p in PAIRS})
    flt = "^(" + "|".join(names) + ")/"
    out = subprocess.run([binary, "--benchmark_filter=" + flt, "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    seconds = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/iterations")[0]
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        seconds[name] = b["real_time"] * scale
    return seconds


def theirs():
    seconds = {}
    for name, label, fill, dtype, bitgen in PAIRS:
        g = np.random.Generator(bitgen(1))
        out = np.empty(N, dtype=dtype)
        fill(g, out)  # pages touched before timing
        t = []
        for _ in range(REPS):
            a = time.perf_counter()
            fill(g, out)
            t.append(time.perf_counter() - a)
        seconds[label] = sorted(t)[len(t) // 2]
    return seconds


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/fills_bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ratios = {(p[0], p[1]): [] for p in PAIRS}
    for r in range(rounds):
        if r % 2 == 0:
            a, b = ours(binary), theirs()
        else:
            b, a = theirs(), ours(binary)
        for name, label, *_ in PAIRS:
            ratios[(name, label)].append(a[name] / b[label])
    print(f"numpy {np.__version__}, {N} elements, {rounds} rounds")
    print("| ours (one worker) | numpy | ratio (median) | spread |")
    print("|---|---|---|---|")
    for (name, label), v in ratios.items():
        v.sort()
        print(f"| {name.split('/')[0][3:]} | {label} | {v[len(v) // 2]:.2f} | {v[-1] - v[0]:.2f} |")


if __name__ == "__main__":
    main()
