#!/usr/bin/python3
"""Turns the executable's four fill files into one PNG and prints their statistics.

Usage: plot_fills.py [--backend host|cuda] [directory holding the .bin files] [output.png]
Defaults: the host backend (scripts/run.sh builds it), test_scripts/ beside this file's parent
directory, and fills.png in that directory (which git ignores). The backend names where the
dbuff_ fills ran: on the host backend their GPU kernels run on CPU threads. A missing, empty or
damaged file is reported in one line, exit status 1.
"""

import os
import sys

import numpy as np

from ndarray import NdarrayError, read_ndarrays

FILES = [
    ("randf_array.bin", "float32", "hbuff_randf (CPU workers)"),
    ("randf_array2.bin", "float32", "dbuff_randf"),
    ("randint_array.bin", "int32", "hbuff_randint 0..9 (CPU workers)"),
    ("randint_array2.bin", "int32", "dbuff_randint 0..9"),
]
# Where the dbuff_ fills' kernels ran, by the backend the executable was built with.
DEVICE_RUNS_ON = {"host": "host backend, kernel on CPU threads", "cuda": "GPU"}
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


def titled(title, backend):
    """A panel's title: the dbuff_ fills say where their kernel ran."""
    return f"{title} ({DEVICE_RUNS_ON[backend]})" if title.startswith("dbuff_") else title


def mark_cut_axis(ax, bottom):
    """Marks a y axis that does not start at 0: a break on its spine and the value it starts at."""
    kwargs = dict(transform=ax.transAxes, color="black", clip_on=False, linewidth=1)
    for y in (0.0, 0.02):
        ax.plot((-0.015, 0.015), (y - 0.01, y + 0.01), **kwargs)
    ax.set_ylabel(f"count (axis cut: starts at {bottom:,.0f})")


def draw(loaded, backend):
    """The figure of the four panels, and each file's statistics line."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    lines = []
    for ax, (name, dtype, title, values) in zip(axes.ravel(), loaded):
        mean, std, chi2, dof, observed, expected, edges = statistics(values, dtype)
        lines.append(f"{name}: shape {list(values.shape)}  mean {mean:.6f}  std {std:.6f}  chi-square {chi2:.1f} ({dof} dof)")
        if dtype == "float32":
            ax.bar(edges[:-1], observed, width=np.diff(edges), align="edge", color="#4a7ab7", label="observed")
            ax.axhline(expected[0], color="black", linewidth=1, label="expected count")
            # the bins deviate from the expected count by a fraction of a percent: shown cut
            bottom, top = expected[0] * 0.98, expected[0] * 1.02
            ax.set_xlabel(f"value ({FLOAT_BINS} bins over [0, 1])")
        else:
            ax.bar(np.arange(10), observed, color="#c4703b", label="observed")
            ax.plot(np.arange(10), expected, "k_", markersize=30, label="expected count")
            ax.set_xticks(range(10))
            bottom, top = expected.min() * 0.995, expected.max() * 1.005
            ax.set_xlabel("value")
        ax.set_ylim(bottom, top)
        ax.ticklabel_format(axis="y", style="plain", useOffset=False)
        mark_cut_axis(ax, bottom)
        ax.set_title(f"{titled(title, backend)}\nmean {mean:.4f}, std {std:.4f}, chi2 {chi2:.1f} / {dof} dof")
        ax.legend(loc="lower right", framealpha=0.9)
    fig.tight_layout()
    return fig, lines


def main(argv):
    args = argv[1:]
    backend = "host"
    if args and args[0].startswith("--backend"):
        value = args[0].partition("=")[2] if "=" in args[0] else (args[1] if len(args) > 1 else "")
        args = args[1:] if "=" in args[0] else args[2:]
        if value not in DEVICE_RUNS_ON:
            print(f"plot_fills: --backend must be one of {sorted(DEVICE_RUNS_ON)}, not {value!r}", file=sys.stderr)
            return 2
        backend = value
    here = os.path.dirname(os.path.abspath(__file__))
    directory = args[0] if args else os.path.join(here, "..", "test_scripts")
    output = args[1] if len(args) > 1 else os.path.join(directory, "fills.png")
    try:
        loaded = load(directory)
    except (OSError, NdarrayError) as e:
        print(f"plot_fills: {e}", file=sys.stderr)
        return 1
    fig, lines = draw(loaded, backend)
    for line in lines:
        print(line)
    fig.savefig(output, dpi=80)
    print(f"wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
