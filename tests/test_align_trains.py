"""Trains made by align against the same trains built term by term with >>, *
and +: every observable result must be the same, before and after anything
asks for the train's terms."""

import copy
import functools
import math
import operator
import pickle

import divudezid_udi as dz
import numpy as np
import pytest

RES = 0.5
RNG = np.random.default_rng(7)
DT = np.concatenate([[0.0, 0.3, 0.3, -7.25], 12.5 * np.arange(1, 9) + RNG.random(8)])
REAL_AMP = (RNG.random(DT.size) - 0.5).astype(np.float32)
COMPLEX_AMP = (np.exp(2j * np.pi * RNG.random(DT.size)) * 0.7).astype(np.complex64)


def bases():
    return {
        "gaussian": [dz.Gaussian(2.0, 3.0, 0.8)],
        "drag": [dz.GaussianDRAG(4.0, 2.5, 1.0, 0.4, 0.01, 0.2)],
        "sum-of-shapes": [dz.Gaussian(2.0, 3.0, 0.8), dz.Rect(-1.0, 2.3, 0.5)],
    }


AMPS = {"no-amp": None, "real-amp": REAL_AMP, "complex-amp": COMPLEX_AMP}


# mix(), >> and * keep a train a train; over nodes they make a node per
# pulse. Each entry is applied to both, left to right.
OPS = {
    "plain": [],
    "mixed": [lambda e: dz.mix(e, 0.013, 0.3, True)],
    "mixed-static": [lambda e: dz.mix(e, -0.2, -1.1, False)],
    "shifted": [lambda e: e >> 7.3],
    "scaled": [lambda e: e * np.float32(-0.625)],
    "scaled-complex": [lambda e: e * np.complex64(0.3 - 0.8j)],
    "shifted-mixed-scaled": [
        lambda e: e >> -2.05,
        lambda e: dz.mix(e, 0.02, 0.1, True),
        lambda e: e * np.complex64(-0.5 + 0.25j),
    ],
}


def build(base_name, amp_name, dt=DT, ops="plain"):
    """(train from align, the same train made of nodes one by one), both
    through the operations `ops` names."""
    parts = bases()[base_name]
    env = parts[0] if len(parts) == 1 else functools.reduce(operator.add, parts)
    amp = AMPS[amp_name]
    amp = None if amp is None else amp[: len(dt)]
    train = dz.align(env, dt) if amp is None else dz.align(env, dt, amp)
    terms = []
    for b in parts:
        for i, d in enumerate(dt):
            t = b >> float(d)
            terms.append(t if amp is None else t * amp[i])
    eager = functools.reduce(operator.add, terms)
    for op in OPS[ops]:
        train, eager = op(train), op(eager)
    return train, eager


def leaf(term):
    """The primitive at the bottom of a term's shift and product."""
    while hasattr(term, "env"):
        term = term.env
    return term


CASES = [(b, a, o) for b in bases() for a in AMPS for o in OPS]
IDS = [f"{b}-{a}-{o}" for b, a, o in CASES]


def same_samples(a, b):
    ta, wa = a
    tb, wb = b
    assert ta == tb
    assert wa.dtype == wb.dtype
    # Bit patterns: -0.0 and NaN payloads count too.
    assert np.array_equal(wa.view(np.uint8), wb.view(np.uint8))


def decoded(env, *window):
    return dz.decode_envelope(env, dz.WaveCache(RES), *window)


