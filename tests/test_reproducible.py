"""The same inputs render the same bits: whatever a cache held before, wherever a
sequence is cut into windows or blocks, and never beyond float32."""

import math
import re
import shutil
import subprocess

import divudezid_udi as dz
import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st
from support import VALID_ARGUMENTS

RESOLUTIONS = [0.5, 0.1, 1 / 3, 0.123, 1.0, 2.0]
WINDOW_ERRORS = ("Input start > env.end()!", "Input end < env.start()!")


def rendered(env, wc, *window):
    """Everything a decode returns, as comparable values."""
    t, wave = dz.decode_envelope(env, wc, *window)
    return t, wave.dtype, wave.tobytes()


def shape(name, **changes):
    return getattr(dz, name)(**{**VALID_ARGUMENTS[name], **changes})


# ---------------------------------------------------------------- cache history

# The parameters that enter a shape's samples, each with the quantum the cache
# once resolved it to: two values closer than that shared one cached vector.
SAMPLE_PARAMETERS = {
    "Gaussian": {"w": 1e-5},
    "GaussianXPower": {"w": 1e-5},
    "Rect": {"tlen": 1e-5},
    "Triangle": {"tlen": 1e-5},
    "Flattop": {"tlen": 1e-5, "w_left": 1e-5, "w_right": 1e-5},
    "RippleRect": {"tlen": 1e-5, "w": 1e-5, "ripple0": 1e-5, "ripple3": 1e-5},
    "PowerSineCosine": {"tlen": 1e-5, "k": 1e-8, "phase": 1e-8},
    "GaussianDRAG": {"w": 1e-5, "coef": 1e-8, "df": 1e-5},
    "CosineDRAG": {"w": 1e-5, "coef": 1e-8, "df": 1e-5},
}

# Scales that make the pulses long enough for a nudge to show in float32.
SIZES = {"w": 6.0, "tlen": 40.0, "w_left": 6.0, "w_right": 6.0}


@st.composite
def close_shapes(draw):
    """Two shapes of one kind whose parameters differ by less than the old
    quantum, at one position."""
    name = draw(st.sampled_from(sorted(SAMPLE_PARAMETERS)))
    param, quantum = draw(st.sampled_from(sorted(SAMPLE_PARAMETERS[name].items())))
    args = {
        **VALID_ARGUMENTS[name],
        **{k: v for k, v in SIZES.items() if k in VALID_ARGUMENTS[name]},
    }
    args["t0"] = draw(st.floats(-50.0, 50.0))
    nudge = draw(st.floats(0.02, 0.49)) * quantum * draw(st.sampled_from([-1, 1]))
    return getattr(dz, name)(**args), getattr(dz, name)(
        **{**args, param: args[param] + nudge}
    )


@st.composite
def close_mixes(draw):
    """One readout mixed at two frequencies less than the old quantum apart."""
    readout = draw(
        st.sampled_from(
            [dz.Flattop(60.0, 400.0, 20.0, 20.0, 1.0), dz.Gaussian(30.0, 8.0, 0.5)]
        )
    )
    df = draw(st.floats(0.001, 0.3))
    nudge = draw(st.floats(0.02, 0.49)) * 1e-5
    dynamical = draw(st.booleans())
    return dz.mix(readout, df, 0.0, dynamical), dz.mix(
        readout, df + nudge, 0.3, dynamical
    )


@st.composite
def close_trains(draw):
    """Trains of two close shapes, with the same shifts and amplitudes."""
    a, b = draw(close_shapes())
    shifts = np.cumsum(draw(st.lists(st.floats(0.0, 60.0), min_size=1, max_size=6)))
    amps = np.array(
        draw(
            st.lists(
                st.complex_numbers(max_magnitude=2.0),
                min_size=len(shifts),
                max_size=len(shifts),
            )
        ),
        np.complex64,
    )
    return dz.align(a, shifts, amps), dz.align(b, shifts, amps)


@st.composite
def count_changers(draw):
    """One width at two positions whose spans round to different sample counts
    (the span's end minus start rounds differently as t0 changes)."""
    w = 8.041666666666666
    t0 = draw(st.sampled_from([1000.1, 0.1, 200000.1, 12.35]))
    return dz.Gaussian(1000.1, w, 1.0), dz.Gaussian(t0, w, 1.0)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    pair=st.one_of(close_shapes(), close_mixes(), close_trains(), count_changers()),
    r=st.sampled_from(RESOLUTIONS[:4]),
)
def test_a_render_never_depends_on_what_the_cache_held(pair, r):
    first, second = pair
    shared = dz.WaveCache(r)
    rendered(first, shared)
    assert rendered(second, shared) == rendered(second, dz.WaveCache(r))
    # And in the other order.
    assert rendered(first, shared) == rendered(first, dz.WaveCache(r))


