"""split against a plain model that tests every window for every member.

The blocks come from an index of the windows; whatever the windows (unsorted,
overlapping, touching, NaN bounds), the blocks, the order of their terms and
the error must be those of testing every window in turn.
"""

import math

import divudezid_udi as dz
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

EDGE = "Block can not cover the envelope! Block edge falls in env duration."
MISSING = "There is env not in any block!"


def model_split(spans, starts, ends):
    """Per window, the indices of the members it holds; or the error message."""
    blocks = [[] for _ in starts]
    for j, (cs, ce) in enumerate(spans):
        placed = False
        for i, (s, e) in enumerate(zip(starts, ends)):
            if s <= cs and ce <= e:
                blocks[i].append(j)
                placed = True
            elif (cs < s < ce) or (cs < e < ce):
                return EDGE
        if not placed:
            return MISSING
    return blocks


times = st.integers(-20, 60).map(float)
bounds = st.one_of(times, times, times, st.just(math.nan))


@settings(max_examples=300, deadline=None)
@given(
    spans=st.lists(
        st.tuples(times, st.integers(0, 12).map(float)).map(
            lambda p: (p[0], p[0] + p[1])
        ),
        min_size=1,
        max_size=8,
    ),
    windows=st.lists(st.tuples(bounds, bounds), min_size=2, max_size=7),
)
def test_split_matches_testing_every_window(spans, windows):
    # Members are Rects with distinct amplitudes, so terms tell who they are.
    members = [dz.Rect(cs, ce - cs, float(j + 1)) for j, (cs, ce) in enumerate(spans)]
    env = sum(members[1:], members[0]) if len(members) > 1 else members[0]
    starts = [w[0] for w in windows]
    ends = [w[1] for w in windows]
    expected = model_split(spans, starts, ends)
    placeholder = (
        any(not math.isfinite(s) for s, block in zip(starts, expected) if not block)
        if not isinstance(expected, str)
        else False
    )
    if isinstance(expected, str):
        with pytest.raises(RuntimeError, match=expected.replace("!", r"\!")):
            dz.split(env, starts, ends)
        return
    if placeholder:
        with pytest.raises(RuntimeError, match="Window start is not finite."):
            dz.split(env, starts, ends)
        return
    blocks = dz.split(env, starts, ends)
    assert len(blocks) == len(windows)
    for block, held, start in zip(blocks, expected, starts):
        if held:
            assert [term for term in block] == [members[j] for j in held]
            assert all(term is members[j] for term, j in zip(block, held))
        else:
            # The silent placeholder at the window's start.
            (term,) = list(block)
            assert isinstance(term, dz.Rect)
            assert (term.t0, term.tlen, term.amp) == (start, 0.0, 0.0)
