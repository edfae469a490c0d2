"""compile_program, Program and padded_window: an envelope compiled into a few
waveforms and a playlist, checked against decode_envelope and against a replay
of the playlist in numpy."""

import math
import pickle

import divudezid_udi as dz
import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st
from support import VALID_ARGUMENTS, graph_bytes, record

# How close a program's render must be to the decode, relative to the
# largest sample magnitude; samples below the normal float32 range round to
# multiples of the smallest subnormal, 2**-149, on both sides.
TOLERANCE = 2.0**-20
SUBNORMAL = 2.0**-146
RESOLUTIONS = [0.5, 0.1, 1 / 3]


def replay(program, first, count):
    """The program's meaning, computed here in float64: gain * waveform added
    at index for every row, into zeros over grid indices first .. first +
    count - 1."""
    out = np.zeros(count, np.complex128)
    waves = program.waveforms
    for index, w, gain in program.playlist.tolist():
        wave = waves[w].astype(np.complex128)
        lo, hi = max(index, first), min(index + wave.size, first + count)
        if lo < hi:
            out[lo - first : hi - first] += gain * wave[lo - index : hi - index]
    return out


def assert_well_formed(program, granularity, min_length):
    """Waveforms unique, of peak 1, padded; plays sorted, aligned and apart."""
    waves, rows = program.waveforms, program.playlist
    kind = np.complex64 if program.is_complex() else np.float32
    assert rows.dtype.names == ("index", "waveform", "gain")
    assert rows.dtype["index"] == np.int64 and rows.dtype["waveform"] == np.int32
    assert rows.dtype["gain"] == kind
    for w in waves:
        assert w.dtype == kind and w.ndim == 1
        assert w.size % granularity == 0 and w.size >= min_length
        assert abs(np.abs(w.astype(np.complex128)).max() - 1) <= 2.0**-22
        assert not w.flags.writeable
    assert len({w.tobytes() for w in waves}) == len(waves)
    index = rows["index"]
    assert np.all(index % granularity == 0)
    ends = index + np.array([waves[w].size for w in rows["waveform"]], np.int64)
    assert np.all(ends[:-1] <= index[1:]), "plays overlap or are out of order"
    assert len(program) == rows.size
    assert program.nbytes == sum(w.nbytes for w in waves)


def assert_renders_the_decode(program, env, wc, *window):
    t, expected = dz.decode_envelope(env, wc, *window)
    t_program, wave = program.render(*window)
    assert t_program == t
    assert wave.dtype == expected.dtype and wave.shape == expected.shape
    peak = float(np.abs(expected).max()) if expected.size else 0.0
    assert np.abs(wave - expected).max(initial=0) <= TOLERANCE * peak + SUBNORMAL
    # The render is the replay of the playlist, up to float32 products.
    first = round(t / wc.resolution())
    assert np.abs(wave - replay(program, first, wave.size)).max(initial=0) <= (
        2.0**-22 * peak + SUBNORMAL
    )


def shape(name, t0):
    return getattr(dz, name)(**{**VALID_ARGUMENTS[name], "t0": t0, "amp": 0.7})


def drag(df=0.0, w=5.0):
    return dz.GaussianDRAG(t0=3 * w, w=w, amp=0.5, coef=0.4, df=df, phase=0.3)


def phases(n, seed=0):
    rng = np.random.default_rng(seed)
    return np.exp(1j * rng.uniform(0, 2 * np.pi, n)).astype(np.complex64)


# ---------------------------------------------------------------- property


