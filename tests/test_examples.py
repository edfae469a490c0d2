"""The example scripts and the README's code run and produce what they claim.

Each example exposes a main() with small sizes; its results are checked
against numpy/scipy models of the pulses, hashlib, or the rendering they are
meant to reproduce.
"""

import hashlib
import importlib
import os
import re
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from scipy.integrate import quad
from scipy.special import erf

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
README = (ROOT / "README.md").read_text()
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
QUANTUM = 1e-5


@pytest.fixture(scope="module")
def examples():
    """Imports an example by name, the way the scripts import each other."""
    with pytest.MonkeyPatch.context() as patch:
        # Also seen by worker processes, which import the example by name.
        patch.syspath_prepend(str(EXAMPLES))
        yield importlib.import_module


def sub_grid_offsets(starts, resolution):
    """Distinct positions of the starts past their grid points, in quanta."""
    quanta = np.round(np.asarray(starts) / QUANTUM).astype(np.int64)
    return set(quanta % round(resolution / QUANTUM))


def drag_train(times, amplitudes, slot, width, coef):
    """Sum of Gaussian DRAG pulses, pulse k centred at 3 * width + k * slot."""
    sigma = width / np.sqrt(8 * np.log(2))
    centres = 3 * width + slot * np.arange(len(amplitudes))
    x = times[None, :] - centres[:, None]
    gaussian = np.exp(-(x**2) / (2 * sigma**2))
    # G + i * coef * G', with G' = -x / sigma**2 * G
    pulses = gaussian * (1 - 1j * coef * x / sigma**2)
    return (np.asarray(amplitudes)[:, None] * pulses).sum(axis=0)


def smoothed_step(t, start, length, edge):
    """A rectangle convolved with a normalised Gaussian of FWHM edge."""
    k = 2 * np.sqrt(np.log(2)) / edge
    return 0.5 * (erf((t - start) * k) + erf((start + length - t) * k))


def test_rb_train_matches_a_numpy_drag_model(examples):
    rb = examples("rb_sequence")
    n_gates = 60
    result = rb.main(n_gates=n_gates, seed=5)
    wave = result["wave"]
    times = result["t_first"] + rb.RESOLUTION * np.arange(wave.size)

    assert wave.dtype == np.complex64
    assert result["t_first"] == 0.0
    # Last gate: its grid index plus the sample count of a 6 * WIDTH long shape.
    last_start = round(rb.SLOT * (n_gates - 1) / QUANTUM) // round(
        rb.RESOLUTION / QUANTUM
    )
    assert (
        wave.size == last_start + int(np.floor(6 * rb.WIDTH / rb.RESOLUTION + 0.5)) + 2
    )
    expected = drag_train(times, result["amplitudes"], rb.SLOT, rb.WIDTH, rb.DRAG_COEF)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=2e-6)
    # Amplitudes and phases are not part of the cache key: one shape per offset.
    offsets = sub_grid_offsets(rb.SLOT * np.arange(n_gates), rb.RESOLUTION)
    assert (
        result["cached_shapes"] == {"GaussianDRAG": len(offsets)} == {"GaussianDRAG": 2}
    )


def test_readout_pulses_match_their_convolution_models(examples):
    ro = examples("readout_pulse")
    result = ro.main()
    times = result["times"]

    flat = ro.AMP * smoothed_step(times, ro.START, ro.LENGTH, ro.EDGE)
    np.testing.assert_allclose(result["flattop"], flat, rtol=0, atol=1e-6)

    # RippleRect: the rippled rectangle convolved with the kernel, integrated
    # numerically at a few times across both edges and the flat part.
    c = ro.EDGE / (2 * np.sqrt(np.log(2)))
    middle = ro.START + ro.LENGTH / 2

    def rippled(t):
        def integrand(tau):
            profile = (
                1 - ro.RIPPLE + ro.RIPPLE * np.cos(np.pi * (tau - middle) / ro.LENGTH)
            )
            return profile * np.exp(-(((t - tau) / c) ** 2)) / (c * np.sqrt(np.pi))

        lo, hi = ro.START, ro.START + ro.LENGTH
        return quad(integrand, lo, hi, points=[min(max(t, lo), hi)], limit=200)[0]

    picks = np.searchsorted(times, [60, 90, 100, 110, 160, 300, 440, 500, 540])
    expected = [ro.AMP * rippled(times[i]) for i in picks]
    np.testing.assert_allclose(
        result["ripple_rect"][picks], expected, rtol=0, atol=1e-6
    )

    tone = np.exp(1j * (-2 * np.pi * ro.IF_FREQ * times + ro.IF_PHASE))
    np.testing.assert_allclose(result["mixed"], flat * tone, rtol=0, atol=2e-6)


