"""layout="hbuff": the hbuff_ fills' buffers and states for any worker count, against the library's
own fills on this machine, against the layout worker by worker, and byte for byte against the
executable's four files."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import vuvuvera3 as vv

SEED = 12345


def words_of(state):
    w = state.state["state"]
    return w["s0"], w["s1"]


def worker_state(start, k):
    """The state worker k of a split draws from: the caller's with k added to s0, stepped once."""
    s0, s1 = words_of(start)
    worker = vv.Xoroshiro64ss.from_words((s0 + k) % 2**32, s1)
    worker.random_raw()
    return worker


FILLS = [
    ("randf", lambda n, s, **kw: vv.randf(n, s, **kw)),
    ("rand", lambda n, s, **kw: vv.rand(n, s, **kw)),
    ("randnf", lambda n, s, **kw: vv.randnf(n, s, **kw)),
    ("randn", lambda n, s, **kw: vv.randn(n, s, **kw)),
    ("randint", lambda n, s, **kw: vv.randint(n, -7, 1000, s, **kw)),
]


# Sizes for which this machine's planner gives 1, 2, 3, ... up to its largest worker count.
SIZES = [1000, 1025, 2048, 3 * 1024 + 17, 5000, 7 * 1024 + 3, 100_003, 1 << 20]


@pytest.mark.parametrize("kind,fill", FILLS)
def test_a_given_worker_count_is_the_librarys_fill_when_the_planner_gives_it(kind, fill):
    seen = set()
    for n in SIZES:
        w = vv.planned_workers(n)
        seen.add(w)
        ours, theirs = vv.Xoroshiro64ss(SEED), vv.Xoroshiro64ss(SEED)
        by_count = fill(n, ours, layout="hbuff", workers=w)
        by_library = fill(n, theirs, layout="hbuff")  # hbuff_<kind> itself, its planner's count
        assert by_count.tobytes() == by_library.tobytes(), f"{kind}, n = {n}, {w} workers"
        assert ours == theirs, f"{kind}, n = {n}, {w} workers: the states part"
    assert len(seen) >= 2, f"the planner gave only {seen} workers here: the sizes test too little"


@pytest.mark.parametrize("n,workers", [(10_007, 6), (10_007, 8), (10_007, 3), (5, 8), (2**11, 2)])
def test_each_workers_slice_is_the_successive_draws_of_its_split_state(n, workers):
    start = vv.Xoroshiro64ss(SEED)
    state = vv.Xoroshiro64ss(SEED)
    got = vv.rand(n, state, layout="hbuff", workers=workers)
    chunk = max(1, n // workers)
    for k in range(workers):
        first = k * chunk
        last = n if k == workers - 1 else min(n, first + chunk)
        if first >= n:
            break
        expected = worker_state(start, k).random_raw(last - first).astype(np.float64) * 2.0**-32
        np.testing.assert_array_equal(got[first:last], expected, err_msg=f"worker {k} of {workers}")
    assert state == worker_state(start, workers)  # rand_state_increment(W): the caller's only change
    normal = vv.randnf(n, vv.Xoroshiro64ss(SEED), layout="hbuff", workers=workers)
    last_slice = (workers - 1) * chunk
    if last_slice < n:  # the last worker's first deviate comes from its first two draws
        np.testing.assert_array_equal(normal[last_slice], vv.randnf(1, worker_state(start, workers - 1))[0])


def test_one_worker_draws_from_the_callers_state_itself():
    state = vv.Xoroshiro64ss(SEED)
    got = vv.randf(3000, state, layout="hbuff", workers=1)
    np.testing.assert_array_equal(got, vv.randf(3000, vv.Xoroshiro64ss(SEED)))
    assert state == vv.Xoroshiro64ss(SEED).advance(3000)


def test_the_planners_counts():
    assert [vv.planned_workers(n, 16) for n in (0, 1024, 1025, 3 * 1024, 8 * 1024, 16777216)] == [1, 1, 1, 3, 8, 8]
    assert vv.planned_workers(16777216, 8) == 6  # the hardware thread count less two
    assert vv.planned_workers(16777216, 2) == 1
    assert vv.planned_workers(16777216) == min(8, max(1, (os.cpu_count() or 1) - 2))


@pytest.mark.parametrize("call,error,message", [
    (lambda: vv.randf(8, vv.Xoroshiro64ss(0), workers=4), ValueError, "give it with layout='hbuff'"),
    (lambda: vv.randf(8, vv.Xoroshiro64ss(0), layout="like_dbuff", workers=4), ValueError, "layout='hbuff'"),
    (lambda: vv.randf(8, vv.Xoroshiro64ss(0), layout="hbuff", workers=0), ValueError, "at least 1"),
    (lambda: vv.randf(8, vv.Xoroshiro64ss(0), layout="hbuff", workers=-2), ValueError, "workers must lie"),
    (lambda: vv.randf(8, vv.Xoroshiro64ss(0), layout="hbuff", workers=2.0), TypeError, "workers must be an integer"),
    (lambda: vv.planned_workers(-1), ValueError, "n must not be negative"),
    (lambda: vv.planned_workers(10, hardware_threads=-1), ValueError, "hardware_threads must lie"),
])
def test_careless_worker_counts(call, error, message):
    with pytest.raises(error, match=message):
        call()


EXECUTABLE = os.environ.get("VUVUVERA3_EXECUTABLE")


@pytest.mark.skipif(not EXECUTABLE, reason="needs the executable: set VUVUVERA3_EXECUTABLE to it "
                    "(scripts/check-python.sh builds one and does)")
def test_the_executables_files_are_reproduced_byte_for_byte(tmp_path):
    out = tmp_path / "files"
    out.mkdir()
    run = subprocess.run([EXECUTABLE, "--output-dir", str(out)], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    # The executable draws from the library's global state, which starts as seed 0's expansion;
    # its CPU fills split it among the planner's workers for 4096 x 4096 elements on this machine.
    n = 4096 * 4096
    workers = vv.planned_workers(n)
    state = vv.Xoroshiro64ss(0)
    made = {
        "randf_array.bin": vv.randf(n, state, layout="hbuff", workers=workers),
        "randf_array2.bin": vv.randf(n, state, layout="like_dbuff"),
        "randint_array.bin": vv.randint(n, 0, 10, state, layout="hbuff", workers=workers),
        "randint_array2.bin": vv.randint(n, 0, 10, state, layout="like_dbuff"),
    }
    for name, array in made.items():
        mine = tmp_path / name
        vv.write(mine, array.reshape(4096, 4096))
        theirs = pathlib.Path(out / name)
        assert theirs.stat().st_size == 67_108_876, name
        assert mine.read_bytes() == theirs.read_bytes(), f"{name} differs from the executable's"