@st.composite
def pieces(draw):
    """One term of any kind: a primitive (or Custom) at any position, plain,
    scaled, shifted, mixed (also twice) or in a train."""
    name = draw(st.sampled_from([*sorted(VALID_ARGUMENTS), "Custom"]))
    t0 = draw(st.floats(-30.0, 60.0))
    if name == "Custom":
        data = draw(st.lists(st.floats(-1.0, 1.0), min_size=2, max_size=9))
        env = dz.Custom(t0, draw(st.sampled_from([0.3, 0.5, 1.0])), data)
    else:
        env = shape(name, t0)
    how = draw(
        st.sampled_from(
            ["plain", "real", "complex", "shift", "mix", "mix-of-mix", "train"]
        )
    )
    if how == "real":
        env = env * draw(st.floats(-2.0, 2.0))
    elif how == "complex":
        env = env * complex(draw(st.floats(-1.0, 1.0)), draw(st.floats(-1.0, 1.0)))
    elif how == "shift":
        env = env >> draw(st.floats(-10.0, 10.0))
    elif how in ("mix", "mix-of-mix"):
        env = dz.mix(env, draw(st.floats(-0.2, 0.2)), 0.4, draw(st.booleans()))
        if how == "mix-of-mix":
            env = dz.mix(env, draw(st.floats(-0.2, 0.2)), -0.1, draw(st.booleans()))
    if how == "train" or draw(st.booleans()):
        shifts = np.cumsum(draw(st.lists(st.floats(0.0, 40.0), min_size=1, max_size=6)))
        amps = draw(st.sampled_from(["none", "real", "complex"]))
        if amps == "none":
            env = dz.align(env, shifts)
        elif amps == "real":
            env = dz.align(env, shifts, np.linspace(-1, 1, shifts.size))
        else:
            env = dz.align(env, shifts, phases(shifts.size))
    return env


@st.composite
def sequences(draw):
    terms = draw(st.lists(pieces(), min_size=1, max_size=4))
    return terms[0] if len(terms) == 1 else sum(terms)


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    env=sequences(),
    r=st.sampled_from(RESOLUTIONS),
    granularity=st.sampled_from([1, 3, 4, 16]),
    min_length=st.sampled_from([1, 5, 32]),
    gap=st.sampled_from([0, 0, 7]),
    data=st.data(),
)
def test_a_program_renders_what_the_decode_gives(
    env, r, granularity, min_length, gap, data
):
    wc = dz.WaveCache(r)
    program = dz.compile_program(env, wc, granularity, min_length, gap)
    assert_well_formed(program, granularity, min_length)
    # A fresh program uses every waveform it holds.
    assert set(program.playlist["waveform"].tolist()) == set(
        range(len(program.waveforms))
    )
    assert_renders_the_decode(program, env, wc)
    a, b = sorted(
        data.draw(st.floats(env.start() - 5, env.end() + 5)) for _ in range(2)
    )
    assume(a < b)
    try:
        dz.layout(env, wc, a, b)
    except RuntimeError:
        return
    assert_renders_the_decode(program, env, wc, a, b)


# Graphs only bytes build: operators flatten sums, and a chain over a sum or a
# sum inside a sum never comes from them.
G = record("Gaussian", "ddf", 10.0, 4.0, 0.75)
SUM2 = record("EnvSum", "Q", 2)
SHIFT = record("EnvShift", "d", 40.0)
PRODUCT = record("EnvProd", "Bff", 1, 0.5, 0.5)
MIXED = [record("EnvMix"), record("MixExp", "ddddB", -2.0, 62.0, 0.05, 0.3, 1)]


@pytest.mark.parametrize(
    "nodes, references, waveforms, rows",
    [
        pytest.param(
            [PRODUCT, SUM2, G, SHIFT], [1, 2, 3, 2], 1, 2, id="product-over-sum"
        ),
        pytest.param(
            [MIXED[0], SUM2, G, SHIFT, MIXED[1]],
            [1, 4, 2, 3, 2],
            2,
            2,
            id="mix-over-sum",
        ),
        # The copy at 40 twice: one play of their sum, which is the same
        # waveform once normalised.
        pytest.param(
            [SUM2, SUM2, G, SHIFT, SHIFT], [1, 4, 2, 3, 2, 1], 1, 3, id="sum-in-sum"
        ),
    ],
)
def test_sums_below_other_nodes_are_spread_into_plays(
    nodes, references, waveforms, rows
):
    env = dz.deserialization(graph_bytes(nodes, references))
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16)
    assert_well_formed(program, 16, 1)
    assert (len(program.waveforms), len(program)) == (waveforms, rows)
    assert_renders_the_decode(program, env, wc)