def test_pulse_library_matches_its_formulas(examples):
    pl = examples("pulse_library")
    result = pl.main()
    t = result["times"]
    waves = result["waves"]
    sigma = pl.EDGE / (2 * np.sqrt(2 * np.log(2)))
    x, y = t - pl.T0, t - pl.T0 - pl.TLEN
    top = (x >= 0) & (y <= 0)

    def inside(lo, hi):
        return (t >= lo) & (t < hi)

    square = np.where(
        top, 1.0, np.exp(-np.minimum(x**2, y**2) / (2 * sigma**2))
    ) * inside(pl.T0 - 3 * pl.EDGE, pl.T0 + pl.TLEN + 3 * pl.EDGE)
    ramps = np.where(
        x < 0,
        np.sin(np.pi * (x + pl.EDGE) / (2 * pl.EDGE)) ** 2,
        np.cos(np.pi * y / (2 * pl.EDGE)) ** 2,
    )
    cosine = np.where(top, 1.0, ramps) * inside(
        pl.T0 - pl.EDGE, pl.T0 + pl.TLEN + pl.EDGE
    )
    tau = pl.SECH_W / (2 * np.arccosh(2))
    secant = (1 / np.cosh((t - pl.SECH_T0) / tau)) * inside(
        pl.SECH_T0 - 6 * pl.SECH_W, pl.SECH_T0 + 6 * pl.SECH_W
    )
    for name, unit in (
        ("GaussianSquare", square),
        ("CosineSquare", cosine),
        ("Sech", secant),
    ):
        np.testing.assert_allclose(waves[name], pl.AMP * unit, rtol=0, atol=1e-6)
    # The chirp: the flat top times a phase whose frequency runs from F0 at the
    # pulse's start to F1 at its end.
    env = result["pulses"]["GaussianSquare"]
    tau, T = t - env.start(), env.duration()
    sweep = np.exp(-2j * np.pi * (pl.F0 * tau + (pl.F1 - pl.F0) * tau**2 / (2 * T)))
    np.testing.assert_allclose(waves["chirp"], pl.AMP * square * sweep, atol=2e-6)
    # The two flat tops differ where the README says: full height at t0, or half.
    at_t0 = np.searchsorted(t, pl.T0)
    assert waves["GaussianSquare"][at_t0] == np.float32(pl.AMP)
    assert abs(waves["Flattop"][at_t0] - pl.AMP / 2) < 1e-6


def test_custom_trace_resamples_linearly_and_is_keyed_by_its_digest(examples):
    cw = examples("custom_waveform")
    result = cw.main(n=50)
    data = np.asarray(result["data"]).astype(np.float32)  # what Custom stores
    wave = result["wave"]
    times = result["t_first"] + cw.RESOLUTION * np.arange(wave.size)

    def placed(start):
        x = (times - start) / cw.TRACE_DT
        inside = (x >= 0) & (x <= data.size - 1)
        return np.where(inside, np.interp(x, np.arange(data.size), data), 0.0)

    expected = placed(result["start"]) + 0.5 * placed(result["start"] + 200.0)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=1e-6)

    identity = (
        struct.pack("<dBQ", cw.TRACE_DT, 0, data.size) + data.astype("<f4").tobytes()
    )
    assert repr(result["envelope"]) == "Custom_" + hashlib.sha256(identity).hexdigest()
    # The echo starts a whole number of samples later: it reuses the first
    # placement's samples, so the cache holds one vector.
    assert repr(result["cache"]).count("      [") == 1


