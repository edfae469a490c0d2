"""What a WaveCache holds, one section at a time."""

import numpy as np


def cache_entries(wc, section="real_cache"):
    """(name, offset, features) of every cached vector of one section."""
    dtype = np.float32 if section == "real_cache" else np.complex64
    return [
        (name, offset, list(features))
        for name, offset, features, kind, _ in wc.entries()
        if kind == dtype
    ]