# ---------------------------------------------------------------- factoring

N = 60
SLOT = 40.0  # 80 samples at 0.5: a multiple of 16


def train(pulse, shifts, amps):
    if amps == "none":
        return dz.align(pulse, shifts)
    if amps == "real":
        return dz.align(pulse, shifts, np.linspace(0.2, 1.0, shifts.size))
    return dz.align(pulse, shifts, phases(shifts.size))


POSITIONS = {
    # shift of pulse k past k * SLOT, and the waveforms it makes at granularity 16
    "one-position": (lambda k: 0.0 * k, 1),
    "two-positions": (lambda k: 4.0 * (k % 2), 2),  # 8 samples apart
    "four-positions": (lambda k: 2.0 * (k % 4), 4),  # 4 samples apart
    "whole-granules-apart": (lambda k: 8.0 * (k % 2), 1),  # 16 samples apart
    "two-sub-grid-offsets": (lambda k: 0.25 * (k % 2), 2),
}


@pytest.mark.parametrize("amps", ["none", "real", "complex"])
@pytest.mark.parametrize("positions", sorted(POSITIONS))
def test_a_train_compiles_to_one_waveform_per_position(positions, amps):
    offset, count = POSITIONS[positions]
    k = np.arange(N)
    env = train(drag(), SLOT * k + offset(k), amps)
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16)
    assert (len(program.waveforms), len(program)) == (count, N)
    assert_well_formed(program, 16, 1)
    assert_renders_the_decode(program, env, wc)


@pytest.mark.parametrize("granularity", [1, 16])
@pytest.mark.parametrize("sweep", [(0.01, 0.05), (0.03, 0.03)], ids=["chirp", "flat"])
def test_a_chirped_sequence_compiles_to_one_waveform(sweep, granularity):
    # The chirp sweeps once over the whole sum: it cannot be factored into
    # copies of one pulse, so the sequence plays as one waveform.
    env = dz.chirp(train(drag(), SLOT * np.arange(N), "complex"), *sweep, 0.2)
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, granularity)
    assert (len(program.waveforms), len(program)) == (1, 1)
    assert_well_formed(program, granularity, 1)
    assert_renders_the_decode(program, env, wc)


@pytest.mark.parametrize(
    "pulse",
    [
        pytest.param(lambda: drag(df=0.013), id="drag-detuned"),
        pytest.param(
            lambda: dz.CosineDRAG(10, 20, 0.5, 0.3, 0.02, 1.0), id="cosine-drag"
        ),
        pytest.param(lambda: dz.mix(drag(), 0.03, 0.2, True), id="mixed-dynamical"),
        pytest.param(lambda: dz.mix(drag(), 0.03, 0.2, False), id="mixed-static"),
        pytest.param(
            lambda: dz.mix(dz.mix(drag(), 0.03, 0.2, True), -0.01, 0.5, False),
            id="mix-of-mix",
        ),
        pytest.param(
            lambda: (drag() >> 3.0) * (0.3 - 0.4j), id="shifted-complex-factor"
        ),
        pytest.param(lambda: dz.Gaussian(15, 5, 0.5) * -2.0, id="real-factor"),
    ],
)
def test_pulses_that_differ_by_a_constant_share_one_waveform(pulse):
    # Copies of a mixed or detuned pulse differ by a constant phase only.
    env = train(pulse(), SLOT * np.arange(N), "complex")
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16)
    assert (len(program.waveforms), len(program)) == (1, N)
    assert_renders_the_decode(program, env, wc)


