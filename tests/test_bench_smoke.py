"""Smoke run of the render benchmark: it runs end to end and prints its tables."""

import math
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent / "benchmarks" / "bench.py"


@pytest.fixture(scope="module")
def report():
    proc = subprocess.run(
        [sys.executable, str(BENCH), "--quick"],
        check=False,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def table_rows(report, title_start):
    """Header and data rows (split into cells) of the table whose title line
    starts with `title_start`."""
    lines = report.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith(title_start)]
    assert len(starts) == 1, f"expected one table titled {title_start!r}"
    i = starts[0]
    header, rule = lines[i + 1], lines[i + 2]
    assert set(rule.replace(" ", "")) == {"-"}, "no rule under the header"
    rows = []
    for line in lines[i + 3 :]:
        if not line.strip() or line.startswith(
            ("repeats per median", "check:", "rb reference")
        ):
            break
        rows.append(line.split())
    return header, rows


@pytest.mark.parametrize(
    ("title", "header_words", "first_cell"),
    [
        (
            "rb:",
            [
                "build ns/pulse",
                "decode cold",
                "decode warm",
                "floor warm",
                "floor fresh",
                "numpy per-pulse",
                "numpy shape-once",
            ],
            "1,000",
        ),
        (
            "rb ratios",
            ["warm/floor warm", "warm/floor fresh", "numpy shape-once/warm"],
            "1,000",
        ),
        ("mixed:", ["decode cold ms", "decode warm ms", "mixed/rb per pulse"], "1,000"),
        ("split:", ["split ms", "decode all cold ms", "decode all warm ms"], "10"),
        ("persist:", ["dumps ns/node", "loads ns/node"], "2,002"),
        ("peak memory", ["output", "peak rise", "rise/(output+cache)"], "1,000"),
    ],
    ids=["rb", "rb-ratios", "mixed", "split", "persist", "peak-memory"],
)
def test_prints_table_with_finite_positive_values(
    report, title, header_words, first_cell
):
    header, rows = table_rows(report, title)
    for word in header_words:
        assert word in header
    assert len(rows) == 1
    assert rows[0][0] == first_cell
    numbers = [c.rstrip("x").replace(",", "") for c in rows[0]]
    for cell in numbers:
        try:
            value = float(cell)
        except ValueError:
            continue  # a label such as the measuring method
        assert math.isfinite(value) and value > 0, f"{cell!r} in {rows[0]}"


def test_numpy_renderers_draw_the_same_train(report):
    # The hand-written baselines only mean something if they compute what the
    # module decodes; the benchmark compares them sample by sample.
    (line,) = [x for x in report.splitlines() if x.startswith("check: numpy renderers")]
    error = float(line.rsplit(":", 1)[1])
    assert error < 1e-5


def test_reports_every_target(report):
    header, rows = table_rows(report, "targets")
    assert header.split()[-1] == "status"
    assert len(rows) == 6
    assert all(row[-1] in ("met", "MISSED") for row in rows)


@pytest.mark.parametrize(
    ("script", "args", "rows"),
    [
        pytest.param(
            "scaling.py",
            ["--n", "400", "--repeats", "1", "--limit", "120"],
            7,
            id="scaling",
        ),
        pytest.param("targets.py", ["--quick"], 12, id="targets"),
        pytest.param("threads.py", ["--quick"], 5, id="threads"),
        pytest.param("oscillations.py", ["--quick"], 5, id="oscillations"),
        pytest.param("program.py", ["--quick"], 4, id="program"),
    ],
)
def test_tables_of_ratios_print_a_verdict_per_row(script, args, rows):
    proc = subprocess.run(
        [sys.executable, str(BENCH.parent / script), *args],
        check=False,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stderr
    verdicts = [
        line for line in proc.stdout.splitlines() if line.endswith(("met", "missed"))
    ]
    assert len(verdicts) == rows, proc.stdout
