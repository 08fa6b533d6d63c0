"""ndarray files through the library's reader and writer, and the refusals tools/ndarray.py makes."""

import os
import struct

import numpy as np
import pytest

import vuvuvera3 as vv


def le32(*values):
    return struct.pack(f"<{len(values)}i", *values)


@pytest.mark.parametrize("array", [
    np.arange(6, dtype=np.float32).reshape(2, 3),
    np.array([-5, 0, 2**31 - 1], dtype=np.int32),
    np.zeros((4, 0), dtype=np.float32),
    np.ones((1,) * 31 + (2,), dtype=np.float32),  # the most dimensions there may be
])
def test_round_trips(tmp_path, array):
    path = tmp_path / "a.bin"
    vv.write(path, array)
    (back,) = vv.read(path, array.dtype)
    assert back.dtype == array.dtype and back.shape == array.shape
    np.testing.assert_array_equal(back, array)


def test_several_arrays_in_one_file_and_the_byte_layout(tmp_path):
    path = tmp_path / "two.bin"
    vv.write(path, np.array([1.5, 2.5], dtype=np.float32))
    vv.write(path, np.array([[7]], dtype=np.float32), append=True)
    assert path.read_bytes() == le32(1, 2) + struct.pack("<2f", 1.5, 2.5) + le32(2, 1, 1) + struct.pack("<f", 7)
    first, second = vv.read(path, "float32")
    np.testing.assert_array_equal(first, [1.5, 2.5])
    assert second.shape == (1, 1)


def test_an_empty_shape_with_huge_dimensions_reads_as_the_cpp_reader_gives_it(tmp_path):
    path = tmp_path / "empty.bin"
    path.write_bytes(le32(3, 0, 2**31 - 1, 2**31 - 1))
    (back,) = vv.read(path, "float32")
    assert back.size == 0


@pytest.mark.parametrize("contents,reason", [
    (b"\x02\x00", "array 0: truncated header"),
    (le32(33) + le32(*([1] * 33)), "array 0: dimension count outside 0..32"),
    (le32(33), "array 0: dimension count outside 0..32"),  # refused before any dimension is read
    (le32(2, 3, -1), "array 0: negative dimension"),
    (le32(2, 65536, 65536), "array 0: element count beyond"),
    (le32(1, 4) + struct.pack("<2f", 1, 2), "array 0: truncated body"),
    (le32(1, 1) + struct.pack("<f", 1) + le32(1, 9), "array 1: truncated body"),
])
def test_corrupt_files_raise_naming_the_file_and_the_array(tmp_path, contents, reason):
    path = tmp_path / "bad.bin"
    path.write_bytes(contents)
    with pytest.raises(vv.NdarrayError, match=f"bad.bin: {reason}"):
        vv.read(path, "float32")


def test_what_is_not_a_regular_file_is_refused_before_it_is_opened(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)  # opening it with no writer would block
    for path in (fifo, tmp_path, "/dev/zero"):
        with pytest.raises(vv.NdarrayError, match="not a regular file"):
            vv.read(path, "float32")
    with pytest.raises(FileNotFoundError):
        vv.read(tmp_path / "missing.bin", "float32")


def test_bad_element_types_and_shapes_are_refused(tmp_path):
    with pytest.raises(TypeError, match="float32 or int32"):
        vv.read(tmp_path / "x.bin", np.float64)
    with pytest.raises(TypeError, match="float32 or int32"):
        vv.write(tmp_path / "x.bin", np.zeros(3))
    with pytest.raises(vv.NdarrayError, match="0-dimensional"):
        vv.write(tmp_path / "x.bin", np.float32(1))
    with pytest.raises(vv.NdarrayError, match="at most 32 dimensions"):
        vv.write(tmp_path / "x.bin", np.zeros((1,) * 33, dtype=np.float32))
    with pytest.raises(FileNotFoundError):
        vv.write(tmp_path / "no" / "such" / "dir.bin", np.zeros(3, dtype=np.float32))


def test_a_full_disk_is_a_failed_write():
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    with pytest.raises(OSError, match="write failed"):
        vv.write("/dev/full", np.zeros(1 << 16, dtype=np.float32))
