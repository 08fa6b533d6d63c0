"""Tests of the Python ndarray reader against files the library writes.

VV_NDARRAY_SAMPLES names the sample writer built with the tests (tests/ndarray_samples).
"""

import os
import subprocess
import tempfile
import unittest

import numpy as np

from ndarray import NdarrayError, read_ndarrays


def le32(*values):
    return np.array(values, dtype="<i4").tobytes()


class ReaderOnLibraryFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        writer = os.environ.get("VV_NDARRAY_SAMPLES")
        if not writer:
            raise unittest.SkipTest("VV_NDARRAY_SAMPLES is not set")
        cls.dir = tempfile.mkdtemp()
        subprocess.run([writer, cls.dir], check=True)

    def test_float_file_with_several_arrays(self):
        arrays = read_ndarrays(os.path.join(self.dir, "floats.bin"), "float32")
        self.assertEqual(len(arrays), 3)
        np.testing.assert_array_equal(arrays[0], np.arange(6, dtype=np.float32).reshape(2, 3) * 0.5)
        self.assertEqual(arrays[1].shape, (4, 0))
        np.testing.assert_array_equal(arrays[2], np.array([-1.5, 1e30, 0.25], dtype=np.float32))

    def test_int_file_with_several_arrays(self):
        arrays = read_ndarrays(os.path.join(self.dir, "ints.bin"), "int32")
        self.assertEqual(len(arrays), 3)
        np.testing.assert_array_equal(arrays[0], np.array([[-1, 0], [7, 2147483647]], dtype=np.int32))
        self.assertEqual(arrays[1].size, 0)  # no dimensions: the lone element is not stored
        self.assertEqual(arrays[2].shape, (2, 1, 3))
        np.testing.assert_array_equal(arrays[2].ravel(), np.arange(6) - 3)

    def test_fill_file_is_uniform(self):
        arrays = read_ndarrays(os.path.join(self.dir, "fill.bin"), "float32")
        values = arrays[0]
        self.assertEqual(values.shape, (256, 256))
        self.assertTrue(0.0 <= values.min() and values.max() <= 1.0)
        self.assertAlmostEqual(float(values.mean()), 0.5, delta=0.01)


class ReaderRefusesBadFiles(unittest.TestCase):
    # Each case with the reason it must be refused for, so that a refusal for another reason
    # (a bound missed and the body then found short) fails.
    CASES = [
        ("partial count", b"\x02\x00", "array 0: truncated header (2 bytes left of 4)"),
        ("missing dimensions", le32(3, 2), "array 0: truncated header (3 dimensions announced)"),
        ("negative count", le32(-1), "array 0: dimension count -1 outside 0..32"),
        ("count too large", le32(33) + le32(*([1] * 33)), "array 0: dimension count 33 outside 0..32"),
        ("count too large, no dimensions", le32(33), "array 0: dimension count 33 outside 0..32"),
        ("negative dimension", le32(2, 3, -1), "array 0: negative dimension in [3, -1]"),
        ("truncated body", le32(1, 4) + np.array([1, 2], dtype="<f4").tobytes(),
         "array 0: truncated body (8 of 16 bytes for shape [4])"),
        ("second array truncated", le32(1, 1) + np.array([1], dtype="<f4").tobytes() + le32(1),
         "array 1: truncated header (1 dimensions announced)"),
        ("count wraps in int64", le32(4, 65536, 65536, 65536, 65536),
         "array 0: 18446744073709551616 elements for shape [65536, 65536, 65536, 65536], more than 2147483647"),
        ("count beyond int32", le32(2, 65536, 32768),
         "array 0: 2147483648 elements for shape [65536, 32768], more than 2147483647"),
    ]

    def test_cases(self):
        for name, data, reason in self.CASES:
            with self.subTest(name), tempfile.NamedTemporaryFile(suffix=".bin") as f:
                f.write(data)
                f.flush()
                with self.assertRaises(NdarrayError) as caught:
                    read_ndarrays(f.name, "float32")
                self.assertEqual(str(caught.exception), f"{f.name}: {reason}")

    def test_empty_with_large_dimensions_is_accepted(self):
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(le32(3, 65536, 65536, 0))
            f.flush()
            (array,) = read_ndarrays(f.name, "float32")
            self.assertEqual(array.shape, (65536, 65536, 0))

    def test_empty_beyond_what_numpy_holds_is_empty_as_the_cpp_reader_gives_it(self):
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(le32(3, 0, 2**31 - 1, 2**31 - 1))
            f.flush()
            (array,) = read_ndarrays(f.name, "float32")
            self.assertEqual(array.size, 0)

    def test_the_most_dimensions_there_may_be(self):
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(le32(32, *([1] * 31 + [2])) + np.array([1.5, 2.5], dtype="<f4").tobytes())
            f.flush()
            (array,) = read_ndarrays(f.name, "float32")
            self.assertEqual(array.shape, (1,) * 31 + (2,))
            np.testing.assert_array_equal(array.ravel(), [1.5, 2.5])

    def test_directories_and_fifos_are_refused_before_they_are_opened(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "fifo")
            os.mkfifo(fifo)  # opened with no writer, it would block
            for path in (d, fifo):
                with self.subTest(path), self.assertRaises(NdarrayError) as caught:
                    read_ndarrays(path, "float32")
                self.assertIn("not a regular file", str(caught.exception))

    def test_endless_device_is_refused(self):
        with self.assertRaises(NdarrayError) as caught:
            read_ndarrays("/dev/zero", "float32")
        self.assertIn("/dev/zero", str(caught.exception))

    def test_unknown_element_type(self):
        with self.assertRaises(ValueError):
            read_ndarrays("/dev/null", "float64")


if __name__ == "__main__":
    unittest.main()
