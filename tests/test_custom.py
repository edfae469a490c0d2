"""Custom: sampled waveforms, their SHA-256 identity, the numpy factory and
linear interpolation onto the cache's grid."""

import hashlib
import struct

import divudezid_udi as dz
import numpy as np
import pytest
from cache_listing import cache_entries

NOT_NUMERIC = "Custom envelope data must be a numeric 1-D array."
NOT_1D = "Custom envelope data must be a 1-D array."
EMPTY = "Custom envelope data must not be empty."
DT_POSITIVE = "Custom envelope dt must be positive."
DT_FINITE = "Custom envelope dt must be finite."
START_FINITE = "Custom envelope start must be finite."
NOT_CONTIGUOUS = (
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"
)


def identity_message(dt, samples):
    """dt, sample type, count and the single-precision samples, little-endian."""
    samples = np.asarray(samples)
    is_complex = np.iscomplexobj(samples)
    stored = samples.astype("<c8" if is_complex else "<f4")
    return struct.pack("<dBQ", dt, int(is_complex), stored.size) + stored.tobytes()


def digest_name(dt, samples):
    return "Custom_" + hashlib.sha256(identity_message(dt, samples)).hexdigest()


def digest_features(dt, samples):
    return list(
        struct.unpack("<4q", hashlib.sha256(identity_message(dt, samples)).digest())
    )


def decode(env, resolution):
    first, wave = dz.decode_envelope(env, dz.WaveCache(resolution))
    return first + resolution * np.arange(wave.size), wave


# Identity


def test_identity_message_layout():
    # The 25-byte message of dt 0.5 and real samples [1, 2].
    expected = bytes.fromhex("000000000000E03F0002000000000000000000803F00000040")
    assert identity_message(0.5, np.array([1.0, 2.0], np.float32)) == expected
    env = dz.Custom(0.0, 0.5, np.array([1.0, 2.0], np.float32))
    assert repr(env) == "Custom_" + hashlib.sha256(expected).hexdigest()


# Real messages are 17 + 4 N bytes, complex ones 17 + 8 N: the counts put the
# end of the message just before and after the 56-byte padding limit and the
# 64-byte block boundary, in the first and the second block, and far beyond.
@pytest.mark.parametrize(
    "count, dtype",
    [
        pytest.param(1, np.float32, id="real-21-bytes"),
        pytest.param(9, np.float32, id="real-53-bytes"),
        pytest.param(10, np.float32, id="real-57-bytes"),
        pytest.param(11, np.float32, id="real-61-bytes"),
        pytest.param(12, np.float32, id="real-65-bytes"),
        pytest.param(25, np.float32, id="real-117-bytes"),
        pytest.param(26, np.float32, id="real-121-bytes"),
        pytest.param(246, np.float32, id="real-1001-bytes"),
        pytest.param(4, np.complex64, id="complex-49-bytes"),
        pytest.param(5, np.complex64, id="complex-57-bytes"),
        pytest.param(6, np.complex64, id="complex-65-bytes"),
        pytest.param(12, np.complex64, id="complex-113-bytes"),
        pytest.param(13, np.complex64, id="complex-121-bytes"),
        pytest.param(123, np.complex64, id="complex-1001-bytes"),
    ],
)
def test_name_is_the_sha256_of_the_identity_message(rng, count, dtype):
    data = rng.standard_normal(count)
    if dtype is np.complex64:
        data = data + 1j * rng.standard_normal(count)
    data = data.astype(dtype)
    dt = 0.1 * (1 + rng.random())
    env = dz.Custom(rng.standard_normal(), dt, data)
    assert repr(env) == digest_name(dt, data)
    assert env.is_complex() == (dtype is np.complex64)


