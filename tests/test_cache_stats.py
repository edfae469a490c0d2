"""What a WaveCache holds, read through len(), entries(), nbytes and clear()."""

import divudezid_udi as dz
import numpy as np
import pytest

QUANTUM = 1e-5


def q(x):
    return round(x / QUANTUM)


def test_empty_cache(wc):
    assert len(wc) == 0 and wc.entries() == [] and wc.nbytes == 0
    assert bool(wc)


def test_one_vector_per_shape_and_offset(wc):
    g = dz.Gaussian(t0=10.0, w=4.0, amp=0.5)
    # Starts at offsets 0 and 0.25 of the 0.5 grid, amplitude and place aside.
    train = dz.align(
        g,
        np.array([0.0, 25.0, 50.25, 75.25, 100.0]),
        np.array([1.0, -1.0, 0.5, 2.0, 3.0]),
    )
    dz.decode_envelope(train, wc)
    n = int(np.floor(24.0 / 0.5 + 0.5)) + 2
    assert wc.entries() == [
        ("Gaussian", 0, (q(4.0),), np.dtype(np.float32), n),
        ("Gaussian", q(0.25), (q(4.0),), np.dtype(np.float32), n),
    ]
    assert len(wc) == 2
    assert wc.nbytes == 2 * n * 4


def test_real_and_complex_vectors_are_listed_apart(wc):
    r = dz.Rect(t0=1.0, tlen=3.0, amp=1.0)
    dz.decode_envelope(r, wc)
    dz.decode_envelope(r * 1j, wc)
    (real, cplx) = wc.entries()
    assert len(wc) == 2
    assert real[:3] == cplx[:3] == ("Rect", 0, (q(3.0),))
    assert (real[3], cplx[3]) == (np.dtype(np.float32), np.dtype(np.complex64))
    assert wc.nbytes == real[4] * 4 + cplx[4] * 8


def test_nbytes_is_the_sum_over_the_entries(wc):
    seq = dz.GaussianDRAG(t0=12, w=4, amp=0.5, coef=0.3, df=0, phase=0) + dz.mix(
        dz.Flattop(t0=60, tlen=40, w_left=2, w_right=2, amp=0.4), 0.025, 0.0, True
    )
    dz.decode_envelope(seq, wc)
    names = sorted(e[0] for e in wc.entries())
    assert names == ["Flattop", "GaussianDRAG", "MixExp"]
    assert wc.nbytes == sum(
        length * dtype.itemsize for _, _, _, dtype, length in wc.entries()
    )


def test_the_listing_and_the_statistics_agree(wc):
    seq = dz.align(dz.Triangle(0.0, 5.0, 1.0, True), 0.1 * np.arange(7))
    dz.decode_envelope(seq, wc)
    listed = sum(1 for line in repr(wc).splitlines() if line.startswith("      ["))
    assert len(wc) == listed == 5  # 0.1 steps on a 0.5 grid: five offsets


def test_the_listing_names_each_shape_and_offset_once(wc):
    """Many vectors of one shape at two offsets: the cache spreads them over
    parts of its own, and its listing still gathers them under one name and
    one line per offset, each vector once."""
    widths = 1.0 + 0.1 * np.arange(40)
    for w in widths:
        g = dz.Gaussian(t0=10.0, w=float(w), amp=1.0)
        dz.decode_envelope(dz.align(g, np.array([0.0, 25.25])), wc)
    lines = repr(wc).splitlines()
    names = [line for line in lines if line.startswith("  ") and line[2] != " "]
    offsets = [line for line in lines if line.startswith("    ") and line[4] != " "]
    vectors = [line for line in lines if line.startswith("      [")]
    assert names == ["  Gaussian:"]
    offered = {(name, offset) for name, offset, *_ in wc.entries()}
    assert len(offsets) == len(set(offsets)) == len(offered) > 2
    assert len(vectors) == len(wc) == len(wc.entries()) == 80


def test_clear_frees_the_vectors_and_keeps_the_grid(wc):
    env = dz.align(dz.Gaussian(t0=3.0, w=1.0, amp=1.0), np.array([0.0, 0.25]))
    before = dz.decode_envelope(env, wc)
    held = wc.entries()
    wc.clear()
    assert len(wc) == 0 and wc.nbytes == 0 and wc.resolution() == 0.5
    assert repr(wc) == "resolution: 0.5\n\nreal_cache:\n\ncomplex_cache:\n"
    after = dz.decode_envelope(env, wc)
    assert before[0] == after[0] and np.array_equal(before[1], after[1])
    assert wc.entries() == held


def test_decoded_arrays_outlive_clear(wc):
    _, wave = dz.decode_envelope(dz.Gaussian(t0=3.0, w=1.0, amp=1.0), wc)
    copy = wave.copy()
    wc.clear()
    dz.decode_envelope(dz.Rect(0.0, 100.0, 2.0), wc)
    assert np.array_equal(wave, copy)


@pytest.mark.parametrize("member", ["__len__", "entries", "clear"])
def test_uninitialised_cache_is_refused(member):
    raw = dz.WaveCache.__new__(dz.WaveCache)
    with pytest.raises(TypeError, match="WaveCache is not initialised"):
        getattr(raw, member)()
