"""The bit generator and the fills against the library's draws: the known answers the C++ tests
check too, numpy's Generator on the stream, jumps, pickling, the GIL, and careless arguments."""

import pathlib
import pickle
import threading
import time

import numpy as np
import pytest

import vuvuvera3 as vv

KNOWN = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "stream_known_answers.txt"


def known_answers():
    rows = []
    for line in KNOWN.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        head, values = line.split(":")
        words = head.split()
        kind, seed, ab = words[0], int(words[1]), tuple(int(w) for w in words[2:])
        rows.append((kind, seed, ab, values.split()))
    assert rows, f"no known answer in {KNOWN}"
    return rows


FILLS = {"randf": (vv.randf, np.uint32), "rand": (vv.rand, np.uint64), "randnf": (vv.randnf, np.uint32),
         "randn": (vv.randn, np.uint64)}


@pytest.mark.parametrize("kind,seed,ab,values", known_answers())
def test_known_answers_shared_with_the_cpp_tests(kind, seed, ab, values):
    state = vv.Xoroshiro64ss(seed)
    if kind == "randui32":
        assert [f"{w:08X}" for w in state.random_raw(8)] == values
    elif kind == "randint":
        assert [str(v) for v in vv.randint(8, ab[0], ab[1], state)] == values
    else:
        fill, as_bits = FILLS[kind]
        digits = 2 * np.dtype(as_bits).itemsize
        assert [f"{int(b):0{digits}X}" for b in fill(8, state).view(as_bits)] == values


def raw_words(seed, n):
    return vv.Xoroshiro64ss(seed).random_raw(n).astype(np.uint32)


def test_long_fills_are_the_draws_of_the_raw_stream_and_advance_the_state():
    n = 100_003  # past the lanes' thresholds, with a remainder
    words = raw_words(7, 2 * n + 1)
    state = vv.Xoroshiro64ss(7)
    np.testing.assert_array_equal(vv.randf(n, state), words[:n].astype(np.float32) * np.float32(2.0**-32))
    following = vv.Xoroshiro64ss(7).advance(n)
    assert state == following
    state = vv.Xoroshiro64ss(7)
    np.testing.assert_array_equal(vv.rand(n, state), words[:n].astype(np.float64) * 2.0**-32)
    a, b = -3, 1000
    expected = a + ((words[:n] >> 1) & 0xFFFF).astype(np.int64) % (b - a)
    np.testing.assert_array_equal(vv.randint(n, a, b, vv.Xoroshiro64ss(7)), expected.astype(np.int32))
    state = vv.Xoroshiro64ss(7)
    vv.randn(n, state)
    assert state == vv.Xoroshiro64ss(7).advance(2 * n)  # two draws per normal deviate


def test_out_is_filled_in_place_and_returned():
    out = np.zeros(1000, dtype=np.float32)
    got = vv.randnf(None, vv.Xoroshiro64ss(3), out=out)
    assert got is out
    np.testing.assert_array_equal(out, vv.randnf(1000, vv.Xoroshiro64ss(3)))
    grid = np.zeros((10, 100), dtype=np.float64)
    vv.rand(1000, vv.Xoroshiro64ss(3), out=grid)
    np.testing.assert_array_equal(grid.reshape(-1), vv.rand(1000, vv.Xoroshiro64ss(3)))


def test_the_gpu_layout_and_its_state():
    # Element t (t below the GPU thread count S) is the first draw of thread t, whose state is the
    # caller's with t added to s0 and one step taken; the caller's state ends with S added so.
    n = 300_000
    start = vv.Xoroshiro64ss(11)
    s0, s1 = start.state["state"]["s0"], start.state["state"]["s1"]
    state = vv.Xoroshiro64ss(11)
    got = vv.randf(n, state, layout="like_dbuff")
    threads = (n + 131072) // 131072 * 128
    for t in (0, 1, 127, threads - 1):
        thread = vv.Xoroshiro64ss.from_words((s0 + t) % 2**32, s1)
        thread.random_raw()
        assert got[t] == np.float32(thread.random_raw()) * np.float32(2.0**-32)
    after = vv.Xoroshiro64ss.from_words((s0 + threads) % 2**32, s1)
    after.random_raw()
    assert state == after
    assert not np.array_equal(got, vv.randf(n, vv.Xoroshiro64ss(11)))  # another layout


def test_numpy_generators_run_on_the_stream():
    g = np.random.Generator(vv.Xoroshiro64ss(5))
    words = raw_words(5, 64)
    as64 = words[0::2].astype(np.uint64) | (words[1::2].astype(np.uint64) << np.uint64(32))
    np.testing.assert_array_equal(g.integers(0, 2**64, size=4, dtype=np.uint64, endpoint=False), as64[:4])
    g = np.random.Generator(vv.Xoroshiro64ss(5))
    np.testing.assert_array_equal(g.random(3), (as64[:3] >> np.uint64(11)).astype(np.float64) * 2.0**-53)
    g = np.random.Generator(vv.Xoroshiro64ss(5))
    x = g.standard_normal(200_000)
    assert abs(x.mean()) < 0.01 and abs(x.std() - 1) < 0.01
    assert 0 <= g.integers(0, 10) < 10
    assert g.permutation(10).tolist() != list(range(10))