def test_gains_carry_the_amplitudes_and_the_waveform_the_unit_shape():
    amps = phases(N) * np.linspace(0.2, 1.0, N).astype(np.float32)
    env = dz.align(drag(), SLOT * np.arange(N), amps)
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16)
    (wave,) = program.waveforms
    # The pulse without its amplitude (0.5) and phase (0.3), over its peak,
    # from the start of its granule; the amplitudes and the phase go to the
    # gains.
    _, single = dz.decode_envelope(drag(), wc)
    constant = 0.5 * np.exp(0.3j)
    unit = single / constant
    peak = np.abs(unit).max()
    np.testing.assert_allclose(wave[: single.size], unit / peak, rtol=0, atol=2e-7)
    assert not wave[single.size :].any()
    np.testing.assert_allclose(
        program.playlist["gain"], amps * constant * peak, rtol=4e-7
    )
    assert program.playlist["index"].tolist() == (80 * np.arange(N)).tolist()


def merged_spans(starts, n, granularity):
    """The padded spans [floor, ceil) of pulses of n samples, those that
    overlap merged."""
    spans = []
    for s in sorted(starts):
        lo = granularity * (s // granularity)
        hi = granularity * -(-(s + n) // granularity)
        if spans and lo < spans[-1][1]:
            spans[-1][1] = max(spans[-1][1], hi)
        else:
            spans.append([lo, hi])
    return spans


def test_overlapping_padded_pulses_merge_into_one_waveform():
    # 24 ns gates (50 samples) every 25 ns: each padded pulse overlaps the
    # next, except where a gate ends on a granule edge (every 8 gates).
    gate = dz.GaussianDRAG(t0=12, w=4, amp=0.5, coef=0.3, df=0, phase=0)
    wc = dz.WaveCache(0.5)
    assert dz.layout(gate, wc)[1] == 50
    env = dz.align(gate, 25.0 * np.arange(64), phases(64))
    program = dz.compile_program(env, wc, 16)
    spans = merged_spans(50 * np.arange(64), 50, 16)
    assert len(spans) == 8
    assert program.playlist["index"].tolist() == [lo for lo, _ in spans]
    assert [program.waveforms[w].size for w in program.playlist["waveform"]] == [
        hi - lo for lo, hi in spans
    ]
    assert_renders_the_decode(program, env, wc)
    # Gates on whole granules (24.5 ns apart, 49 samples) overlap throughout.
    dense = dz.align(gate, 24.5 * np.arange(64), phases(64))
    program = dz.compile_program(dense, wc, 16)
    assert len(program) == len(program.waveforms) == 1
    assert program.waveforms[0].size == merged_spans(49 * np.arange(64), 50, 16)[0][1]
    assert_renders_the_decode(program, dense, wc)


@pytest.mark.parametrize(
    "apart, gap, rows",
    [
        pytest.param(32, 0, 2, id="apart-no-gap"),
        pytest.param(32, 32, 2, id="as-far-apart-as-the-gap"),
        pytest.param(32, 33, 1, id="closer-than-the-gap"),
        pytest.param(0, 0, 2, id="touching"),
    ],
)
def test_gap_merges_plays_closer_than_it(apart, gap, rows):
    # A 16-sample pulse padded to 16; the second starts `apart` samples after
    # the first one's padded end.
    pulse = dz.Rect(0.0, 7.0, 1.0)
    env = pulse + (pulse >> (0.5 * (16 + apart)))
    wc = dz.WaveCache(0.5)
    assert dz.layout(pulse, wc)[1] == 16
    program = dz.compile_program(env, wc, 16, gap=gap)
    assert len(program) == rows
    assert_renders_the_decode(program, env, wc)


def test_min_length_pads_and_merges_what_it_makes_overlap():
    pulse = dz.Rect(0.0, 2.0, 1.0)  # 6 samples
    wc = dz.WaveCache(0.5)
    alone = dz.compile_program(pulse, wc, 4, min_length=30)
    assert [w.size for w in alone.waveforms] == [32]
    env = pulse + (pulse >> 10.0)  # 20 samples apart: padded spans overlap
    program = dz.compile_program(env, wc, 4, min_length=30)
    assert len(program) == 1 and program.waveforms[0].size == 52
    assert_renders_the_decode(program, env, wc)


def test_a_long_train_against_its_decode():
    n = 20_000
    env = dz.align(drag(), SLOT * np.arange(n) + 2.0 * (np.arange(n) % 4), phases(n, 7))
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16)
    assert (len(program.waveforms), len(program)) == (4, n)
    assert_well_formed(program, 16, 1)
    t, expected = dz.decode_envelope(env, wc)
    assert program.render()[0] == t
    error = np.abs(program.render()[1] - expected).max()
    assert error <= TOLERANCE * np.abs(expected).max()


def test_silent_terms_play_nothing():
    env = dz.Gaussian(5, 0.0, 1.0) + dz.align(
        dz.Rect(0, 4, 1.0), [10.0, 30.0], [0.0, 1.0]
    )
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 4)
    # The zero-width Gaussian has no samples; a zero amplitude is a zero gain.
    assert program.playlist["gain"].tolist() == [0.0, 1.0]
    assert_renders_the_decode(program, env, wc)


