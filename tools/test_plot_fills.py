"""The plot script turns a bad input into one line and a failing status, never a traceback."""

import contextlib
import io
import os
import tempfile
import unittest

import numpy as np

import plot_fills


class BadInputs(unittest.TestCase):
    def run_main(self, directory):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = plot_fills.main(["plot_fills.py", directory, os.path.join(directory, "out.png")])
        return status, err.getvalue()

    def test_missing_empty_and_truncated_files(self):
        header = np.array([2, 4096, 4096], dtype="<i4").tobytes()
        for name, content in [("missing", None), ("empty", b""), ("truncated", header + b"\0" * 10)]:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                if content is not None:
                    with open(os.path.join(d, "randf_array.bin"), "wb") as f:
                        f.write(content)
                status, err = self.run_main(d)
                self.assertEqual(status, 1)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn("randf_array.bin", err)
                self.assertFalse(os.path.exists(os.path.join(d, "out.png")))


class Panels(unittest.TestCase):
    @staticmethod
    def loaded():
        gen = np.random.default_rng(1)
        floats = gen.random((64, 64), dtype=np.float32)
        ints = gen.integers(0, 10, (64, 64), dtype=np.int32)
        return [(name, dtype, title, floats if dtype == "float32" else ints)
                for name, dtype, title in plot_fills.FILES]

    def test_device_fills_say_where_their_kernel_ran(self):
        for backend, where in [("host", "(host backend, kernel on CPU threads)"), ("cuda", "(GPU)")]:
            with self.subTest(backend):
                fig, _ = plot_fills.draw(self.loaded(), backend)
                titles = [ax.get_title().split("\n")[0] for ax in fig.axes]
                self.assertEqual(titles, [
                    "hbuff_randf (CPU workers)", f"dbuff_randf {where}",
                    "hbuff_randint 0..9 (CPU workers)", f"dbuff_randint 0..9 {where}"])

    def test_every_y_axis_starts_at_zero_or_says_it_is_cut(self):
        fig, _ = plot_fills.draw(self.loaded(), "host")
        for ax in fig.axes:
            bottom = ax.get_ylim()[0]
            if bottom != 0:
                self.assertIn(f"axis cut: starts at {bottom:,.0f}", ax.get_ylabel(), ax.get_title())

    def test_an_unknown_backend_is_refused(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(plot_fills.main(["plot_fills.py", "--backend", "gpu"]), 2)
        self.assertIn("--backend must be one of ['cuda', 'host']", err.getvalue())


if __name__ == "__main__":
    unittest.main()
