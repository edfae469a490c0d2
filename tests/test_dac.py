"""to_dac: samples as the int16 codes of a DAC, against numpy's float64 formula."""

import warnings

import divudezid_udi as dz
import numpy as np
import pytest

BITS = list(range(2, 17))


def top(bits):
    return 2 ** (bits - 1) - 1


def parts_of(wave):
    """The values converted, in the layout of the codes: (n,) or (n, 2)."""
    if np.iscomplexobj(wave):
        return np.stack([wave.real, wave.imag], -1)
    return wave


def reference(wave, full_scale, bits):
    """np.rint (half to even) of x / full_scale * (2**(bits-1) - 1) in float64,
    saturated; and which samples lie beyond full scale."""
    m = top(bits)
    with np.errstate(over="ignore", invalid="ignore"):
        values = parts_of(wave).astype(np.float64) / full_scale * m
        codes = np.rint(values)
    beyond = ~np.isfinite(values) | (np.abs(codes) > m)
    if beyond.ndim == 2:
        beyond = beyond.any(axis=1)
    return np.clip(codes, -m, m).astype(np.int16), beyond


def samples(rng, n, full_scale, bits, dtype):
    """Values inside full scale: random ones, codes exactly, and codes and a
    half, where the rounding of the quotient decides the code."""
    m = top(bits)
    k = rng.integers(-m, m, size=n)
    scale = full_scale / m
    pick = rng.integers(0, 3, size=n)
    values = np.where(
        pick == 0,
        rng.uniform(-full_scale, full_scale, size=n),
        np.where(pick == 1, k * scale, (k + 0.5) * scale),
    )
    if np.dtype(dtype).kind == "c":
        other = np.where(
            pick == 2, (k + 0.5) * scale, rng.uniform(-1, 1, n) * full_scale
        )
        values = values + 1j * other
    return values.astype(dtype)


@pytest.mark.parametrize("bits", BITS)
@pytest.mark.parametrize("dtype", [np.float32, np.complex64, np.float64, np.complex128])
@pytest.mark.parametrize("full_scale", [1.0, 0.3, 2.5e-3, 7.0], ids=lambda f: f"fs{f}")
def test_codes_are_numpys_float64_formula(bits, dtype, full_scale):
    rng = np.random.default_rng(bits)
    # Several blocks of the conversion, and a tail.
    wave = samples(rng, 5003, full_scale, bits, dtype)
    expected, beyond = reference(wave, full_scale, bits)
    assert not beyond.any()
    codes = dz.to_dac(wave, full_scale, bits)
    assert codes.dtype == np.int16 and codes.shape == expected.shape
    np.testing.assert_array_equal(codes, expected)


def test_complex_samples_give_i_and_q_interleaved_in_c_order():
    wave = np.array([0.5 + 0.25j, -1 - 0.5j, 0.125j], np.complex64)
    codes = dz.to_dac(wave, 1.0, 8)
    assert codes.shape == (3, 2) and codes.flags.c_contiguous
    assert codes.ravel().tolist() == [64, 32, -127, -64, 0, 16]


def edge_values(full_scale):
    fs32 = np.float32(full_scale)
    return {
        "full-scale": (fs32, "top"),
        "one-ulp-beyond": (np.nextafter(fs32, np.float32(np.inf)), "top"),
        "negative-full-scale": (-fs32, "bottom"),
        "one-ulp-below-negative": (np.nextafter(-fs32, np.float32(-np.inf)), "bottom"),
        "first-value-beyond": (None, "beyond"),
        "twice-full-scale": (2 * fs32, "beyond"),
        "infinity": (np.float32(np.inf), "beyond"),
        "minus-infinity": (np.float32(-np.inf), "beyond"),
        "nan": (np.float32(np.nan), "nan"),
    }


EDGES = list(edge_values(1.0))