def test_sums_beyond_float32_are_refused_as_the_decode_refuses_them():
    big = dz.Rect(0, 10, 3e38)
    env = big + (big >> 2.0)
    wc = dz.WaveCache(0.5)
    message = (
        "Envelope samples exceed the float32 range where the terms of a sum add up."
    )
    with pytest.raises(OverflowError, match=message):
        dz.decode_envelope(env, wc)
    with pytest.raises(OverflowError, match=message):
        dz.compile_program(env, wc)


# ---------------------------------------------------------------- library


def random_gates(n, seed, gates):
    """A sequence of n gates drawn from `gates`, with virtual-Z phases."""
    rng = np.random.default_rng(seed)
    choice = rng.integers(0, len(gates), n)
    terms = [
        dz.align(
            g, SLOT * np.flatnonzero(choice == i), phases(n, seed + 10 * i)[choice == i]
        )
        for i, g in enumerate(gates)
        if (choice == i).any()
    ]
    return sum(terms[1:], terms[0])


def test_programs_of_one_library_share_and_extend_its_waveforms():
    # X90 and X180 differ by their amplitude only: one waveform.
    x90 = drag()
    x180 = dz.GaussianDRAG(t0=15, w=5, amp=1.0, coef=0.4, df=0, phase=0)
    wc = dz.WaveCache(0.5)
    first_env = random_gates(200, 1, [x90, x180])
    first = dz.compile_program(first_env, wc, 16)
    assert len(first.waveforms) == 1
    before = first.waveforms[0].tobytes()
    # The same gates in another sequence: no new waveform.
    second_env = random_gates(300, 2, [x90, x180])
    second = dz.compile_program(second_env, wc, 16, library=first)
    assert len(second.waveforms) == 1 and second.waveforms[0] is first.waveforms[0]
    assert_renders_the_decode(second, second_env, wc)
    # A new gate appends its waveform; earlier programs keep theirs.
    other = dz.GaussianDRAG(t0=15, w=5, amp=0.5, coef=-0.4, df=0, phase=0)
    third_env = random_gates(100, 3, [x90, other])
    third = dz.compile_program(third_env, wc, 16, library=second)
    assert len(third.waveforms) == 2 and third.waveforms[:1] == second.waveforms
    assert sorted(set(third.playlist["waveform"].tolist())) == [0, 1]
    assert_renders_the_decode(third, third_env, wc)
    assert len(first.waveforms) == len(second.waveforms) == 1
    assert first.waveforms[0].tobytes() == before
    assert_renders_the_decode(first, first_env, wc)


