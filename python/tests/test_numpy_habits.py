"""What numpy users expect of a bit generator and of numpy-like functions: seeding from entropy
and from SeedSequences, spawning, the all-zero state refused, empty integer ranges refused, byte
orders named, and a module that exports only its own names."""

import pickle

import numpy as np
import pytest

import vuvuvera3 as vv


def words(bit_generator):
    s = bit_generator.state["state"]
    return s["s0"], s["s1"]


def test_no_seed_seeds_from_the_operating_systems_entropy():
    drawn = {words(vv.Xoroshiro64ss()) for _ in range(8)}
    assert len(drawn) == 8  # eight fresh seeds: equal pairs once in 2**64
    fresh = vv.Xoroshiro64ss()
    assert isinstance(fresh.seed_seq, np.random.SeedSequence)
    assert words(vv.Xoroshiro64ss(fresh.seed_seq)) == words(fresh)  # the entropy recorded, as numpy's


@pytest.mark.parametrize("seed", [np.random.SeedSequence(2024), [1, 2, 3], np.array([7, 2**40], dtype=np.uint64)])
def test_seed_sequences_give_their_first_two_words(seed):
    seq = seed if isinstance(seed, np.random.SeedSequence) else np.random.SeedSequence(seed)
    expected = tuple(int(w) for w in seq.generate_state(2, np.uint32))
    bit_generator = vv.Xoroshiro64ss(seed)
    assert words(bit_generator) == expected
    assert bit_generator.random_raw() == vv.Xoroshiro64ss.from_words(*expected).random_raw()


def test_integer_seeds_stay_the_librarys_seeding():
    assert words(vv.Xoroshiro64ss(0)) == (0xD9C0799C, 0xAF362E10)  # xs64ss_state(0)
    assert words(vv.Xoroshiro64ss(np.uint32(1))) == words(vv.Xoroshiro64ss(1))
    assert vv.Xoroshiro64ss(1).seed_seq is None


def test_spawned_children_are_numpys_children_and_pickles_keep_the_seed_sequence():
    parent = vv.Xoroshiro64ss(np.random.SeedSequence(99))
    children = parent.spawn(3)
    expected = np.random.SeedSequence(99).spawn(3)
    assert [words(c) for c in children] == [tuple(int(w) for w in e.generate_state(2, np.uint32)) for e in expected]
    generators = np.random.Generator(vv.Xoroshiro64ss(np.random.SeedSequence(5))).spawn(2)
    assert all(isinstance(g.bit_generator, vv.Xoroshiro64ss) for g in generators)
    assert generators[0].random() != generators[1].random()
    again = pickle.loads(pickle.dumps(parent))
    assert again == parent and again.seed_seq.entropy == 99
    with pytest.raises(TypeError, match="spawn needs a bit generator seeded from a numpy.random.SeedSequence"):
        vv.Xoroshiro64ss(1).spawn(2)


@pytest.mark.parametrize("make", [
    lambda: vv.Xoroshiro64ss.from_words(0, 0),
    lambda: setattr(vv.Xoroshiro64ss(1), "state", {"bit_generator": "Xoroshiro64ss", "state": {"s0": 0, "s1": 0}}),
])
def test_the_all_zero_state_is_refused(make):
    with pytest.raises(ValueError, match="all-zero state is refused"):
        make()


def test_a_seed_sequence_whose_first_words_are_zero_gives_its_next_pair():
    class Zeros(np.random.SeedSequence):  # a SeedSequence whose first pair of words is zero
        def generate_state(self, n_words, dtype=np.uint32):
            out = np.zeros(n_words, dtype=dtype)
            out[2:] = np.arange(1, n_words - 1)
            return out

    assert words(vv.Xoroshiro64ss(Zeros(1))) == (1, 2)


@pytest.mark.parametrize("a,b", [(5, 5), (5, 4), (0, -(2**31))])
def test_an_empty_integer_range_raises_as_generator_integers_does(a, b):
    with pytest.raises(ValueError):
        np.random.default_rng(0).integers(a, b)
    for layout in ("stream", "like_dbuff", "hbuff"):
        with pytest.raises(ValueError, match="b must be greater than a"):
            vv.randint(4, a, b, vv.Xoroshiro64ss(0), layout=layout)


def test_a_big_endian_out_is_refused_saying_so_and_big_endian_arrays_are_written_by_value(tmp_path):
    out = np.zeros(4, dtype=">f4")
    with pytest.raises(TypeError, match="machine's byte order, not big-endian \\('>f4'\\)"):
        vv.randf(None, vv.Xoroshiro64ss(0), out=out)
    with pytest.raises(TypeError, match="dtype float64, not float32"):
        vv.rand(None, vv.Xoroshiro64ss(0), out=np.zeros(4, dtype=np.float32))
    values = np.array([1.5, -2.0, 3.25], dtype=">f4")
    vv.write(tmp_path / "b.bin", values)
    (back,) = vv.read(tmp_path / "b.bin", "float32")
    np.testing.assert_array_equal(back, values)


def test_the_module_exports_only_its_own_names():
    public = {name for name in dir(vv) if not name.startswith("_")}
    assert public == set(vv.__all__)
    assert not {"np", "os", "stat", "operator", "threading"} & public
    for name in vv.__all__:
        assert getattr(vv, name).__module__ == "vuvuvera3", name
    assert repr(vv.Xoroshiro64ss).startswith("<class 'vuvuvera3.Xoroshiro64ss'")


def test_random_raw_takes_numpys_arguments():
    g = vv.Xoroshiro64ss(3)
    assert g.random_raw(output=False) is None
    assert g.random_raw((2, 3)).shape == (2, 3)
    assert g.random_raw(size=4, output=False) is None
    h = vv.Xoroshiro64ss(3)
    h.random_raw(11)  # output=False draws and discards, as numpy's does
    np.testing.assert_array_equal(g.random_raw(5), h.random_raw(5))


def test_numpys_generator_draws_the_words_over_a_long_run():
    n = 100_003
    words = vv.Xoroshiro64ss(21).random_raw(2 * n)
    as64 = words[0::2] | (words[1::2] << np.uint64(32))
    doubles = np.random.Generator(vv.Xoroshiro64ss(21)).random(n)
    np.testing.assert_array_equal(doubles, (as64 >> np.uint64(11)).astype(np.float64) * 2.0**-53)
    floats = np.random.Generator(vv.Xoroshiro64ss(21)).random(n, dtype=np.float32)  # numpy: 24 bits of a word
    np.testing.assert_array_equal(floats, (words[:n] >> np.uint64(8)).astype(np.float32) * np.float32(2.0**-24))
