"""Coefficients of the piecewise polynomial erf in src/shapes/erf_edges.cpp.

Polynomial k approximates erf(c + u) - base on |u| <= H around the centre
c = 0.25 + 0.5 k: the interpolant at the Chebyshev points of that interval,
worked out in 60-digit decimal arithmetic and rounded to doubles. Prints the
C++ tables and, for each polynomial, a bound on its error as the kernel
evaluates it (Horner's rule in double, without fused multiply-adds), made of:

  - the interpolation remainder: |f^(n+1)| / (n+1)! * H^(n+1) / 2^n, where
    f^(n+1)(x) = 2/sqrt(pi) (-1)^n H_n(x) exp(-x^2) and Cramer's inequality
    |H_n(x)| exp(-x^2/2) <= 1.086435 2^(n/2) sqrt(n!) bounds the Hermite
    polynomial;
  - the rounding of the coefficients to doubles: sum |a_i - double(a_i)| H^i;
  - the rounding of the evaluation: gamma(2n) sum |a_i| H^i, the bound of
    Horner's rule (Higham, Accuracy and Stability of Numerical Algorithms,
    5.1), which holds for any scheme whose every term goes through at most
    2n roundings; Estrin's scheme, which the kernel uses, has at most
    2 + 3 + 4 + 5 = 14 for 14 terms;
  - the rounding of u = x - c: half an ulp of |u| <= H, times max |P'|.

It then measures the error of the very double evaluation (Estrin's scheme,
as the kernel runs it) against the decimal erf at many points of each
interval. Usage: tools/fit_erf.py
"""

from __future__ import annotations

import math
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 60

PI = Decimal("3.14159265358979323846264338327950288419716939937510582097494459")
TWO_OVER_SQRT_PI = 2 / PI.sqrt()
EPS = Decimal(10) ** -55

SPACING = 0.25
K = 16  # centres SPACING/2 + SPACING k: 0.125 .. 3.875
H = 0.3125  # half width of each interval: its core of 0.125 plus 0.1875
DEGREE = 13
TAIL_FROM = 1.0  # centres from here on have the base 1 (erf - 1 = -erfc)
CRAMER = Decimal("1.086435")
UNIT = Decimal(2) ** -53
# From this argument on erf is within 2^-24 - 2^-53 of 1.
FILL = 3.84375


def dcos(t: Decimal) -> Decimal:
    term, total, k = Decimal(1), Decimal(1), 0
    while abs(term) > EPS:
        k += 2
        term = -term * t * t / (k * (k - 1))
        total += term
    return total


def derf(x: Decimal) -> Decimal:
    # erf(x) = 2/sqrt(pi) exp(-x^2) sum 2^n x^(2n+1) / (1 3 5 ... (2n+1)):
    # positive terms, no cancellation.
    x2 = x * x
    term, total, n = x, x, 0
    while abs(term) > EPS * abs(total) and term != 0:
        n += 1
        term = term * 2 * x2 / (2 * n + 1)
        total += term
    return TWO_OVER_SQRT_PI * (-x2).exp() * total


def cheb_to_monomial(b: list[Decimal]) -> list[Decimal]:
    # sum b_m T_m(t) as sum a_i t^i, with the integer coefficients of T_m.
    n = len(b)
    t_prev, t_cur = [1] + [0] * (n - 1), [0, 1] + [0] * (n - 2)
    out = [Decimal(0)] * n
    for m in range(n):
        tm = t_prev if m == 0 else t_cur
        if m >= 2:
            nxt = [0] * n
            for i in range(n - 1):
                nxt[i + 1] += 2 * t_cur[i]
            for i in range(n):
                nxt[i] -= t_prev[i]
            t_prev, t_cur = t_cur, nxt
            tm = t_cur
        for i in range(n):
            out[i] += b[m] * tm[i]
    return out


def estrin(coef: list[float], u: float) -> float:
    # As the kernel evaluates: pairs a + u b, then pairs of those with u^2,
    # u^4, ..., an odd one out carried up as it is.
    vals, power = list(coef), u
    while len(vals) > 1:
        nxt = [vals[i] + power * vals[i + 1] for i in range(0, len(vals) - 1, 2)]
        if len(vals) % 2:
            nxt.append(vals[-1])
        vals, power = nxt, power * power
    return vals[0]