def test_equal_waveforms_at_different_starts_share_the_cache(wc, rng):
    data = rng.standard_normal(6).astype(np.float32)
    envs = [dz.Custom(start, 0.3, data) for start in (0.0, 3.0, -2.5, 0.25, 7.25)]
    assert len({repr(env) for env in envs}) == 1
    for env in envs:
        dz.decode_envelope(env, wc)
    name, features = digest_name(0.3, data), digest_features(0.3, data)
    assert sorted(cache_entries(wc)) == [(name, 0, features), (name, 25000, features)]


@pytest.mark.parametrize(
    "other",
    [
        pytest.param(
            lambda d: (0.3, np.concatenate([d[:-1], d[-1:] + 1])), id="last-sample"
        ),
        pytest.param(lambda d: (0.3, d[:-1]), id="count"),
        pytest.param(lambda d: (0.30001, d), id="dt"),
        pytest.param(lambda d: (0.3, d.astype(np.complex64)), id="sample-type"),
    ],
)
def test_any_content_change_makes_a_new_cache_entry(wc, rng, other):
    data = rng.standard_normal(6).astype(np.float32)
    dt, changed = other(data)
    first, second = dz.Custom(0.0, 0.3, data), dz.Custom(0.0, dt, changed)
    assert repr(second) == digest_name(dt, changed) != repr(first)
    dz.decode_envelope(second * (1 + 0j), wc)
    dz.decode_envelope(first * (1 + 0j), wc)
    assert len(cache_entries(wc, "complex_cache")) == 2


# Factory: element types


