"""Envelopes and caches used from several threads at once.

Decode, align, split, copy, serialization and deserialization run without the
interpreter lock, so these tests really run them side by side (and `make
sanitize` runs them under AddressSanitizer). They check results only, never
time: every concurrent result must equal what one thread alone computes.
"""

import functools
import operator
import pickle
import threading
import time
from collections import Counter

import divudezid_udi as dz
import numpy as np
import pytest
from cache_listing import cache_entries

THREADS = 4


def run_threads(workers):
    """Starts one thread per callable, waits for all, re-raises the first error."""
    errors = []

    def guarded(work):
        try:
            work()
        except BaseException as exc:  # noqa: BLE001 - handed to the main thread
            errors.append(exc)

    threads = [threading.Thread(target=guarded, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def listing(wc):
    """Every cached vector, as a multiset: the order of the listing is the
    tables' own and may differ between runs that filled them differently."""
    return (
        Counter(map(repr, cache_entries(wc, "real_cache"))),
        Counter(map(repr, cache_entries(wc, "complex_cache"))),
    )


def job_envelopes(job):
    """A few envelopes per job, with shapes and sub-grid offsets of their own
    and some shared with the other jobs, real and complex, plain and mixed."""
    rng = np.random.default_rng(job)
    x90 = dz.GaussianDRAG(t0=12, w=4 + job % 2, amp=0.5, coef=0.3, df=0, phase=0)
    starts = 25.0 * np.arange(300) + 0.25 * (job % 3)
    amps = np.exp(1j * rng.uniform(0, 2 * np.pi, starts.size)).astype(np.complex64)
    train = dz.align(x90, starts, amps)
    readout = dz.Flattop(t0=100 + 0.1 * job, tlen=400, w_left=20, w_right=20, amp=0.4)
    trace = dz.Custom(3.3 * job, 0.7, rng.normal(size=50))
    # Hundreds of sub-grid offsets: hundreds of cache misses, for the jobs to
    # fill the same tables at the same time.
    offsets = 25.0 * np.arange(400) + 0.001 * np.arange(400)
    return [
        dz.align(dz.Gaussian(t0=0, w=3 + job % 2, amp=1.0), offsets)
        + dz.align(
            dz.CosineDRAG(t0=0, w=8, amp=0.5, coef=0.2, df=0.01, phase=0), offsets + 7.0
        ),
        train,
        train + dz.mix(readout, 0.025 * (job + 1), 0.1, True),
        dz.align(dz.Gaussian(t0=0, w=3, amp=1.0), 40.0 * np.arange(50) + 0.5 * job)
        + trace,
        dz.RippleRect(
            t0=2.5 * job,
            tlen=100,
            amp=0.3,
            w=5,
            ripple0=0.1,
            ripple1=0,
            ripple2=0.05,
            ripple3=0,
        ),
    ]


def decoded(envs, wc):
    out = []
    for env in envs:
        t, w = dz.decode_envelope(env, wc)
        out.append((t, w.dtype, w.tobytes()))
        end = dz.decode_envelope(env, wc, 0.0, 2000.0)
        out.append((end[0], end[1].dtype, end[1].tobytes()))
    return out


def test_threads_sharing_one_cache_get_single_thread_results_and_cache():
    jobs = [job_envelopes(j) for j in range(THREADS)]
    alone = dz.WaveCache(0.5)
    expected = [decoded(envs, alone) for envs in jobs]
    assert (
        sum(listing(alone)[1].values()) > THREADS
    )  # the jobs fill the cache with several shapes

    barrier = threading.Barrier(THREADS)
    for _ in range(20):  # a new cache each round: the threads fill it side by side
        shared = dz.WaveCache(0.5)
        results = [[] for _ in jobs]

        def job(j, shared=shared, results=results):
            def work():
                barrier.wait()
                for _ in range(3):
                    results[j].append(decoded(jobs[j], shared))
                    # The statistics are read while the others fill the cache.
                    repr(shared), shared.entries(), len(shared), shared.nbytes

            return work

        run_threads([job(j) for j in range(THREADS)])
        for j in range(THREADS):
            assert all(r == expected[j] for r in results[j]), f"job {j}"
        assert listing(shared) == listing(alone)


def test_threads_compiling_into_one_library_find_each_others_waveforms():
    """Programs compiled side by side against one library: each waveform is
    added once, whichever thread made it first, and every program's plays
    add up to its own decode."""
    x90 = dz.GaussianDRAG(t0=15, w=5, amp=0.5, coef=0.4, df=0, phase=0)
    wc = dz.WaveCache(0.5)
    library = dz.compile_program(x90, wc, 16)
    rng = np.random.default_rng(5)
    sequences = []
    for j in range(THREADS):
        # Positions shared by all jobs, and one of each job's own.
        k = np.arange(2000)
        starts = 40.0 * k + 2.0 * ((k + j) % 4) + 0.25 * j * (k % 7 == 0)
        amps = np.exp(1j * rng.uniform(0, 2 * np.pi, k.size)).astype(np.complex64)
        sequences.append(dz.align(x90, starts, amps))
    barrier = threading.Barrier(THREADS)
    programs = [None] * THREADS

    def job(j):
        def work():
            barrier.wait()
            programs[j] = dz.compile_program(sequences[j], wc, 16, library=library)

        return work

    run_threads([job(j) for j in range(THREADS)])
    table = max((p.waveforms for p in programs), key=len)
    # The waveforms one thread makes compiling the jobs in turn, in any order.
    alone = dz.compile_program(x90, wc, 16)
    for env in sequences:
        alone = dz.compile_program(env, wc, 16, library=alone)
    assert len(alone.waveforms) == 16  # 4 positions, at 4 sub-grid offsets
    assert sorted(w.tobytes() for w in table) == sorted(
        w.tobytes() for w in alone.waveforms
    )
    for program, env in zip(programs, sequences):
        assert program.waveforms == table[: len(program.waveforms)]
        t, expected = dz.decode_envelope(env, wc)
        got_t, got = program.render()
        assert got_t == t
        assert np.abs(got - expected).max() <= 2.0**-20 * np.abs(expected).max()


def test_clearing_a_cache_while_other_threads_decode_through_it():
    jobs = [job_envelopes(j) for j in range(THREADS - 1)]
    expected = [decoded(envs, dz.WaveCache(0.5)) for envs in jobs]
    shared = dz.WaveCache(0.5)
    results = [[] for _ in jobs]
    done = threading.Event()

    def job(j):
        def work():
            for _ in range(6):
                results[j].append(decoded(jobs[j], shared))

        return work

    def clearer():
        while not done.is_set():
            shared.clear()
            time.sleep(0.0005)

    cleaning = threading.Thread(target=clearer)
    cleaning.start()
    try:
        run_threads([job(j) for j in range(len(jobs))])
    finally:
        done.set()
        cleaning.join()
    for j in range(len(jobs)):
        assert all(r == expected[j] for r in results[j]), f"job {j}"


def test_threads_with_a_cache_each_get_single_thread_results():
    jobs = [job_envelopes(j) for j in range(THREADS)]
    expected = []
    for envs in jobs:
        wc = dz.WaveCache(0.5)
        expected.append((decoded(envs, wc), listing(wc)))

    got = [None] * THREADS
    barrier = threading.Barrier(THREADS)

    def job(j):
        def work():
            barrier.wait()
            wc = dz.WaveCache(0.5)
            runs = [decoded(jobs[j], wc) for _ in range(4)]
            got[j] = (runs, listing(wc))

        return work

    run_threads([job(j) for j in range(THREADS)])
    for j in range(THREADS):
        runs, cache = got[j]
        assert all(r == expected[j][0] for r in runs), f"job {j}"
        assert cache == expected[j][1], f"job {j}"


# ---------------------------------------------------------------- a sum growing under readers

WINDOWS = (np.array([-10.0, 1000.0, 3000.0]), np.array([1000.0, 3000.0, 6000.0]))


def readings(s):
    """What each reader computes from s, as comparable values. Every result
    must be one that the sum gave at some moment, i.e. with some prefix of
    the terms it ends up with."""
    wc = dz.WaveCache(0.5)
    t, w = dz.decode_envelope(s, wc)
    tw, ww = dz.decode_envelope(s, wc, 0.0, 6000.0)
    return {
        "decode": (t, w.tobytes()),
        "window": (tw, ww.tobytes()),
        "align": dz.serialization(dz.align(s, [0.0, 6000.0], [1.0, 0.5j])),
        "split": tuple(dz.serialization(b) for b in dz.split(s, *WINDOWS)),
        "copy": dz.serialization(s.copy()),
        "serialization": dz.serialization(s),
        "pickle": pickle.dumps(s),
        "deserialization": dz.serialization(dz.deserialization(dz.serialization(s))),
    }


def growing_sum():
    """A sum of 64 pulses (its term list exactly full, so the first append
    moves it) and the terms appended to it one by one: single pulses, and
    sums whose terms are all appended (the list moves at 64 and 128 terms)."""
    x90 = dz.GaussianDRAG(t0=12, w=4, amp=0.5, coef=0.3, df=0, phase=0)
    s = dz.align(x90, 25.0 * np.arange(64), np.full(64, 1j, np.complex64))
    extra = []
    for i in range(64, 214):
        pulse = dz.Gaussian(t0=25.0 * i + 12, w=4, amp=0.1 * (i % 7))
        extra.append(
            pulse + dz.Rect(t0=25.0 * i + 3, tlen=4, amp=0.2) if i % 10 == 0 else pulse
        )
    return s, extra


def test_appending_to_a_sum_while_other_threads_read_it():
    s, extra = growing_sum()
    # Every value each reading can take: one per prefix of the final terms.
    reference, _ = growing_sum()
    expected = {key: set() for key in readings(reference)}
    for term in [None, *extra]:
        if term is not None:
            reference += term
        for key, value in readings(reference).items():
            expected[key].add(value)

    seen = {key: [] for key in expected}
    done = threading.Event()
    barrier = threading.Barrier(THREADS + 1)

    newer = []

    def writer():
        nonlocal s
        barrier.wait()
        try:
            for i, term in enumerate(extra):
                if i % 16 == 0:
                    # A newer sum extends the store s shares with it, so the
                    # next += moves s to a store of its own.
                    newer.append(s + dz.Rect(t0=-5.0, tlen=1, amp=0.3))
                s += term
                time.sleep(0.0002)  # lets the readers in between appends
        finally:
            done.set()

    def reader():
        barrier.wait()
        while True:
            finished = done.is_set()
            for key, value in readings(s).items():
                seen[key].append(value)
            if finished:
                return

    run_threads([writer] + [reader] * THREADS)
    for key, values in seen.items():
        unknown = [v for v in values if v not in expected[key]]
        assert not unknown, (
            f"{key}: {len(unknown)} of {len(values)} results match no prefix of the terms"
        )
    # The readers saw the final sum too (they read once more after the writer finished).
    assert readings(s) == readings(reference)
    # The sum moved under them: they also saw it before the last append.
    assert len(set(seen["serialization"])) > 1
    # The newer sums kept the terms s had when they were made.
    prefix, _ = growing_sum()
    for i, term in enumerate(extra):
        if i % 16 == 0:
            assert readings(newer[i // 16]) == readings(
                prefix + dz.Rect(t0=-5.0, tlen=1, amp=0.3)
            )
        prefix += term


def gaussian():
    return dz.Gaussian(t0=0, w=1, amp=1)


RELEASED_ERRORS = [
    pytest.param(
        lambda wc: dz.decode_envelope(gaussian(), wc, 100.0, 200.0),
        "Input start",
        id="decode",
    ),
    pytest.param(
        lambda wc: dz.align(gaussian(), [0.0, 1.0], [1.0]), "same size", id="align"
    ),
    pytest.param(
        lambda wc: dz.split(
            dz.Rect(t0=0, tlen=10, amp=1) + gaussian(), [-5.0, 5.0], [5.0, 30.0]
        ),
        "edge falls",
        id="split",
    ),
    pytest.param(
        lambda wc: dz.decode_envelope(dz.align(gaussian(), []).copy(), wc),
        "empty EnvSum",
        id="copy",
    ),
    pytest.param(
        lambda wc: dz.deserialization(dz.serialization(gaussian())[:-3]),
        "truncated",
        id="deserialization",
    ),
]


@pytest.mark.parametrize(("call", "message"), RELEASED_ERRORS)
def test_errors_raised_without_the_interpreter_lock_reach_python_and_free_the_locks(
    call, message, wc
):
    with pytest.raises(RuntimeError, match=message):
        call(wc)
    # The cache's lock and the graph lock were given back: another thread can
    # decode through the same cache and append to a sum.
    s = gaussian() + dz.Rect(t0=0, tlen=1, amp=1)
    results = []

    def after():
        s.__iadd__(gaussian())
        results.append(dz.decode_envelope(s, wc))

    thread = threading.Thread(target=after, daemon=True)
    thread.start()
    thread.join(timeout=60)  # a lock left held would block it for good
    assert not thread.is_alive() and len(results) == 1


def test_threads_asking_together_for_the_terms_of_a_new_train():
    # A train from align has no nodes until something asks for its terms;
    # serialization and copy ask without the interpreter lock, at once.
    shifts = 20.0 * np.arange(2000)
    amps = np.exp(1j * np.linspace(0.0, 6.0, shifts.size)).astype(np.complex64)
    g = dz.GaussianDRAG(15.0, 5.0, 1.0, 0.4, 0.0, 0.0)
    terms = [(g >> float(d)) * a for d, a in zip(shifts, amps, strict=True)]
    expected = dz.serialization(functools.reduce(operator.add, terms))
    for _ in range(5):
        train = dz.align(g, shifts, amps)
        seen = []
        asks = [
            lambda t=train: dz.serialization(t),
            lambda t=train: dz.serialization(t.copy()),
        ]
        run_threads([lambda a=ask, s=seen: s.append(a()) for ask in asks * 2])
        assert seen == [expected] * 4


def test_building_sums_while_another_thread_decodes():
    """Builders never wait for readers: sums are built and grown (a sum that
    the decoding thread is reading included) while a long train renders."""
    long_train = dz.align(
        dz.GaussianDRAG(t0=12, w=4, amp=0.5, coef=0.3, df=0, phase=0),
        25.0 * np.arange(50_000),
    )
    shapes = [dz.Gaussian(t0=10.0 * k, w=2, amp=1) for k in range(50)]
    grown = shapes[0] + shapes[1]
    expected_train = decoded([long_train], dz.WaveCache(0.5))
    done = threading.Event()
    renders = []

    def decoder():
        wc = dz.WaveCache(0.5)
        while not done.is_set():
            renders.append(decoded([long_train], wc))
            decoded([grown], wc)

    def builder():
        try:
            nonlocal grown
            for k in range(200):
                s = sum(shapes)
                assert len(s) == 50 and s[7] is shapes[7]
                grown += shapes[k % 50]
        finally:
            done.set()

    run_threads([decoder, builder])
    assert len(grown) == 202
    assert renders and all(r == expected_train for r in renders)


def test_two_threads_growing_one_sum_keep_every_term():
    s = dz.Gaussian(t0=0, w=1, amp=1) + dz.Gaussian(t0=5, w=1, amp=1)
    pulses = [
        [dz.Rect(t0=10.0 * (j * 500 + k), tlen=1, amp=1) for k in range(500)]
        for j in range(2)
    ]
    barrier = threading.Barrier(2)

    def grower(j):
        def work():
            nonlocal s
            barrier.wait()
            for p in pulses[j]:
                s += p

        return work

    run_threads([grower(0), grower(1)])
    terms = list(s)
    assert len(terms) == 1002
    for j in range(2):
        mine = [t for t in terms if any(t is p for p in pulses[j])]
        assert mine == pulses[j]  # each thread's terms in its order