@pytest.mark.parametrize(
    "compile_kwargs, env, message",
    [
        pytest.param(
            {"granularity": 8},
            None,
            "was compiled with granularity 16 and min_length 1, not 8 and 1",
            id="granularity",
        ),
        pytest.param(
            {"min_length": 64},
            None,
            "was compiled with granularity 16 and min_length 1, not 16 and 64",
            id="min-length",
        ),
        pytest.param(
            {},
            dz.Gaussian(10, 3, 1.0),
            "holds complex waveforms, but the envelope is real",
            id="real-env",
        ),
        pytest.param(
            {"wc": dz.WaveCache(0.25)},
            None,
            "was compiled on a grid of resolution 0.5, not 0.25",
            id="grid",
        ),
    ],
)
def test_a_library_of_another_kind_is_refused(compile_kwargs, env, message):
    wc = dz.WaveCache(0.5)
    library = dz.compile_program(drag(), wc, 16)
    kwargs = {"wc": wc, "granularity": 16, **compile_kwargs}
    with pytest.raises(
        ValueError, match="^compile_program parameter library " + message
    ):
        dz.compile_program(drag() if env is None else env, library=library, **kwargs)


# ---------------------------------------------------------------- arrays


def test_waveforms_are_read_only_copies_that_outlive_the_cache():
    wc = dz.WaveCache(0.5)
    env = dz.align(drag(), SLOT * np.arange(5))
    program = dz.compile_program(env, wc, 16)
    (wave,) = program.waveforms
    kept = wave.tobytes()
    with pytest.raises(ValueError):
        wave[0] = 1
    with pytest.raises(ValueError):
        wave.setflags(write=True)
    with pytest.raises(ValueError):
        program.playlist["gain"][0] = 2
    _, decoded = dz.decode_envelope(drag(), wc)
    assert not np.shares_memory(wave, decoded)
    wc.clear()
    del env
    assert wave.tobytes() == kept
    assert program.waveforms[0] is wave
    t, rendered = program.render()
    assert t == 0.0 and np.abs(rendered).max() > 0


def test_sizes():
    wc = dz.WaveCache(0.5)
    complex_program = dz.compile_program(dz.align(drag(), SLOT * np.arange(7)), wc, 16)
    real_program = dz.compile_program(
        dz.align(dz.Gaussian(15, 5, 1.0), SLOT * np.arange(7)), wc, 16
    )
    for program, sample, row in ((complex_program, 8, 20), (real_program, 4, 16)):
        assert len(program) == 7
        assert program.playlist.nbytes == 7 * row
        assert program.nbytes == program.waveforms[0].size * sample
    assert not real_program.is_complex() and complex_program.is_complex()
    assert (
        real_program.granularity,
        real_program.min_length,
        real_program.resolution,
    ) == (16, 1, 0.5)


def test_render_into_out_and_its_refusals():
    wc = dz.WaveCache(0.5)
    env = dz.align(drag(), SLOT * np.arange(5), phases(5))
    program = dz.compile_program(env, wc, 16)
    _, expected = program.render(-3.0, 50.0)
    out = np.full(expected.size, 9, np.complex64)
    t, wave = program.render(-3.0, 50.0, out=out)
    assert wave is out and t == -3.0
    np.testing.assert_array_equal(out, expected)
    for bad, error, message in [
        (
            np.zeros(expected.size + 1, np.complex64),
            ValueError,
            f"must have {expected.size} samples, not {expected.size + 1}",
        ),
        (np.zeros(expected.size, np.float32), ValueError, "must be a complex64 array"),
        ([0j] * expected.size, TypeError, "must be a numpy array"),
    ]:
        with pytest.raises(error, match="^Program.render parameter out " + message):
            program.render(-3.0, 50.0, out=bad)
    with pytest.raises(
        ValueError, match="^Program.render takes both start and end, or neither."
    ):
        program.render(0.0)
    with pytest.raises(RuntimeError, match=r"^Input start > env.end\(\)!$"):
        program.render(1e4, 2e4)
    with pytest.raises(
        TypeError, match="^Program.render parameter start must be a real number"
    ):
        program.render(1j, 2.0)


# ---------------------------------------------------------------- DAC codes