def numeric_data(dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return np.array([True, False, True, True], dtype)
    if dtype.kind in "iu":
        return np.array([0, 1, 2, 100], dtype)
    if dtype.kind == "c":
        return np.array([0.1 - 1j, -2.5 + 0.3j, 3.75, 1e-3j], dtype)
    return np.array([0.1, -2.5, 3.75, 1e-3], dtype)


@pytest.mark.parametrize(
    "dtype",
    [
        "float16",
        "float32",
        "float64",
        "longdouble",
        ">f4",
        ">f8",
        "complex64",
        "complex128",
        "clongdouble",
        ">c8",
        "bool",
        "int8",
        "int16",
        "int32",
        "int64",
        "uint8",
        "uint16",
        "uint32",
        "uint64",
        ">i4",
    ],
)
def test_numeric_types_are_accepted(dtype):
    data = numeric_data(dtype)
    kind = np.dtype(dtype).kind
    if kind == "c":
        expected = data.astype(np.complex128).astype(np.complex64)
    else:
        expected = data.astype(np.float64).astype(np.float32)
    env = dz.Custom(0.0, 0.5, data)
    assert env.is_complex() == (kind == "c")
    assert repr(env) == digest_name(0.5, expected)
    # dt equal to the grid: the given samples, then zeros from end_time on.
    _, wave = dz.decode_envelope(env, dz.WaveCache(0.5))
    assert wave.dtype == expected.dtype
    np.testing.assert_array_equal(wave, np.concatenate([expected, [0, 0]]))


def test_big_endian_float32_gives_the_native_samples(wc):
    native = np.array([0.1, -2.5, 3.75, 1e-3], np.float32)
    swapped = native.astype(">f4")
    assert swapped.tobytes() != native.tobytes()
    a, b = dz.Custom(0.0, 0.5, native), dz.Custom(0.0, 0.5, swapped)
    assert repr(a) == repr(b)
    np.testing.assert_array_equal(decode(b, 0.5)[1], decode(a, 0.5)[1])


@pytest.mark.parametrize(
    "data, error",
    [
        # Text is a wrong type, as for every numeric parameter: never parsed.
        pytest.param(np.array(["1", "2"]), TypeError, id="str"),
        pytest.param(np.array([b"1", b"2"]), TypeError, id="bytes"),
        pytest.param(np.array([1.0, "2"], dtype=object), TypeError, id="object-str"),
        pytest.param(np.array([1.0, 2.0], dtype=object), RuntimeError, id="object"),
        pytest.param(
            np.array(["2024-01-01", "2024-01-02"], dtype="datetime64[D]"),
            RuntimeError,
            id="datetime",
        ),
        pytest.param(
            np.array([1, 2], dtype="timedelta64[s]"), RuntimeError, id="timedelta"
        ),
        pytest.param(
            np.zeros(2, dtype=[("x", "f8"), ("y", "f8")]), RuntimeError, id="record"
        ),
    ],
)
def test_non_numeric_types_are_rejected(data, error):
    with pytest.raises(error) as err:
        dz.Custom(0.0, 0.5, data)
    assert str(err.value) == NOT_NUMERIC


@pytest.mark.parametrize(
    "start, dt, data, message",
    [
        pytest.param(0.0, 0.5, np.zeros((2, 3)), NOT_1D, id="2-d"),
        pytest.param(0.0, 0.5, np.array(1.0), NOT_1D, id="0-d"),
        pytest.param(0.0, 0.5, np.array([]), EMPTY, id="empty"),
        pytest.param(0.0, -1.0, np.array([]), EMPTY, id="empty-before-dt"),
        pytest.param(0.0, 0.5, np.array([], dtype=str), EMPTY, id="empty-before-type"),
        pytest.param(0.0, 0.0, np.ones(3), DT_POSITIVE, id="dt-zero"),
        pytest.param(0.0, -0.5, np.ones(3), DT_POSITIVE, id="dt-negative"),
        pytest.param(0.0, float("nan"), np.ones(3), DT_POSITIVE, id="dt-nan"),
        pytest.param(0.0, float("-inf"), np.ones(3), DT_POSITIVE, id="dt-minus-inf"),
        pytest.param(0.0, 0.0, np.array(["a"]), DT_POSITIVE, id="dt-before-type"),
        pytest.param(0.0, float("inf"), np.ones(3), DT_FINITE, id="dt-inf"),
        pytest.param(float("nan"), 0.5, np.ones(3), START_FINITE, id="start-nan"),
        pytest.param(float("inf"), 0.5, np.ones(3), START_FINITE, id="start-inf"),
        pytest.param(
            float("-inf"), 0.5, np.ones(3), START_FINITE, id="start-minus-inf"
        ),
        pytest.param(
            0.0, 0.5, np.arange(10.0)[::2], NOT_CONTIGUOUS, id="strided-float64"
        ),
        pytest.param(
            0.0,
            0.5,
            np.arange(10.0, dtype=np.float32)[::2],
            NOT_CONTIGUOUS,
            id="strided-float32",
        ),
        pytest.param(
            0.0,
            0.5,
            np.arange(10.0, dtype=np.complex128)[::2],
            NOT_CONTIGUOUS,
            id="strided-complex128",
        ),
    ],
)
def test_factory_errors(start, dt, data, message):
    with pytest.raises(RuntimeError) as err:
        dz.Custom(start, dt, data)
    assert str(err.value) == message


@pytest.mark.parametrize("dtype", ["int64", "float16", ">f4"])
def test_strided_view_needing_conversion_is_accepted(dtype):
    view = np.arange(10).astype(dtype)[::2]
    assert not view.flags.c_contiguous
    _, wave = decode(dz.Custom(0.0, 0.5, view), 0.5)
    np.testing.assert_array_equal(wave, [0, 2, 4, 6, 8, 0, 0])


@pytest.mark.parametrize("dtype", ["float64", "complex128", "float32", "complex64"])
def test_unaligned_array_gives_its_samples(dtype):
    values = numeric_data(dtype)
    # A buffer view one byte past an aligned address.
    view = np.frombuffer(
        bytearray(1 + values.nbytes), dtype, count=values.size, offset=1
    )
    view[:] = values
    assert not view.flags.aligned
    _, wave = decode(dz.Custom(0.0, 0.5, view), 0.5)
    expected = values.astype(np.complex64 if view.dtype.kind == "c" else np.float32)
    np.testing.assert_array_equal(wave, np.concatenate([expected, [0, 0]]))


def test_a_list_is_read_as_an_array():
    # Sequences go through numpy.asarray (more cases in test_inspect.py).
    assert repr(dz.Custom(0.0, 0.5, [1.0, 2.0])) == repr(
        dz.Custom(0.0, 0.5, np.array([1.0, 2.0]))
    )


def test_python_face():
    # The first overload takes arrays; the second, sequences (test_inspect.py).
    doc = dz.Custom.__init__.__doc__.split("\n2. ")[0]
    signature = doc.split("Overloaded function.\n\n1. ")[1].split("\n\n", 1)[0]
    assert [part.split(":")[0] for part in signature.split("(", 1)[1].split(", ")][
        1:
    ] == [
        "start",
        "dt",
        "data",
    ]
    env = dz.Custom(data=np.array([1.0, 2.0]), dt=0.25, start=1.0)
    assert (env.start(), env.end()) == (1.0, 1.5)


# Interpolation onto the grid


@pytest.mark.parametrize(
    "start, dt, count, resolution",
    [
        pytest.param(0.12345, 0.3, 7, 0.1, id="upsample-off-grid"),
        pytest.param(-1.07, 0.25, 9, 0.1, id="negative-start"),
        pytest.param(0.01, 0.05, 30, 0.2, id="downsample"),
        pytest.param(2.0, 0.7, 5, 0.25, id="start-on-grid"),
    ],
)
@pytest.mark.parametrize("kind", ["real", "complex"])
def test_linear_interpolation_between_samples(rng, start, dt, count, resolution, kind):
    data = rng.standard_normal(count)
    if kind == "complex":
        data = data + 1j * rng.standard_normal(count)
    data = data.astype(np.complex64 if kind == "complex" else np.float32)
    env = dz.Custom(start, dt, data)
    assert env.end() == pytest.approx(start + count * dt)
    times, wave = decode(env, resolution)
    assert wave.dtype == data.dtype

    given = start + dt * np.arange(count)

    def interp(part):
        # Linear between the given samples, zero before the first and after the last.
        return np.interp(times, given, part, left=0.0, right=0.0)

    expected = interp(data.real) + (1j * interp(data.imag) if kind == "complex" else 0)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=1e-6 * np.max(np.abs(data)))
    assert times[-1] >= given[-1]


