#!/usr/bin/python3
"""Turns the executable's four fill files into one PNG and prints their statistics.

Usage: plot_fills.py [directory holding the .bin files] [output.png]
Defaults: test_scripts/ beside this file's parent directory, and fills.png in that directory.
"""

import os
import sys

import numpy as np

from ndarray import read_ndarrays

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


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    directory = argv[1] if len(argv) > 1 else os.path.join(here, "..", "test_scripts")
    output = argv[2] if len(argv) > 2 else os.path.join(directory, "fills.png")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    for ax, (name, dtype, title) in zip(axes.ravel(), FILES):
        arrays = read_ndarrays(os.path.join(directory, name), dtype)
        values = arrays[0]
        mean, std, chi2, dof, observed, expected, edges = statistics(values, dtype)
        print(f"{name}: shape {list(values.shape)}  mean {mean:.6f}  std {std:.6f}  chi-square {chi2:.1f} ({dof} dof)")
        if dtype == "float32":
            ax.hist(values.ravel(), bins=FLOAT_BINS, range=(0, 1), density=True, color="#4a7ab7")
            ax.axhline(1.0, color="black", linewidth=1, label="uniform density")
            ax.set_ylim(0.98, 1.02)  # the bins deviate from 1 by a fraction of a percent
        else:
            ax.bar(np.arange(10), observed, color="#c4703b", label="observed")
            ax.plot(np.arange(10), expected, "k_", markersize=30, label="expected")
            ax.set_xticks(range(10))
            ax.set_ylim(expected.min() * 0.995, expected.max() * 1.005)
        ax.set_title(f"{title}\nmean {mean:.4f}, std {std:.4f}, chi2 {chi2:.1f} / {dof} dof")
        ax.legend(loc="lower right", framealpha=0.9)
    fig.tight_layout()
    fig.savefig(output, dpi=80)
    print(f"wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