def test_program_codes_use_the_full_range_and_refuse_plays_beyond_full_scale():
    amps = np.linspace(0.1, 0.9, 9).astype(np.float32) * phases(9)
    env = dz.align(drag(), SLOT * np.arange(9) + 2.0 * (np.arange(9) % 2), amps)
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16)
    loudest = int(np.argmax(np.abs(program.playlist["gain"])))
    full_scale = float(np.abs(dz.decode_envelope(env, wc)[1]).max())
    codes = program.to_dac(full_scale * 1.001, bits=12)
    assert len(codes) == len(program.waveforms) == 2
    for wave, code in zip(program.waveforms, codes):
        parts = np.stack([wave.real, wave.imag], -1).astype(np.float64)
        np.testing.assert_array_equal(code, np.rint(parts * 2047).astype(np.int16))
        assert np.abs(code).max() == 2047
    with pytest.raises(ValueError) as info:
        program.to_dac(full_scale * 0.99)
    assert str(info.value).startswith(
        f"Program.to_dac: playlist row {loudest} plays waveform"
    )
    assert "(1 of 9 rows do)" in str(info.value)
    for bad, message in [(0.0, "positive and finite"), (np.nan, "positive and finite")]:
        with pytest.raises(
            ValueError, match="^Program.to_dac parameter full_scale must be " + message
        ):
            program.to_dac(bad)
    with pytest.raises(
        ValueError, match="^Program.to_dac parameter bits must be from 2 to 16"
    ):
        program.to_dac(1.0, bits=20)


# ---------------------------------------------------------------- pickling


@pytest.mark.parametrize("real", [False, True], ids=["complex", "real"])
def test_a_program_pickles_to_an_equal_program(real):
    pulse = dz.Gaussian(15, 5, 0.5) if real else drag()
    env = dz.align(pulse, SLOT * np.arange(30) + 2.0 * (np.arange(30) % 3))
    wc = dz.WaveCache(0.5)
    program = dz.compile_program(env, wc, 16, 40)
    copy = pickle.loads(pickle.dumps(program))
    assert copy == program and copy is not program
    assert copy.render()[1].tobytes() == program.render()[1].tobytes()
    assert repr(copy) == repr(program)
    # The copy serves as a library: the same pulses need no new waveform.
    again = dz.compile_program(env >> 40.0, wc, 16, 40, library=copy)
    assert len(again.waveforms) == 3
    assert again != program


def state_of(program, **changes):
    state = program.__getstate__()
    state.update(changes)
    return state