@pytest.mark.parametrize("layout", ["real", "i", "q"])
@pytest.mark.parametrize("bits", [2, 3, 8, 12, 16])
@pytest.mark.parametrize("edge", EDGES)
def test_edges_of_full_scale(edge, bits, layout):
    full_scale = 0.8
    value, outcome = edge_values(full_scale)[edge]
    m = top(bits)
    if value is None:
        # The first float32 whose code rounds past the top (half a code past
        # it rounds to m + 1, the even neighbour).
        value = np.float32((m + 0.5) / m * full_scale)
        while np.rint(np.float64(value) / full_scale * m) <= m:
            value = np.nextafter(value, np.float32(np.inf))
        assert np.rint(np.float64(value) / full_scale * m) == m + 1
    filler = np.float32(0.25 * full_scale)
    if layout == "real":
        wave = np.array([filler, value, filler], np.float32)
    else:
        i, q = (value, filler) if layout == "i" else (filler, value)
        wave = np.array([filler, complex(i, q), filler], np.complex64)
    if outcome == "nan":
        for clip in ("raise", "saturate"):
            with pytest.raises(
                ValueError,
                match=r"^to_dac parameter wave holds NaN \(the first at index 1\)",
            ):
                dz.to_dac(wave, full_scale, bits, clip)
        return
    expected, beyond = reference(wave, full_scale, bits)
    if outcome == "beyond":
        assert beyond.tolist() == [False, True, False]
        with pytest.raises(
            ValueError, match=r"^to_dac: 1 samples lie beyond full scale"
        ):
            dz.to_dac(wave, full_scale, bits)
        with pytest.warns(RuntimeWarning, match=r"^to_dac saturated 1 samples"):
            codes = dz.to_dac(wave, full_scale, bits, "saturate")
        np.testing.assert_array_equal(codes, expected)
        return
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        codes = dz.to_dac(wave, full_scale, bits)
    np.testing.assert_array_equal(codes, expected)
    part = codes[1] if layout == "real" else codes[1, 0 if layout == "i" else 1]
    assert part == (m if outcome == "top" else -m)


def test_refusal_names_the_count_the_first_index_and_its_value():
    wave = np.zeros(3000, np.complex64)
    wave[1500] = 0.5 + 1.5j
    wave[2900] = -3.0
    wave[2950] = np.inf
    with pytest.raises(ValueError) as info:
        dz.to_dac(wave, 1.0)
    assert str(info.value) == (
        "to_dac: 3 samples lie beyond full scale 1.0 (the first at index 1500: "
        "(0.5+1.5j)); pass clip='saturate' to saturate them."
    )
    with pytest.warns(RuntimeWarning) as caught:
        codes = dz.to_dac(wave, 1.0, clip="saturate")
    assert [str(w.message) for w in caught] == [
        "to_dac saturated 3 samples beyond full scale 1.0."
    ]
    assert codes[1500].tolist() == [16384, 32767]
    assert codes[2900].tolist() == [-32767, 0]
    assert codes[2950].tolist() == [32767, 0]


def test_nan_is_reported_before_samples_beyond_full_scale():
    wave = np.array([2.0, 0.0, np.nan, np.nan], np.float32)
    with pytest.raises(ValueError, match=r"holds NaN \(the first at index 2\)"):
        dz.to_dac(wave, 1.0, clip="saturate")


@pytest.mark.parametrize("complex_wave", [False, True], ids=["real", "complex"])
def test_out_receives_the_codes_and_is_returned(complex_wave):
    rng = np.random.default_rng(3)
    wave = samples(rng, 2500, 1.0, 14, np.complex64 if complex_wave else np.float32)
    out = np.full((2500, 2) if complex_wave else 2500, 7, np.int16)
    assert dz.to_dac(wave, 1.0, 14, out=out) is out
    np.testing.assert_array_equal(out, reference(wave, 1.0, 14)[0])


@pytest.mark.parametrize(
    "values, codes, error",
    [
        pytest.param(
            [0.5, 3.0, -np.inf], [16384, 32767, -32767], "beyond", id="beyond"
        ),
        pytest.param([0.5, np.nan, 2.0], [16384, 0, 32767], "NaN", id="nan"),
    ],
)
def test_a_refused_wave_leaves_out_holding_the_saturated_codes(values, codes, error):
    out = np.full(3, 7, np.int16)
    with pytest.raises(ValueError, match=error):
        dz.to_dac(np.array(values, np.float32), 1.0, out=out)
    assert out.tolist() == codes


REAL = np.linspace(-1, 1, 8, dtype=np.float32)


@pytest.mark.parametrize(
    "make, error, message",
    [
        pytest.param(
            lambda: np.zeros(8, np.int32),
            ValueError,
            "must be an int16 array",
            id="dtype",
        ),
        pytest.param(
            lambda: np.zeros((8, 2), np.int16),
            ValueError,
            r"must have shape \(8,\) \(the wave is real\), not \(8, 2\)",
            id="complex-layout-for-real",
        ),
        pytest.param(
            lambda: np.zeros(9, np.int16),
            ValueError,
            r"must have shape \(8,\) \(the wave is real\), not \(9,\)",
            id="size",
        ),
        pytest.param(
            lambda: np.zeros(16, np.int16)[::2],
            ValueError,
            "must be C-contiguous",
            id="strided",
        ),
        pytest.param(lambda: [0] * 8, TypeError, "must be a numpy array", id="list"),
    ],
)
def test_out_arrays_that_do_not_fit_are_refused_untouched(make, error, message):
    out = make()
    before = np.array(out, copy=True)
    with pytest.raises(error, match="^to_dac parameter out " + message):
        dz.to_dac(REAL, 1.0, out=out)
    np.testing.assert_array_equal(np.asarray(out), before)


