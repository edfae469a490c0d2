"""layout(), decode_envelope(..., out=) and decode_many(): the extent of a
decode without rendering, rendering into the caller's memory, and batches
through one cache on native threads. Every result is compared bit for bit
with decode_envelope called on its own."""

import os
import signal
import threading

import divudezid_udi as dz
import numpy as np
import pytest

RES = 0.5


def x90(df=0.0):
    return dz.GaussianDRAG(t0=12, w=4, amp=0.5, coef=0.3, df=df, phase=0.1)


def train(n, offset=0.0, df=0.0):
    rng = np.random.default_rng(n)
    amps = np.exp(1j * rng.uniform(0, 2 * np.pi, n)).astype(np.complex64)
    return dz.align(x90(df), 25.0 * np.arange(n) + offset, amps)


ENVELOPES = {
    "gaussian": lambda: dz.Gaussian(10.3, 4.0, 0.7),
    "mixed-flattop": lambda: dz.mix(dz.Flattop(60, 400, 20, 20, 0.4), 0.025, 0.1, True),
    "real-sum": lambda: dz.Rect(3.1, 4.0, 1.0) + dz.Triangle(-2.2, 3.0, 0.5, True),
    "train": lambda: train(50, 0.25),
    "sequence": lambda: (
        train(20) + dz.mix(dz.Flattop(600, 100, 5, 5, 0.3), 0.02, 0.0, False)
    ),
    "custom": lambda: dz.Custom(1.05, 0.3, np.array([0.5, 1.0, -0.25, 0.75])),
}
WINDOWS = [None, (0.0, 100.0), (-20.25, 30.7), (1.1, 1.3), (2.0, 2.0)]


def bits(result):
    t, wave = result
    return t, wave.dtype, wave.tobytes()


def decode(env, wc, window):
    return (
        dz.decode_envelope(env, wc, *window) if window else dz.decode_envelope(env, wc)
    )


@pytest.mark.parametrize("window", WINDOWS, ids=lambda w: f"window={w}")
@pytest.mark.parametrize("name", sorted(ENVELOPES))
def test_layout_and_out_agree_with_decode(name, window):
    env = ENVELOPES[name]()
    wc = dz.WaveCache(RES)
    extent = dz.layout(env, wc, *window) if window else dz.layout(env, wc)
    assert len(wc) == 0  # no sample computed, no entry made
    t, wave = decode(env, wc, window)
    assert extent == (t, wave.size)
    out = np.full(wave.size, np.nan, wave.dtype)
    result = (
        dz.decode_envelope(env, wc, *window, out=out)
        if window
        else dz.decode_envelope(env, wc, out=out)
    )
    assert result[1] is out
    assert bits(result) == bits((t, wave))


def test_out_may_be_a_view_into_a_larger_buffer():
    """One channel's memory image: two sequences written side by side."""
    a, b = train(30), train(40, 0.5)
    wc = dz.WaveCache(RES)
    (_, na), (_, nb) = dz.layout(a, wc), dz.layout(b, wc)
    image = np.zeros(na + nb + 8, np.complex64)
    dz.decode_envelope(a, wc, out=image[4 : 4 + na])
    dz.decode_envelope(b, wc, out=image[4 + na : 4 + na + nb])
    assert not image[:4].any() and not image[-4:].any()
    assert image[4 : 4 + na].tobytes() == dz.decode_envelope(a, wc)[1].tobytes()
    assert image[4 + na : -4].tobytes() == dz.decode_envelope(b, wc)[1].tobytes()


def read_only(n):
    a = np.zeros(n, np.complex64)
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "make, error, message",
    [
        pytest.param(
            lambda n: np.zeros(n, np.float32), ValueError, "complex64", id="dtype"
        ),
        pytest.param(
            lambda n: np.zeros(n + 1, np.complex64), ValueError, "have", id="size"
        ),
        pytest.param(
            lambda n: np.zeros(n - 1, np.complex64), ValueError, "have", id="smaller"
        ),
        pytest.param(
            lambda n: np.zeros((1, n), np.complex64), ValueError, "1-D", id="2-D"
        ),
        pytest.param(
            lambda n: np.zeros(2 * n, np.complex64)[::2],
            ValueError,
            "C-contiguous",
            id="strided",
        ),
        pytest.param(read_only, ValueError, "writeable", id="read-only"),
        pytest.param(lambda n: [0j] * n, TypeError, "numpy array", id="list"),
    ],
)
def test_out_arrays_that_do_not_fit_are_refused_untouched(make, error, message):
    env = train(10)
    wc = dz.WaveCache(RES)
    _, n = dz.layout(env, wc)
    out = make(n)
    before = np.array(out, copy=True)
    with pytest.raises(error, match=message):
        dz.decode_envelope(env, wc, out=out)
    np.testing.assert_array_equal(np.asarray(out), before)


