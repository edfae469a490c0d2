"""plot(): the drawn lines are the decoded samples on the decode's time axis."""

import subprocess
import sys

import divudezid_udi as dz
import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 - after the backend is chosen


@pytest.fixture
def ax():
    fig, axes = plt.subplots()
    yield axes
    plt.close(fig)


def test_real_envelope_gives_one_trace(ax, wc):
    env = dz.Gaussian(t0=10.3, w=4.0, amp=0.5) + dz.Rect(t0=20.0, tlen=5.0, amp=-0.25)
    assert dz.plot(env, wc, ax=ax) is ax
    t_first, wave = dz.decode_envelope(env, wc)
    (line,) = ax.get_lines()
    x, y = line.get_data()
    assert np.array_equal(x, t_first + 0.5 * np.arange(wave.size))
    assert x[0] == t_first
    assert np.array_equal(y, wave)


def test_complex_envelope_gives_i_and_q(ax, wc):
    env = dz.GaussianDRAG(t0=12.0, w=4.0, amp=0.5, coef=0.3, df=0.05, phase=0.2)
    dz.plot(env, wc, ax=ax)
    t_first, wave = dz.decode_envelope(env, wc)
    lines = ax.get_lines()
    assert [line.get_label() for line in lines] == ["I", "Q"]
    for line, part in zip(lines, (wave.real, wave.imag)):
        x, y = line.get_data()
        assert np.array_equal(x, t_first + 0.5 * np.arange(wave.size))
        assert np.array_equal(y, part)


def test_window_is_decoded_as_asked(ax, wc):
    env = dz.Gaussian(t0=10.0, w=2.0, amp=1.0)
    dz.plot(env, wc, ax=ax, start=-5.0, end=30.0)
    x, y = ax.get_lines()[0].get_data()
    assert x[0] == -5.0 and x.size == 70
    assert np.array_equal(y, dz.decode_envelope(env, wc, -5.0, 30.0)[1])


def test_default_axes_are_the_current_ones(wc):
    fig, ax = plt.subplots()
    try:
        assert dz.plot(dz.Rect(0.0, 2.0, 1.0), wc) is ax
    finally:
        plt.close(fig)


def test_half_a_window_is_refused(ax, wc):
    with pytest.raises(TypeError, match="both start and end"):
        dz.plot(dz.Rect(0.0, 2.0, 1.0), wc, ax=ax, start=0.0)


def test_without_matplotlib_the_error_says_how_to_install_it():
    # A process in which importing matplotlib fails.
    code = (
        "import sys; sys.modules['matplotlib'] = None; sys.modules['matplotlib.pyplot'] = None\n"
        "import divudezid_udi as dz\n"
        "try:\n"
        "    dz.plot(dz.Rect(0.0, 1.0, 1.0), dz.WaveCache(0.5))\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        timeout=120,
        check=True,
    )
    assert (
        "ImportError:" in out.stdout
        and "pip install" in out.stdout
        and "matplotlib" in out.stdout
    )