def test_out_must_be_writeable_and_apart_from_the_wave():
    out = np.zeros(8, np.int16)
    out.setflags(write=False)
    with pytest.raises(ValueError, match="must be writeable"):
        dz.to_dac(REAL, 1.0, out=out)
    shared = np.zeros(16, np.float32)
    with pytest.raises(ValueError, match="must not share memory with wave"):
        dz.to_dac(shared[:8], 1.0, out=shared.view(np.int16)[4:12])


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        pytest.param(
            {"full_scale": 0.0},
            ValueError,
            "full_scale must be positive and finite",
            id="zero",
        ),
        pytest.param(
            {"full_scale": -1.0},
            ValueError,
            "full_scale must be positive",
            id="negative",
        ),
        pytest.param(
            {"full_scale": np.nan}, ValueError, "full_scale must be positive", id="nan"
        ),
        pytest.param(
            {"full_scale": np.inf}, ValueError, "full_scale must be positive", id="inf"
        ),
        pytest.param(
            {"full_scale": 1j},
            TypeError,
            "full_scale must be a real number",
            id="complex",
        ),
        pytest.param(
            {"bits": 1}, ValueError, "bits must be from 2 to 16, not 1", id="one-bit"
        ),
        pytest.param(
            {"bits": 17}, ValueError, "bits must be from 2 to 16, not 17", id="17-bits"
        ),
        pytest.param(
            {"bits": 8.0}, TypeError, "bits must be an integer", id="float-bits"
        ),
        pytest.param(
            {"clip": "wrap"},
            ValueError,
            "clip must be 'raise' or 'saturate', not 'wrap'",
            id="clip",
        ),
    ],
)
def test_arguments_are_refused_with_their_name(kwargs, error, message):
    args = {"full_scale": 1.0, **kwargs}
    with pytest.raises(error, match="^to_dac parameter " + message):
        dz.to_dac(REAL, **args)


@pytest.mark.parametrize(
    "wave, error, message",
    [
        pytest.param(
            np.zeros(4, np.int16),
            TypeError,
            "must hold float32 or complex64",
            id="integers",
        ),
        pytest.param(
            np.zeros(4, np.float16),
            TypeError,
            "must hold float32 or complex64",
            id="float16",
        ),
        pytest.param(
            np.zeros((2, 2), np.float32),
            ValueError,
            "must be a 1-D array, not 2-D",
            id="2-D",
        ),
    ],
)
def test_waves_of_other_kinds_are_refused(wave, error, message):
    with pytest.raises(error, match="^to_dac parameter wave " + message):
        dz.to_dac(wave, 1.0)


def test_strided_and_empty_waves():
    wave = np.linspace(-1, 1, 21).astype(np.complex64) * (1 + 0.5j)
    np.testing.assert_array_equal(
        dz.to_dac(wave[::3], 1.2), reference(wave[::3], 1.2, 16)[0]
    )
    assert dz.to_dac(np.zeros(0, np.float32), 1.0).shape == (0,)
    assert dz.to_dac(np.zeros(0, np.complex64), 1.0).shape == (0, 2)


@pytest.mark.parametrize("full_scale", [1e-310, 1e300], ids=["subnormal", "huge"])
def test_full_scales_near_the_ends_of_the_double_range(full_scale):
    wave = np.array([0.0, full_scale / 2, -full_scale, full_scale * 0.99], np.float64)
    np.testing.assert_array_equal(
        dz.to_dac(wave, full_scale, 12), reference(wave, full_scale, 12)[0]
    )


def test_a_decoded_sequence_converts_to_its_codes():
    x90 = dz.GaussianDRAG(t0=12, w=4, amp=0.5, coef=0.3, df=0.01, phase=0.2)
    amps = np.exp(1j * np.linspace(0, 6, 300)).astype(np.complex64)
    _, wave = dz.decode_envelope(
        dz.align(x90, 25.0 * np.arange(300), amps), dz.WaveCache(0.5)
    )
    full_scale = float(np.abs(parts_of(wave)).max())
    np.testing.assert_array_equal(
        dz.to_dac(wave, full_scale), reference(wave, full_scale, 16)[0]
    )
