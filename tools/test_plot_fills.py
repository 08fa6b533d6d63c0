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


if __name__ == "__main__":
    unittest.main()