def test_split_blocks_render_in_their_windows_like_the_whole(examples):
    sb = examples("split_blocks")
    result = sb.main(n_gates=12, gates_per_block=4)
    starts, ends = result["starts"], result["ends"]
    blocks, pieces = result["blocks"], result["pieces"]

    # Three gate blocks, the pause, the readout.
    assert len(blocks) == len(pieces) == len(starts) == 5
    assert [repr(b).count("GaussianDRAG") for b in blocks] == [4, 4, 4, 0, 0]
    assert repr(blocks[-1]).count("Flattop") == 1
    for start, end, piece in zip(starts, ends, pieces):
        assert piece.dtype == np.complex64  # the readout block was made complex
        assert piece.size == round((end - start) / sb.RESOLUTION)
    assert not pieces[3].any()  # the pause: a silent placeholder
    joined = np.concatenate(pieces)
    np.testing.assert_allclose(joined, result["whole"], rtol=0, atol=1e-9)


def test_parallel_rendering_matches_the_local_rendering(examples):
    pr = examples("parallel_render")
    result = pr.main(n_sequences=3, n_gates=20, workers=2)

    assert os.getpid() not in result["worker_pids"]
    assert len(result["remote"]) == len(result["local"]) == 3
    for (t_remote, w_remote, _), (t_local, w_local) in zip(
        result["remote"], result["local"]
    ):
        assert t_remote == t_local
        assert w_remote.dtype == w_local.dtype == np.complex64
        assert np.array_equal(w_remote, w_local)
        assert np.abs(w_local).max() > 0.1
    assert result["identical"] == [True, True, True]


def test_dask_sweep_matches_the_local_rendering_and_the_model(examples):
    pytest.importorskip("dask.distributed")
    sweep = examples("dask_sweep")
    result = sweep.main(n_sequences=4, n_pulses=30, workers=2)

    assert result["workers"] == 2
    assert result["identical"] == [True] * 4
    for (t_remote, w_remote), (t_local, w_local) in zip(
        result["remote"], result["local"]
    ):
        assert t_remote == t_local
        assert w_remote.dtype == np.complex64
        assert np.array_equal(w_remote, w_local)
    # Each rendering is the gate train times the oscillation of its detuning.
    gate = sweep.GATE
    for df, (t_first, wave) in zip(result["detunings"], result["local"]):
        times = t_first + sweep.RESOLUTION * np.arange(wave.size)
        amplitudes = [
            complex(term)
            for term in np.exp(
                1j * np.random.default_rng(7).integers(0, 4, 30) * (np.pi / 2)
            ).astype(np.complex64)
        ]
        model = gate["amp"] * drag_train(
            times, amplitudes, sweep.SLOT, gate["w"], gate["coef"]
        )
        model = model * np.exp(-2j * np.pi * df * times)
        np.testing.assert_allclose(wave, model, rtol=0, atol=2e-5)


def test_sequencer_program_writes_what_a_driver_plays(examples, tmp_path, capsys):
    sp = examples("sequencer_program")
    n_gates = 50
    output = tmp_path / "new-folder" / "program.npz"
    result = sp.main(n_gates=n_gates, seed=3, output=output)
    printed = capsys.readouterr().out
    program, wave = result["program"], result["wave"]

    # Gates on whole granules share one waveform; the readout is the other.
    assert (len(program.waveforms), len(program)) == (2, n_gates + 1)
    assert f"waveforms: 2 ({program.nbytes:,} bytes)" in printed
    assert (
        f"playlist rows: {n_gates + 1} ({program.playlist.nbytes:,} bytes)" in printed
    )
    assert f"wrote {output}" in printed

    # The file alone, replayed with numpy, against numpy models of the pulses.
    with np.load(output) as stored:
        r, granularity = float(stored["resolution"]), int(stored["granularity"])
        rows = stored["playlist"]
        waves = [stored[f"waveform_{i}"] for i in range(2)]
        codes = [stored[f"codes_{i}"] for i in range(2)]
    assert (r, granularity) == (sp.RESOLUTION, sp.GRANULARITY)
    first = round(result["t_first"] / r)
    replayed = np.zeros(wave.size, np.complex128)
    for index, w, gain in rows.tolist():
        assert index % granularity == 0 and waves[w].size % granularity == 0
        lo, hi = index - first, min(index - first + waves[w].size, wave.size)
        replayed[lo:hi] += gain * waves[w][: hi - lo]
    times = result["t_first"] + r * np.arange(wave.size)
    gates = drag_train(
        times, 0.8 * result["amplitudes"], sp.SLOT, sp.WIDTH, sp.DRAG_COEF
    )
    readout = dict(t0=result["env"][-1].env.t0, tlen=400.0, w=5.0)
    start = readout["t0"] - 3 * readout["w"]
    end = readout["t0"] + readout["tlen"] + 3 * readout["w"]
    span = (times >= start - 1e-9) & (times < end - 1e-9)
    tone = np.exp(-2j * np.pi * sp.READOUT_DF * times)
    flat = smoothed_step(times, readout["t0"], readout["tlen"], readout["w"])
    model = gates + 0.3 * span * flat * tone
    np.testing.assert_allclose(replayed, model, rtol=0, atol=3e-6)
    np.testing.assert_allclose(replayed, wave, rtol=0, atol=2.0**-20)
    for w, code in zip(waves, codes):
        parts = np.stack([w.real, w.imag], -1).astype(np.float64)
        np.testing.assert_array_equal(code, np.rint(parts / sp.FULL_SCALE * 32767))