def fit(k: int):
    c = SPACING / 2 + SPACING * k
    base = 1 if c >= TAIL_FROM else 0
    n = DEGREE
    nodes = [dcos(PI * (j + Decimal("0.5")) / (n + 1)) for j in range(n + 1)]
    hd = Decimal(H)
    vals = [derf(Decimal(c) + hd * t) - base for t in nodes]
    b = []
    for m in range(n + 1):
        # T_m(t_j) = cos(m theta_j)
        s = sum(
            v * dcos(m * PI * (j + Decimal("0.5")) / (n + 1))
            for j, v in enumerate(vals)
        )
        b.append(s * 2 / (n + 1) / (2 if m == 0 else 1))
    mono_t = cheb_to_monomial(b)
    exact = [a / hd**i for i, a in enumerate(mono_t)]
    coef = [float(a) for a in exact]

    # The bound, in decimal, rounded up generously at the end.
    hb = hd * (1 + Decimal(2) ** -40)
    xmin = max(Decimal(0), Decimal(c) - hb)
    deriv = (
        TWO_OVER_SQRT_PI
        * CRAMER
        * Decimal(2) ** (Decimal(n) / 2)
        * Decimal(math.factorial(n)).sqrt()
        * (-(xmin * xmin) / 2).exp()
    )
    interp = deriv / math.factorial(n + 1) * hb ** (n + 1) / 2**n * Decimal("1.0001")
    rounding = sum(
        abs(Decimal(Fraction(a).numerator) / Decimal(Fraction(a).denominator) - e)
        * hb**i
        for i, (a, e) in enumerate(zip(coef, exact))
    )
    mass = sum(abs(Decimal(a)) * hb**i for i, a in enumerate(coef))
    gamma = 2 * n * UNIT / (1 - 2 * n * UNIT)
    slope = sum(i * abs(Decimal(a)) * hb ** (i - 1) for i, a in enumerate(coef) if i)
    total = interp + rounding + gamma * mass + slope * UNIT * hb + Decimal(10) ** -45

    # Measured: the double evaluation against the decimal erf.
    worst = 0.0
    steps = 1500
    for j in range(steps + 1):
        x = c - H + 2 * H * j / steps
        u = x - c
        got = estrin(coef, u)
        want = derf(Decimal(x)) - base
        worst = max(worst, abs(float(Decimal(got) - want)))
    return c, base, coef, total, worst


def round_up(v: Decimal) -> str:
    # Two significant hexadecimal digits, rounded up.
    e = math.floor(math.log2(v))
    m = math.ceil(v / Decimal(2) ** (e - 8))
    mant, exp = float.hex(m * 2.0 ** (e - 8)).split("p")
    return mant.rstrip("0").rstrip(".") + "p" + exp


def main() -> None:
    rows = [fit(k) for k in range(K)]
    print(f"// {K} polynomials of degree {DEGREE}, half width {H}")
    print("constexpr double COEF[K][TERMS] = {")
    for c, base, coef, _, _ in rows:
        print(f"    // centre {c}, base {base}")
        print("    {" + ", ".join(float.hex(a) for a in coef) + "},")
    print("};")
    print("constexpr double BASE[K] = {" + ", ".join(str(r[1]) for r in rows) + "};")
    # The error of a term: libm's ulp (2^-53 near 1) plus twice the bound.
    errs = [round_up(UNIT + 2 * r[3]) for r in rows]
    print("constexpr double TERM_ERROR[K] = {" + ", ".join(errs) + "};")
    print("// polynomial error bound, measured")
    for c, _, _, total, worst in rows:
        print(f"//   centre {c}: {float(total):.3e}  {worst:.3e}")
    print(f"// erfc({FILL}) = {float(1 - derf(Decimal(FILL))):.6e}", end=" ")
    print(f"<= 2^-24 - 2^-53: {1 - derf(Decimal(FILL)) <= 2 * UNIT**0 / 2**24 - UNIT}")


if __name__ == "__main__":
    main()
