"""Decoded Flattop samples against the sample formula evaluated per sample, bit for bit.

The edges come from a vectorised erf that must give the very floats of the formula in
double with the C library's erf. The reference here repeats the model's steps in
Python floats (IEEE doubles, as the C++ ones): the start rounded to the 1e-5 quantum
and placed on the grid, the sub-grid offset in quanta, the sample count, the edge
arguments (b - i·dt)·(2·sqrt(ln 2)/w_right) and (a - i·dt)·(2·sqrt(ln 2)/w_left) with
a = 3·w_left + offset and b = a + tlen, half the difference of their erf (math.erf,
which calls the C library), rounded to float32, and zero outside the support.
"""

import math

import divudezid_udi as dz
import numpy as np
import pytest

QUANTUM = 1e-5
TWO_SQRT_LN2 = 1.6651092223153954  # the model's constant, as a double


def round_to_nearest(x):
    """The cache's rounding of a position to quanta: half away from zero."""
    i = math.trunc(x)
    f = x - i
    if f >= 0.5:
        i += 1
    elif f <= -0.5:
        i -= 1
    return i


def grid_point(q, r):
    """(k, m): the grid point k·r at or before q quanta, and the rest m in quanta."""
    quanta = round(r / QUANTUM)
    if abs(r - quanta * QUANTUM) <= 8 * 2.0**-52 * r:
        return q // quanta, q % quanta  # q >= 0 here
    a = q * QUANTUM
    k = math.trunc(a / r)
    m = round_to_nearest((a - k * r) / QUANTUM)
    if m * QUANTUM > r - 0.5 * QUANTUM:
        k += 1
        m = round_to_nearest((a - k * r) / QUANTUM)
    return k, m


def edge(y):
    """erf of a scaled distance to an edge; 0 on a hard edge (0·inf)."""
    return 0.0 if math.isnan(y) else math.erf(y)


def reference(t0, tlen, w_left, w_right, r):
    """(start time, samples, the erf of each term) as the cache and the model make
    them."""
    start = t0 - 3 * w_left
    end = (tlen + t0) + 3 * w_right
    support = (3 * w_left + tlen) + 3 * w_right
    k, m = grid_point(round_to_nearest(start / QUANTUM), r)
    offset = m * QUANTUM
    n = math.floor((end - start) / r + 0.5) + 2
    a = 3.0 * w_left + offset
    b = a + tlen
    sr = TWO_SQRT_LN2 / w_right
    sl = TWO_SQRT_LN2 / w_left
    samples = np.zeros(n, np.float32)
    terms = np.zeros((n, 2))
    for i in range(n):
        t = i * r
        terms[i] = edge((b - t) * sr), edge((a - t) * sl)
        tau = t - offset
        if tau >= 0 and tau < support:
            samples[i] = np.float32((terms[i, 0] - terms[i, 1]) * 0.5)
    return k * r, samples, terms


SHAPES = [
    pytest.param((100.0, 4000.0, 20.0, 20.0), id="readout"),
    pytest.param((37.3, 250.5, 3.3, 41.7), id="unequal_edges"),
    pytest.param((12.0, 5.0, 30.0, 45.0), id="top_shorter_than_edges"),
    pytest.param((5.0, 80.0, 0.7, 1.3), id="steep_edges"),
    pytest.param((100.0000123, 333.33333, 7.77777, 12.3456789), id="between_quanta"),
]
GRIDS = [
    pytest.param(0.5, id="r=0.5"),
    pytest.param(0.1, id="r=0.1"),
    pytest.param(1 / 3, id="r=1/3"),
]


@pytest.mark.parametrize("r", GRIDS)
@pytest.mark.parametrize("shape", SHAPES)
def test_decoded_flattop_is_the_formula_bit_for_bit(shape, r):
    start, want, terms = reference(*shape, r)
    got_start, got = dz.decode_envelope(dz.Flattop(*shape, 1.0), dz.WaveCache(r))
    assert got_start == start
    assert got.dtype == np.float32 and got.shape == want.shape
    # Where a term's run of erf = +-1 starts or ends (every shape here has such
    # a sample): the comparison covers the samples on both sides of it.
    in_run = np.abs(terms) == 1.0
    boundaries = np.flatnonzero(np.diff(in_run, axis=0).any(axis=1)) + 1
    assert boundaries.size > 0
    differ = np.flatnonzero(got.view(np.uint32) != want.view(np.uint32))
    assert differ.size == 0, (
        f"{differ.size} samples differ, first {differ[:5].tolist()}: "
        f"{got[differ[:5]].tolist()} vs {want[differ[:5]].tolist()}; "
        f"run boundaries at {boundaries.tolist()}"
    )