def test_demo_summarises_the_cache_and_writes_its_plot(examples, tmp_path, capsys):
    demo = examples("demo")
    n_gates = 40
    output = tmp_path / "new-folder" / "demo.png"
    result = demo.main(n_gates=n_gates, output=output)
    printed = capsys.readouterr().out
    wave = result["wave"]
    computed = result["computed"]

    assert output.read_bytes().startswith(PNG_SIGNATURE)
    assert str(output) in printed
    assert wave.dtype == np.complex64
    assert f"samples:      {wave.size} (complex64)" in printed
    assert f"first sample: t = {result['t_first']} ns" in printed

    customs = [name for name in computed if name.startswith("Custom_")]
    offsets = sub_grid_offsets(demo.SLOT * np.arange(n_gates), demo.RESOLUTION)
    assert computed == {
        "GaussianDRAG": len(offsets),
        "MixExp": 2,  # one table per duration: the gates' and the readout's
        "Flattop": 1,
        customs[0]: 1,
    }
    placements = n_gates + (n_gates + 1) + 1 + 1  # DRAG, mix tables, readout, trace
    assert sum(result["placements"].values()) == placements
    assert f"{sum(computed.values())} computed for {placements} placements" in printed
    assert result["decode_seconds"] > 0


def test_docs_pictures_are_the_ones_the_readme_shows(examples, tmp_path):
    from matplotlib.image import imread

    paths = examples("plot_docs").main(tmp_path)
    shown = set(re.findall(r"\]\(docs/([\w.-]+\.png)\)", README))

    assert {p.name for p in paths} == shown
    for path in paths:
        assert path.read_bytes().startswith(PNG_SIGNATURE)
        height, width, _ = imread(path).shape
        assert height > 200 and width > 400
    for name in shown:
        assert (ROOT / "docs" / name).is_file(), f"docs/{name} is not in the tree"


def readme_blocks():
    """(heading, code) of every ```python block of the README."""
    blocks = []
    for match in re.finditer(
        r"^```python\n(.*?)^```", README, re.MULTILINE | re.DOTALL
    ):
        heading = re.findall(r"^## (.+)$", README[: match.start()], re.MULTILINE)[-1]
        blocks.append((heading, match.group(1)))
    return blocks


@pytest.mark.parametrize(
    "code", [code for _, code in readme_blocks()], ids=[h for h, _ in readme_blocks()]
)
def test_readme_code_runs_and_prints_what_it_says(code, tmp_path):
    script = tmp_path / "snippet.py"
    script.write_text(code)
    result = subprocess.run(
        [sys.executable, str(script)],
        check=False,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    # "print(...)  # -> text" promises that text as a line of output.
    for promised in re.findall(r"print\(.*\)  # -> (.+)$", code, re.MULTILINE):
        assert promised in result.stdout.splitlines()
