import divudezid_udi as dz
import numpy as np
import pytest


@pytest.fixture
def wc():
    """A cache on a 0.5 time-unit grid."""
    return dz.WaveCache(0.5)


@pytest.fixture
def rng():
    return np.random.default_rng(20261216)
