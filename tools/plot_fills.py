#!/usr/bin/python3
"""Turns the executable's four fill files into one PNG and prints their statistics.

Usage: plot_fills.py [directory holding the .bin files] [output.png]
Defaults: test_scripts/ beside this file's parent directory, and fills.png in that directory
(which git ignores). A missing, empty or damaged file is reported in one line, exit status 1.
"""

import os
import sys

import numpy as np

from ndarray import NdarrayError, read_ndarrays

FILES = [
    ("randf_array.bin", "float32", "hbuff_randf (CPU workers)"),
    ("randf_array2.bin", "float32", "dbuff_randf (GPU)"),
    ("randint_array.bin", "int32", "hbuff_randint 0..9 (CPU workers)"),
    ("randint_array2.bin", "int32", "dbuff_randint 0..9 (GPU)"),
]
FLOAT_BINS = 100
# randint(0, 10) reduces 16 bits of the draw: values 0 to 5 have 6554 chances in 65536, 6 to 9 have 6553.
INT_PROBABILITIES = np.array([6554] * 6 + [6553] * 4) / 65536.0


def statistics(values, dtype):
    """Mean, standard deviation, chi-square and its degrees of freedom, and the expected counts."""
    flat = values.ravel().astype(np.float64)
    n = flat.size
    if dtype == "float32":
        observed, edges = np.histogram(flat, bins=FLOAT_BINS, range=(0.0, 1.0))
        expected = np.full(FLOAT_BINS, n / FLOAT_BINS)
    else:
        observed = np.bincount(values.ravel(), minlength=10)[:10]
        edges = None
        expected = n * INT_PROBABILITIES
    chi2 = float(np.sum((observed - expected) ** 2 / expected))
    return flat.mean(), flat.std(), chi2, len(expected) - 1, observed, expected, edges


def load(directory):
    """The first array of each of the four files; raises NdarrayError or OSError naming the file."""
    loaded = []
    for name, dtype, title in FILES:
        path = os.path.join(directory, name)
        arrays = read_ndarrays(path, dtype)
        if not arrays or arrays[0].size == 0:
            raise NdarrayError(f"{path}: holds no elements")
        loaded.append((name, dtype, title, arrays[0]))
    return loaded


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    directory = argv[1] if len(argv) > 1 else os.path.join(here, "..", "test_scripts")
    output = argv[2] if len(argv) > 2 else os.path.join(directory, "fills.png")
    try:
        loaded = load(directory)
    except (OSError, NdarrayError) as e:
        print(f"plot_fills: {e}", file=sys.stderr)
        return 1
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    for ax, (name, dtype, title, values) in zip(axes.ravel(), loaded):
        mean, std, chi2, dof, observed, expected, edges = statistics(values, dtype)
        print(f"{name}: shape {list(values.shape)}  mean {mean:.6f}  std {std:.6f}  chi-square {chi2:.1f} ({dof} dof)")
        if dtype == "float32":
            ax.bar(edges[:-1], observed, width=np.diff(edges), align="edge", color="#4a7ab7", label="observed")
            ax.axhline(expected[0], color="black", linewidth=1, label="expected count")
            # the bins deviate from the expected count by a fraction of a percent
            ax.set_ylim(expected[0] * 0.98, expected[0] * 1.02)
            ax.set_xlabel(f"value ({FLOAT_BINS} bins over [0, 1])")
        else:
            ax.bar(np.arange(10), observed, color="#c4703b", label="observed")
            ax.plot(np.arange(10), expected, "k_", markersize=30, label="expected count")
            ax.set_xticks(range(10))
            ax.set_ylim(expected.min() * 0.995, expected.max() * 1.005)
            ax.set_xlabel("value")
        ax.set_ylabel("count")
        ax.set_title(f"{title}\nmean {mean:.4f}, std {std:.4f}, chi2 {chi2:.1f} / {dof} dof")
        ax.legend(loc="lower right", framealpha=0.9)
    fig.tight_layout()
    fig.savefig(output, dpi=80)
    print(f"wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