def test_samples_on_the_grid_are_reproduced_then_zero(rng):
    data = rng.standard_normal(5).astype(np.float32)
    first, wave = dz.decode_envelope(dz.Custom(1.5, 0.5, data), dz.WaveCache(0.5))
    assert first == 1.5
    # end_time lies at sample 5, which is already past the last given sample.
    np.testing.assert_array_equal(
        wave, np.concatenate([data, [0, 0]]).astype(np.float32)
    )


def test_halfway_between_two_samples_is_their_mean(rng):
    data = rng.standard_normal(5).astype(np.float32)
    _, wave = dz.decode_envelope(dz.Custom(0.0, 1.0, data), dz.WaveCache(0.5))
    half = np.float32(0.5)
    np.testing.assert_array_equal(wave[0:9:2], data)
    np.testing.assert_array_equal(wave[1:9:2], half * data[:-1] + half * data[1:])
    assert not np.any(wave[9:])


@pytest.mark.parametrize(
    "start, resolution, expected",
    [
        pytest.param(1.0, 0.5, [2.5, 0, 0, 0], id="on-grid"),
        pytest.param(-1.0, 0.25, [2.5, 0, 0, 0, 0, 0], id="on-grid-negative"),
        pytest.param(1.1, 0.5, [0, 0, 0, 0], id="off-grid"),
    ],
)
def test_single_sample_only_at_its_start(start, resolution, expected):
    _, wave = dz.decode_envelope(
        dz.Custom(start, 1.0, np.array([2.5])), dz.WaveCache(resolution)
    )
    np.testing.assert_array_equal(wave, expected)