def test_close_readout_tones_keep_their_own_frequencies():
    """A 25.004 MHz tone after a 25 MHz one over a 2 µs readout (ns, GHz)."""
    readout = dz.Flattop(60, 2000, 20, 20, 1)
    wc = dz.WaveCache(0.5)
    _, at_25 = dz.decode_envelope(dz.mix(readout, 0.025, 0, True), wc)
    t, later = dz.decode_envelope(dz.mix(readout, 0.025004, 0, True), wc)
    times = t + 0.5 * np.arange(later.size)
    _, envelope = dz.decode_envelope(readout, dz.WaveCache(0.5))
    expected = envelope * np.exp(-2j * np.pi * 0.025004 * times)
    np.testing.assert_allclose(later, expected, rtol=0, atol=2e-6)
    assert np.abs(later - at_25).max() > 0.04


# ---------------------------------------------------------------- windows tile


@st.composite
def envelopes(draw):
    """Single shapes, their mixes, sums and trains, at any position."""
    names = sorted(VALID_ARGUMENTS)
    pieces = []
    for _ in range(draw(st.integers(1, 3))):
        env = shape(draw(st.sampled_from(names)), t0=draw(st.floats(-20.0, 20.0)))
        kind = draw(st.sampled_from(["plain", "mixed", "train"]))
        if kind == "mixed":
            env = dz.mix(env, draw(st.floats(-0.2, 0.2)), 0.4, draw(st.booleans()))
        elif kind == "train":
            env = dz.align(
                env,
                np.array(draw(st.lists(st.floats(0.0, 30.0), min_size=1, max_size=4))),
            )
        pieces.append(env)
    return pieces[0] if len(pieces) == 1 else sum(pieces)


@st.composite
def cuts(draw, env, r):
    """a < b < c around the envelope, on the grid or between grid points."""
    lo, hi = math.floor(env.start()) - 5.0, math.ceil(env.end()) + 5.0

    def point():
        if draw(st.booleans()):
            return round(draw(st.floats(lo, hi)) / r) * r
        return draw(st.floats(lo, hi))

    a, b, c = sorted(point() for _ in range(3))
    assume(a < b < c)
    return a, b, c


def window_or_none(env, wc, a, b):
    try:
        return rendered(env, wc, a, b)
    except RuntimeError as e:
        assert str(e) in WINDOW_ERRORS
        return None


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(env=envelopes(), r=st.sampled_from(RESOLUTIONS), data=st.data())
def test_adjacent_windows_tile_the_window_they_make(env, r, data):
    a, b, c = data.draw(cuts(env, r))
    wc = dz.WaveCache(r)
    first, second = window_or_none(env, wc, a, b), window_or_none(env, wc, b, c)
    assume(first is not None and second is not None)
    whole = rendered(env, wc, a, c)
    assert first[0] == whole[0] and first[1] == second[1] == whole[1]
    assert first[2] + second[2] == whole[2]
    # The second window starts on the grid point after the first one's last.
    size = len(first[2]) // whole[1].itemsize
    assert round(second[0] / r) == round(first[0] / r) + size


@pytest.mark.parametrize(
    "a, b, c",
    [
        pytest.param(0.0, 24.25, 48.5, id="cut-between-grid-points"),
        pytest.param(0.0, 24.0, 48.0, id="cut-on-the-grid"),
        pytest.param(0.1, 23.9, 48.3, id="every-edge-off-the-grid"),
    ],
)
def test_the_peak_between_two_windows_is_in_one_of_them(a, b, c):
    g = dz.Gaussian(24, 4, 1)
    wc = dz.WaveCache(0.5)
    t1, left = dz.decode_envelope(g, wc, a, b)
    t2, right = dz.decode_envelope(g, wc, b, c)
    assert np.concatenate([left, right]).max() == 1.0
    # a <= t < b and b <= t < c, each grid point once.
    assert t1 == math.ceil(a / 0.5) * 0.5 and t2 == math.ceil(b / 0.5) * 0.5
    assert left.size == math.ceil(b / 0.5) - math.ceil(a / 0.5)
    assert right.size == math.ceil(c / 0.5) - math.ceil(b / 0.5)


# ---------------------------------------------------------------- spans