@pytest.mark.parametrize(
    "change, message",
    [
        pytest.param(
            lambda s: {"waveforms": (s["waveforms"][0] * 2,)},
            "Program waveform 0 exceeds a peak magnitude of 1.",
            id="peak",
        ),
        pytest.param(
            lambda s: {"waveforms": (s["waveforms"][0][:10],)},
            "Program waveform 0 must hold a non-zero multiple of the granularity",
            id="length",
        ),
        pytest.param(
            lambda s: {"waveforms": (s["waveforms"][0].astype(np.complex128),)},
            "Program waveform 0 must be a 1-D complex64 array.",
            id="dtype",
        ),
        pytest.param(
            lambda s: {"waveforms": ()},
            "Program playlist names a waveform the program does not hold.",
            id="missing-waveform",
        ),
        pytest.param(
            lambda s: {
                "playlist": s["playlist"].astype(
                    [("index", "<i8"), ("waveform", "<i8"), ("gain", "<c8")]
                )
            },
            "Program playlist must be a 1-D array of dtype",
            id="playlist-dtype",
        ),
        pytest.param(
            lambda s: {"granularity": 0},
            "Program parameter granularity must be at least 1",
            id="granularity",
        ),
    ],
)
def test_damaged_states_are_refused(change, message):
    program = dz.compile_program(dz.align(drag(), [0.0, 40.0]), dz.WaveCache(0.5), 16)
    state = program.__getstate__()
    restored = dz.Program.__new__(dz.Program)
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(")):
        restored.__setstate__({**state, **change(state)})


# ---------------------------------------------------------------- arguments


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        pytest.param(
            {"granularity": 0},
            ValueError,
            "compile_program parameter granularity must be at least 1, not 0.",
            id="granularity",
        ),
        pytest.param(
            {"min_length": 0},
            ValueError,
            "compile_program parameter min_length must be at least 1, not 0.",
            id="min-length",
        ),
        pytest.param(
            {"gap": -1},
            ValueError,
            "compile_program parameter gap must not be negative, not -1.",
            id="gap",
        ),
        pytest.param(
            {"granularity": 1.5},
            TypeError,
            "compile_program parameter granularity must be an integer",
            id="float",
        ),
        pytest.param(
            {"env": None},
            TypeError,
            "compile_program(): argument 'env' must be an envelope, not NoneType",
            id="env",
        ),
        pytest.param(
            {"wc": 0.5},
            TypeError,
            "compile_program(): argument 'wc' must be a WaveCache, not float",
            id="wc",
        ),
        pytest.param(
            {"library": "x"},
            TypeError,
            "compile_program parameter library must be a Program, not str.",
            id="library",
        ),
    ],
)
def test_compile_arguments_are_refused_with_their_name(kwargs, error, message):
    args = {"env": drag(), "wc": dz.WaveCache(0.5), **kwargs}
    with pytest.raises(error) as info:
        dz.compile_program(**args)
    assert str(info.value).startswith(message)


def test_programs_come_from_compile_program_only():
    with pytest.raises(TypeError, match="^Program objects come from compile_program"):
        dz.Program()


# ---------------------------------------------------------------- padded_window


@st.composite
def envelopes(draw):
    """Shapes, mixes, trains and sums at any position, before or after 0."""
    terms = []
    for _ in range(draw(st.integers(1, 3))):
        env = shape(
            draw(st.sampled_from(sorted(VALID_ARGUMENTS))), draw(st.floats(-80.0, 80.0))
        )
        if draw(st.booleans()):
            env = dz.align(
                env,
                np.cumsum(draw(st.lists(st.floats(0.0, 30.0), min_size=1, max_size=4))),
            )
        terms.append(env)
    return terms[0] if len(terms) == 1 else sum(terms)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    env=envelopes(),
    r=st.sampled_from([*RESOLUTIONS, 1.0, 0.123]),
    granularity=st.integers(1, 32),
    min_length=st.integers(1, 300),
)
def test_padded_window_holds_the_envelope_on_granule_edges(
    env, r, granularity, min_length
):
    wc = dz.WaveCache(r)
    start, end = dz.padded_window(env, wc, granularity, min_length)
    t_first, n = dz.layout(env, wc)
    t, count = dz.layout(env, wc, start, end)
    first, window_first = round(t_first / r), round(t / r)
    assert t == start
    assert window_first % granularity == 0
    assert count % granularity == 0 and count >= min_length
    assert window_first <= first and first + n <= window_first + count
    # The smallest such window.
    needed = first + n - window_first
    least = granularity * math.ceil(max(needed, min_length) / granularity)
    assert window_first > first - granularity and count == least
    # Decoded in it: the whole decode, padded with zeros.
    _, whole = dz.decode_envelope(env, wc)
    _, padded = dz.decode_envelope(env, wc, start, end)
    offset = first - window_first
    assert padded[offset : offset + n].tobytes() == whole.tobytes()
    assert not padded[:offset].any() and not padded[offset + n :].any()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        pytest.param(
            {"granularity": 0},
            "padded_window parameter granularity must be at least 1, not 0.",
            id="granularity",
        ),
        pytest.param(
            {"min_length": -3},
            "padded_window parameter min_length must be at least 1, not -3.",
            id="min-length",
        ),
    ],
)
def test_padded_window_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        dz.padded_window(drag(), dz.WaveCache(0.5), **kwargs)
    assert str(info.value) == message