def test_jumps_state_and_pickling():
    state = vv.Xoroshiro64ss(9)
    ahead = state.jumped(1000)
    assert state == vv.Xoroshiro64ss(9)  # jumped leaves its source alone
    words = raw_words(9, 1010)
    np.testing.assert_array_equal(ahead.random_raw(10).astype(np.uint32), words[1000:])
    assert vv.Xoroshiro64ss(9).advance(0) == vv.Xoroshiro64ss(9)
    assert vv.Xoroshiro64ss(9).advance(2**64 - 1) == vv.Xoroshiro64ss(9)  # the generator's period
    copy = vv.Xoroshiro64ss(0)
    copy.state = state.state
    assert copy == state and copy is not state
    again = pickle.loads(pickle.dumps(state))
    assert again == state
    np.testing.assert_array_equal(again.random_raw(5), state.random_raw(5))
    assert state.state == {"bit_generator": "Xoroshiro64ss", "state": state.state["state"]}


def test_the_state_words_of_seed_zero_are_the_librarys():
    assert vv.Xoroshiro64ss(0).state["state"] == {"s0": 0xD9C0799C, "s1": 0xAF362E10}


def test_fills_release_the_gil():
    # While another thread fills, this one keeps running Python code. With the GIL held for the
    # whole fill this thread would stand still for nearly all of it: one long gap between its
    # iterations.
    state = vv.Xoroshiro64ss(1)
    out = np.empty(1 << 25, dtype=np.float32)
    span = []

    def fill():
        span.append(time.perf_counter())
        vv.randnf(None, state, out=out)
        span.append(time.perf_counter())

    filler = threading.Thread(target=fill)
    ticks = []
    filler.start()
    while filler.is_alive():
        ticks.append(time.perf_counter())
    filler.join()
    inside = [t for t in ticks if span[0] <= t <= span[1]]
    edges = [span[0]] + inside + [span[1]]
    longest = max(b - a for a, b in zip(edges, edges[1:]))
    assert longest < 0.5 * (span[1] - span[0]), f"this thread stood still {longest:.4f} s of {span[1] - span[0]:.4f} s"
    np.testing.assert_array_equal(out[:1000], vv.randnf(1000, vv.Xoroshiro64ss(1)))


def test_two_threads_fill_at_once_each_from_its_own_state():
    results = {}

    def fill(seed):
        results[seed] = vv.randf(1 << 22, vv.Xoroshiro64ss(seed))

    threads = [threading.Thread(target=fill, args=(seed,)) for seed in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for seed in (1, 2):
        np.testing.assert_array_equal(results[seed], vv.randf(1 << 22, vv.Xoroshiro64ss(seed)))


@pytest.mark.parametrize("call,error,message", [
    (lambda: vv.randf(-1, vv.Xoroshiro64ss(0)), ValueError, "must not be negative"),
    (lambda: vv.randf(2**31, vv.Xoroshiro64ss(0)), ValueError, "at most 2\\*\\*31 - 1"),
    (lambda: vv.randf(1.5, vv.Xoroshiro64ss(0)), TypeError, "n must be an integer"),
    (lambda: vv.randf(4, np.random.PCG64(0)), TypeError, "must be a vuvuvera3.Xoroshiro64ss"),
    (lambda: vv.randf(4, vv.Xoroshiro64ss(0), out=np.zeros(4)), TypeError, "dtype float32, not float64"),
    (lambda: vv.randf(5, vv.Xoroshiro64ss(0), out=np.zeros(4, np.float32)), ValueError, "out has 4"),
    (lambda: vv.randf(None, vv.Xoroshiro64ss(0), out=np.zeros(8, np.float32)[::2]), ValueError, "C-contiguous"),
    (lambda: vv.randf(4, vv.Xoroshiro64ss(0), layout="gpu"), ValueError, "layout must be one of"),
    (lambda: vv.randint(4, 0, 2**31, vv.Xoroshiro64ss(0)), ValueError, "b must fit an int32"),
    (lambda: vv.Xoroshiro64ss(-1), ValueError, "seed must lie in 0 .. 2\\*\\*32 - 1"),
    (lambda: vv.Xoroshiro64ss(2**32), ValueError, "seed must lie"),
    (lambda: vv.Xoroshiro64ss("42"), TypeError, "seed must be an integer"),
    (lambda: vv.Xoroshiro64ss(0).advance(-1), ValueError, "steps must lie"),
    (lambda: vv.Xoroshiro64ss(0).jumped(2**64), ValueError, "steps must lie"),
    (lambda: setattr(vv.Xoroshiro64ss(0), "state", {"bit_generator": "PCG64"}), ValueError, "'Xoroshiro64ss'"),
    (lambda: setattr(vv.Xoroshiro64ss(0), "state", {"bit_generator": "Xoroshiro64ss", "state": {"s0": 1}}),
     ValueError, "exactly 's0' and 's1'"),
])
def test_careless_arguments_raise_clear_exceptions(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_an_empty_fill_leaves_the_state():
    state = vv.Xoroshiro64ss(4)
    assert vv.randf(0, state).shape == (0,)
    assert state == vv.Xoroshiro64ss(4)