def every_shape():
    """One pulse of every primitive kind, a Custom and a mixed pulse, each
    starting on a whole number of quanta."""
    pulses = {name: shape(name, t0=0.3) for name in sorted(VALID_ARGUMENTS)}
    pulses["PowerSineCosine-spilling"] = dz.PowerSineCosine(
        0.2, 20.0, 1.0, 0, 1, 1.0, 0.0
    )
    pulses["GaussianXPower-high-power"] = dz.GaussianXPower(0.3, 2.0, 1.0, 9)
    pulses["Custom"] = dz.Custom(
        0.3, 0.7, np.array([0.5, 1.0, -0.25, 0.75], np.float32)
    )
    pulses["mixed-Gaussian"] = dz.mix(shape("Gaussian", t0=0.3), 0.05, 0.2, True)
    return pulses


SHAPES = every_shape()


@pytest.mark.parametrize("r", [0.5, 1 / 3, 0.1], ids=["r0.5", "r1/3", "r0.1"])
@pytest.mark.parametrize("name", sorted(SHAPES))
def test_every_shape_is_zero_outside_its_span(name, r):
    env = SHAPES[name]
    t_first, wave = dz.decode_envelope(env, dz.WaveCache(r))
    times = t_first + r * np.arange(wave.size)
    outside = (times < env.start() - 1e-9) | (times >= env.end() - 1e-9)
    assert np.count_nonzero(outside) >= 1
    assert not np.any(wave[outside])
    assert np.any(wave[~outside])


@pytest.mark.parametrize("r", [0.5, 1 / 3], ids=["r0.5", "r1/3"])
@pytest.mark.parametrize("name", sorted(SHAPES))
def test_touching_pulses_render_alike_whole_in_windows_and_in_blocks(name, r):
    """Back-to-back copies, each ending where the next starts: split into one
    block per copy, each rendered in its window, joined; and the whole."""
    env = SHAPES[name]
    start, duration = env.start(), env.duration()
    sequence = dz.align(env, duration * np.arange(3.0))
    edges = start + duration * np.arange(4.0)
    wc = dz.WaveCache(r)
    whole = rendered(sequence, wc, edges[0], edges[-1])
    blocks = dz.split(sequence, edges[:-1], edges[1:])
    assert [len(b) for b in blocks] == [1, 1, 1]
    pieces = [
        rendered(b, wc, lo, hi) for b, lo, hi in zip(blocks, edges[:-1], edges[1:])
    ]
    windows = [rendered(sequence, wc, lo, hi) for lo, hi in zip(edges[:-1], edges[1:])]
    assert pieces == windows
    assert pieces[0][0] == whole[0]
    assert b"".join(p[2] for p in pieces) == whole[2]


# ---------------------------------------------------------------- float32 range

TOO_LARGE = "Envelope factor is too large: the samples would overflow float32."
ALIGN_TOO_LARGE = "align amplitudes are too large: the samples would overflow float32."


def amp_too_large(name):
    return f"{name} parameter amp is too large: the samples would overflow float32."


@pytest.mark.parametrize(
    "build, message",
    [
        pytest.param(lambda: dz.Rect(0, 10, 3.4e38) * 2, TOO_LARGE, id="real-factor"),
        pytest.param(
            lambda: dz.Rect(0, 10, 3.4e38) * 1.5j, TOO_LARGE, id="complex-factor"
        ),
        pytest.param(lambda: dz.Rect(0, 10, 3.4e38) / 0.5, TOO_LARGE, id="division"),
        pytest.param(
            lambda: (dz.Rect(0, 10, 1e38) * 2) * 2, TOO_LARGE, id="folded-factors"
        ),
        pytest.param(
            lambda: dz.Custom(0, 1, [3e38, 0]) * 2, TOO_LARGE, id="custom-data"
        ),
        pytest.param(
            lambda: dz.mix(dz.Gaussian(0, 1, 3e38), 0.1, 0, True) * 1.2,
            TOO_LARGE,
            id="mixed",
        ),
        pytest.param(
            lambda: dz.align(dz.Rect(0, 10, 3.4e38), [0.0], [2.0]),
            ALIGN_TOO_LARGE,
            id="align-real",
        ),
        pytest.param(
            lambda: dz.align(dz.Rect(0, 10, 3.4e38), [0.0], [1.5j]),
            ALIGN_TOO_LARGE,
            id="align-complex",
        ),
        pytest.param(
            lambda: dz.RippleRect(0, 20, 3e38, 2, 1, 1, 1, 1),
            amp_too_large("RippleRect"),
            id="ripples",
        ),
        pytest.param(
            lambda: dz.GaussianXPower(0, 10, 3e38, 4),
            amp_too_large("GaussianXPower"),
            id="power",
        ),
        pytest.param(
            lambda: dz.GaussianDRAG(0, 1, 3e38, 1.0, 0, 0),
            amp_too_large("GaussianDRAG"),
            id="drag-quadrature",
        ),
    ],
)
def test_samples_beyond_float32_are_refused_when_built(build, message):
    with pytest.raises(
        ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"
    ):
        build()