@pytest.mark.parametrize(("base", "amp", "ops"), CASES, ids=IDS)
def test_train_reads_like_its_nodes(base, amp, ops):
    train, eager = build(base, amp, ops=ops)
    copied = train.copy()
    # Before anything asks for the terms: spans and samples come from the
    # inputs.
    assert (train.start(), train.end(), train.is_complex()) == (
        eager.start(),
        eager.end(),
        eager.is_complex(),
    )
    same_samples(decoded(train), decoded(eager))
    same_samples(decoded(train, -20.3, 60.2), decoded(eager, -20.3, 60.2))
    # A copy made before any node existed: new nodes over new primitives,
    # each primitive shared by its terms as in the original.
    same_samples(decoded(copied), decoded(eager))
    assert dz.serialization(copied) == dz.serialization(eager)
    # (the wrappers are kept alive, so that equal ids mean one node)
    copied_leaves = [leaf(t) for t in copied]
    train_leaves = [leaf(t) for t in train]
    assert len({id(x) for x in copied_leaves}) == len(bases()[base])
    assert not {id(x) for x in copied_leaves} & {id(x) for x in train_leaves}
    # Everything that shows the terms.
    assert repr(train) == repr(eager)
    assert len(train) == len(eager)
    assert [repr(t) for t in train] == [repr(t) for t in eager]
    assert dz.serialization(train) == dz.serialization(eager)
    for proto in range(2, pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.dumps(train, proto) == pickle.dumps(eager, proto)
    same_samples(decoded(copy.deepcopy(train)), decoded(eager))
    starts, ends = np.array([-40.0, 150.0]), np.array([150.0, 160.0])
    blocks = dz.split(train, starts, ends)
    eager_blocks = dz.split(eager, starts, ends)
    assert [dz.serialization(b) for b in blocks] == [
        dz.serialization(b) for b in eager_blocks
    ]
    # Once the nodes exist, the train still renders the same.
    same_samples(decoded(train), decoded(eager))


@pytest.mark.parametrize(("base", "amp", "ops"), CASES, ids=IDS)
def test_train_grows_like_its_nodes(base, amp, ops):
    train, eager = build(base, amp, ops=ops)
    extra = dz.Gaussian(80.0, 4.0, 0.25)
    longer = train + extra
    same_samples(decoded(longer), decoded(eager + extra))
    # + leaves the train as it was, and += reaches every holder.
    same_samples(decoded(train), decoded(eager))
    holder = [train]
    train += extra
    eager += extra
    assert holder[0] is train
    assert (train.start(), train.end()) == (eager.start(), eager.end())
    same_samples(decoded(holder[0]), decoded(eager))
    assert repr(train) == repr(eager)


def test_spans_with_a_nan_shift_follow_the_term_order():
    dt = np.array([5.0, math.nan, -3.0, 9.0])
    train, eager = build("gaussian", "real-amp", dt)
    assert repr((train.start(), train.end())) == repr((eager.start(), eager.end()))
    # A pulse without a duration is refused by mix, on a train as on nodes.
    for env in (train, eager):
        with pytest.raises(ValueError, match="finite duration"):
            dz.mix(env, 0.01, 0.0, True)


@pytest.mark.parametrize(
    "op",
    [
        pytest.param(lambda e: dz.mix(e, 0.004, 0.7, True), id="mixed-again"),
        # A shift reaches below the mix: the pulses' nodes take it.
        pytest.param(lambda e: e >> 3.1, id="shifted-after-mix"),
    ],
)
def test_a_mixed_train_changed_again_reads_like_its_nodes(op):
    train, eager = build("drag", "complex-amp", ops="mixed")
    train, eager = op(train), op(eager)
    assert repr(train) == repr(eager)
    same_samples(decoded(train), decoded(eager))
    assert dz.serialization(train) == dz.serialization(eager)


@pytest.mark.parametrize(
    ("factor", "refused"),
    [
        pytest.param(np.float32(np.inf), True, id="infinite"),
        pytest.param(np.complex64(complex(1, np.nan)), True, id="nan-part"),
        # Near the float32 range: the nodes' own checks decide.
        pytest.param(np.float32(2e38), False, id="large"),
    ],
)
def test_a_train_times_an_extreme_factor_is_what_its_nodes_are(factor, refused):
    train, eager = build("gaussian", "real-amp")
    if not refused:
        same_samples(decoded(train * factor), decoded(eager * factor))
        return
    errors = []
    for env in (train, eager):
        with pytest.raises(ValueError) as caught:
            env * factor
        errors.append(str(caught.value))
    assert errors[0] == errors[1]


@pytest.mark.parametrize(
    ("df", "phase", "spacing", "origin"),
    [
        pytest.param(0.013, 0.0, 30.0, 0.0, id="detuned"),
        pytest.param(-0.25, 1.3, 7.25, -500.0, id="far-detuned-with-phase"),
        # Angles beyond ten million radians, where the rotations are the
        # library's own.
        pytest.param(0.02, -0.4, 30.0, 1e8, id="angles-past-ten-million"),
        # Turns of a round frequency land on quarter turns.
        pytest.param(0.125, 0.0, 2.0, 0.0, id="quarter-turns"),
    ],
)
@pytest.mark.parametrize("amp", ["no-amp", "real-amp", "complex-amp"])
def test_long_detuned_train_turns_each_pulse_like_its_node(
    df, phase, spacing, origin, amp
):
    # A train works out the rotations of its pulses in one pass; each must be
    # the rounded cosine and sine its node gives alone.
    rng = np.random.default_rng(11)
    count = 1500
    dt = origin + spacing * np.arange(count) + np.round(rng.random(count) * 4) * 0.25
    base = dz.GaussianDRAG(4.0, 2.5, 1.0, 0.4, df, phase)
    amps = {
        "no-amp": None,
        "real-amp": (rng.random(count) - 0.5).astype(np.float32),
        "complex-amp": (np.exp(2j * np.pi * rng.random(count)) * 0.7).astype(
            np.complex64
        ),
    }[amp]
    train = dz.align(base, dt) if amps is None else dz.align(base, dt, amps)
    terms = [
        base >> float(d) if amps is None else (base >> float(d)) * amps[i]
        for i, d in enumerate(dt)
    ]
    eager = functools.reduce(operator.add, terms)
    same_samples(decoded(train), decoded(eager))