@pytest.mark.parametrize("threads", [None, 1, 2, 5])
def test_decode_many_equals_decodes_one_by_one(threads):
    names = sorted(ENVELOPES)
    envs = [ENVELOPES[name]() for name in names] * 2
    windows = [None, (0.0, 100.0)] * len(names)
    wc = dz.WaveCache(RES)
    # Outputs for half the items, in one buffer, the others made by the call.
    extents = [
        dz.layout(e, wc, *w) if w else dz.layout(e, wc) for e, w in zip(envs, windows)
    ]
    outs = [
        np.empty(n, np.complex64 if e.is_complex() else np.float32) if i % 2 else None
        for i, (e, (_, n)) in enumerate(zip(envs, extents))
    ]
    got = dz.decode_many(
        envs, dz.WaveCache(RES), windows=windows, threads=threads, out=outs
    )
    expected = [decode(e, dz.WaveCache(RES), w) for e, w in zip(envs, windows)]
    assert [bits(r) for r in got] == [bits(r) for r in expected]
    assert all(out is None or r[1] is out for r, out in zip(got, outs))


@pytest.mark.parametrize(
    "items, error, index",
    [
        pytest.param(
            lambda: [train(5), train(5), dz.Gaussian(0, 1, 1)],
            RuntimeError,
            2,
            id="window-after-envelope",
        ),
        pytest.param(
            lambda: (
                [train(5), dz.Gaussian(12, 4, 1) * 3e38 + dz.Gaussian(12, 4, 1) * 3e38]
                + [dz.Rect(0, 1, 1)] * 3
            ),
            OverflowError,
            1,
            id="overflow",
        ),
    ],
)
def test_decode_many_raises_the_lowest_failing_item(items, error, index):
    envs = items()
    windows = [None] * len(envs)
    if error is RuntimeError:
        windows[index] = (100.0, 200.0)
        windows[-1] = windows[index]
    with pytest.raises(error, match=f"^decode_many item {index}: "):
        dz.decode_many(envs, dz.WaveCache(RES), windows=windows, threads=2)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        pytest.param({"threads": 0}, ValueError, "at least 1", id="no-thread"),
        pytest.param({"threads": 1.5}, TypeError, "integer", id="fractional-threads"),
        pytest.param(
            {"windows": [None]}, ValueError, "one item per envelope", id="windows-count"
        ),
        pytest.param(
            {"windows": [(0.0, 1j), None]}, TypeError, "real", id="complex-bound"
        ),
        pytest.param(
            {"out": [None]}, ValueError, "one item per envelope", id="out-count"
        ),
    ],
)
def test_decode_many_refuses_its_arguments(kwargs, error, message):
    with pytest.raises(error, match=message):
        dz.decode_many([train(3), train(4)], dz.WaveCache(RES), **kwargs)


def test_decode_many_refuses_outputs_that_share_memory():
    env = train(6)
    wc = dz.WaveCache(RES)
    _, n = dz.layout(env, wc)
    buffer = np.zeros(2 * n, np.complex64)
    with pytest.raises(ValueError, match=r"share memory \(items 0 and 2\)"):
        dz.decode_many(
            [env, env, env], wc, out=[buffer[:n], None, buffer[n - 1 : 2 * n - 1]]
        )
    assert not buffer.any()


def test_ctrl_c_stops_a_batch_between_items():
    # Many items, each placing 2,000 pulses into a short window: a batch of
    # several times the timer's delay on any machine, with small outputs.
    envs = [train(2000, 0.25 * (k % 4)) for k in range(4)] * 5000
    windows = [(0.0, 100.0)] * len(envs)
    timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            dz.decode_many(envs, dz.WaveCache(RES), windows=windows, threads=2)
    finally:
        timer.cancel()