G = dz.Gaussian(12, 4, 1)


@pytest.mark.parametrize(
    "env, window",
    [
        pytest.param(G * 3e38 + G * 3e38, (), id="sum"),
        pytest.param(G * 3e38 + G * 3e38, (10.0, 14.0), id="sum-in-a-window"),
        pytest.param(dz.align(G * 3e38, [0.0, 0.5]), (), id="overlapping-train"),
        pytest.param(dz.mix(G * 2e38 + G * 2e38, 0.1, 0.0, True), (), id="mixed-sum"),
        pytest.param(G * 3e38 + G * (3e38 * 1j) + G * 3e38, (), id="complex-sum"),
    ],
)
def test_sums_beyond_float32_raise_when_rendered(env, window):
    with pytest.raises(OverflowError, match="float32"):
        dz.decode_envelope(env, dz.WaveCache(0.5), *window)


@pytest.mark.parametrize(
    "env",
    [
        pytest.param(dz.Rect(0, 10, 3.4e38) * 1.0, id="largest-amplitude"),
        pytest.param(G * 3e38 + (G >> 30) * 3e38, id="large-terms-apart"),
        pytest.param(
            dz.align(dz.Rect(0, 10, 3e38), [0.0, 10.0], [1.0, -1.0]),
            id="touching-train",
        ),
        pytest.param(dz.mix(dz.Gaussian(0, 1, 2e38), 0.1, 0.3, True), id="mixed-large"),
    ],
)
def test_the_largest_accepted_samples_render_finite(env):
    _, wave = dz.decode_envelope(env, dz.WaveCache(0.5))
    assert np.isfinite(wave).all() and np.abs(wave).max() > 1e38


# ------------------------------------------------------------- no fused products

FUSED = re.compile(r"\bv?f(n)?m(add|sub)(sub|add)?\d*[sp][sd]\b")
# Headings of an objdump listing: "Disassembly of section .text:" and
# "0000000000182f40 <symbol>:" (the nearest exported symbol where the module
# is stripped).
SECTION = re.compile(r"^Disassembly of section (\S+):$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
# The section of the approximation loops' fused versions.
FUSED_SECTION = "divu_fused"


def fused_outside(listing, allowed):
    """The fused multiply-adds of an objdump listing outside the section
    `allowed`, by function, and how many lie inside it."""
    found, inside = {}, 0
    section = name = None
    for line in listing.splitlines():
        heading = SECTION.match(line)
        if heading:
            section = heading.group(1)
            continue
        heading = FUNCTION.match(line)
        if heading:
            name = heading.group(1)
            continue
        match = FUSED.search(line)
        if not match:
            continue
        if section == allowed:
            inside += 1
        else:
            found.setdefault(name, set()).add(match.group(0))
    return found, inside


def test_the_module_holds_no_fused_multiply_add():
    """Every path rounds each product and sum on its own: a fused multiply-add
    anywhere (GCC has vectorised complex products into vfmaddsub despite
    -ffp-contract=off) would make the paths that use it give other bits.

    The one exception is the section of the approximation loops' versions for
    instruction sets with the fused operation: their error bounds decide every
    float they give, and fusing only rounds less. Their floats are checked
    against the library's formula by the sample tests."""
    objdump = shutil.which("objdump")
    if objdump is None:
        pytest.skip("objdump is not installed")
    module = dz._core.__file__
    listing = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", module],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    found, _ = fused_outside(listing, FUSED_SECTION)
    fused = {name: sorted(ops) for name, ops in found.items()}
    assert not fused, f"{module} holds fused multiply-adds: {fused}"


def test_the_check_of_fused_operations_sees_them():
    """The listing check above finds a fused operation outside the allowed
    section, and none inside it."""
    listing = "\n".join(
        [
            "Disassembly of section .text:",
            "0000000000001000 <plain>:",
            "    1000:\tvfmadd231pd %zmm1,%zmm2,%zmm3",
            "    1006:\tvmulpd %zmm1,%zmm2,%zmm3",
            f"Disassembly of section {FUSED_SECTION}:",
            "0000000000002000 <fused>:",
            "    2000:\tvfmadd132pd %ymm1,%ymm2,%ymm3",
        ]
    )
    found, inside = fused_outside(listing, FUSED_SECTION)
    assert found == {"plain": {"vfmadd231pd"}} and inside == 1
