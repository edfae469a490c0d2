"""Drawing decoded envelopes with matplotlib, which is an optional extra."""

import numpy as np

from . import decode_envelope


def plot(env, wc, ax=None, start=None, end=None):
    """Draws the samples of env decoded on wc's grid and returns the axes.

    The time axis starts at the decode's first-sample time. A real envelope
    gets one trace; a complex one gets two, I (real part) and Q (imaginary
    part). With start and end, only that window is decoded. Without ax, the
    current axes of matplotlib are used.
    """
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError(
            "divudezid_udi.plot needs matplotlib: pip install 'divudezid_udi[plot]' "
            "(or pip install matplotlib)"
        ) from error
    if (start is None) != (end is None):
        raise TypeError("plot(): give both start and end, or neither")
    if start is None:
        t_first, wave = decode_envelope(env, wc)
    else:
        t_first, wave = decode_envelope(env, wc, start, end)
    if ax is None:
        ax = plt.gca()
    t = t_first + wc.resolution() * np.arange(wave.size)
    if np.iscomplexobj(wave):
        ax.plot(t, wave.real, label="I")
        ax.plot(t, wave.imag, label="Q")
        ax.legend()
    else:
        ax.plot(t, wave, label="envelope")
    ax.set_xlabel("time")
    ax.set_ylabel("amplitude")
    return ax
