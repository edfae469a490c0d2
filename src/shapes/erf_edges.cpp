#include "shapes/erf_edges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/clones.hpp"
#include "core/first_true.hpp"
#include "core/float_bits.hpp"

namespace divu {

namespace {

// ---- the approximation ---------------------------------------------------
//
// Polynomial k approximates erf(c + u) - BASE[k] for |u| <= H around the
// centre c = 0.125 + 0.25 k, so that the cores [0, 0.25], [0.25, 0.5], ...
// [3.75, 4] overlap by 2 * 0.1875: eight samples of an edge up to 0.0536
// apart in the argument (an edge of FWHM 15.5 on a grid of 0.5) always fit
// one polynomial. From centre 1.125 on, the base is 1: the polynomial is
// -erfc, whose rounding is relative to erfc rather than to 1, which is what
// the small samples of the outer tails need. Odd symmetry gives negative
// arguments.
//
// Made by tools/fit_erf.py: interpolation at the Chebyshev points of each
// interval in 60-digit decimal arithmetic, rounded to doubles. It bounds the
// error of the evaluation below (interpolation remainder through Cramer's
// bound on Hermite polynomials, rounding of the coefficients, of the
// evaluation and of u) by 3.9e-15 at most (near the centre), 2.3e-16 from
// centre 2.125 on and 1.9e-18 at the last, and measures at most a fifth of
// that.
constexpr int K = 16;
constexpr int TERMS = 14;
constexpr double SPACING = 0.25;
constexpr double H = 0.3125;
// Arguments beyond +-REACH are left to std::erf: where the samples of the
// outer tails are that small, libm's own ulp already leaves their rounding
// open.
constexpr double REACH = SPACING / 2 + SPACING * (K - 1) + H;
constexpr double COEF[K][TERMS] = {
    // centre 0.125, base 0
    {0x1.1f5e1a35c3b80p-3, 0x1.1c62fa1e869b6p+0, -0x1.1c62fa1e84582p-3, -0x1.6f552dbcc2b0ep-2,
     0x1.196c9cd5f9f73p-4, 0x1.aaba623cc40dcp-4, -0x1.734ea3d336ef3p-6, -0x1.89258d3767d3dp-6,
     0x1.6f66d5518d1e9p-8, 0x1.2792a20a40f94p-8, -0x1.2286157e722f7p-10, -0x1.7571d5cb79b8dp-11,
     0x1.6d97395b8eea9p-13, 0x1.86a1b58a90481p-14},
    // centre 0.375, base 0
    {0x1.9dd0d2b721f32p-2, 0x1.f5f0cdaf15314p-1, -0x1.78749a434e402p-2, -0x1.e106c51d1f802p-3,
     0x1.5529abcae581ap-3, 0x1.7488b8a949c50p-5, -0x1.9a7943c79c03dp-5, -0x1.65c10e190b592p-8,
     0x1.7099c8db79410p-7, 0x1.042c2ec2aa10ap-13, -0x1.071eaaf1a09f9p-9, 0x1.e84dbf8001b93p-14,
     0x1.2a73ae1096dc9p-12, -0x1.090ab72b8eb5cp-15},
    // centre 0.625, base 0
    {0x1.3f196dcd0f135p-1, 0x1.86e9694134b9fp-1, -0x1.e8a3c391820c5p-2, -0x1.c81050216c6bfp-5,
     0x1.6963c8a3cb90ap-3, -0x1.c1242dfa8dc20p-6, -0x1.52b266bb04cafp-5, 0x1.c7cd99807d77cp-7,
     0x1.b62f736fe0129p-8, -0x1.dc3a14fbf1965p-9, -0x1.81280b3856441p-11, 0x1.633160a8ac308p-11,
     0x1.5e650ae50eaf3p-15, -0x1.908fb1bf34a32p-14},
    // centre 0.875, base 0
    {0x1.91724951b8fc8p-1, 0x1.0cab61f084b93p-1, -0x1.d62beb64e98a7p-2, 0x1.7c9d756a114d3p-4,
     0x1.cc605680bcb2dp-4, -0x1.1350f4b219727p-4, -0x1.53bb50a1e3d60p-7, 0x1.30ac218abb2e9p-6,
     -0x1.e3ef112b451c3p-10, -0x1.aae226372918dp-9, 0x1.d636e44b577dbp-11, 0x1.98fc75b52dd74p-12,
     -0x1.8056f742790b8p-13, -0x1.e585cbcdd163ep-16},
    // centre 1.125, base 1
    {-0x1.c9296beb09ce9p-4, 0x1.45e99bcbb7914p-2, -0x1.6ea6cf452f000p-2, 0x1.4cb3cf0aa1678p-3,
     0x1.ca50831b751fap-6, -0x1.f65d15f38cba1p-5, 0x1.fd1c69add3138p-7, 0x1.3acc79edebac0p-7,
     -0x1.8b43384aca6bdp-8, -0x1.79b66d0502492p-12, 0x1.2e3199bdaf408p-10, -0x1.72616298b24d2p-13,
     -0x1.213675552ff59p-13, 0x1.893615c57a9c3p-15},
    // centre 1.375, base 1
    {-0x1.a8973c4b5c04fp-5, 0x1.5ce595c455b09p-3, -0x1.dfbbadedf4c9cp-3, 0x1.4374d82e050bbp-3,
     -0x1.f3b8d5328404ep-6, -0x1.f572c4ca2a4f5p-6, 0x1.6b16f672f40c4p-6, -0x1.73ffa4667ae4fp-10,
     -0x1.1740dd0466ed1p-8, 0x1.9da338e4fd0f0p-10, 0x1.53dcb7c728995p-12, -0x1.636e54cb3d668p-12,
     0x1.9eb6264c41674p-16, 0x1.55c144a986e4ap-15},
    // centre 1.625, base 1
    {-0x1.612d893085144p-6, 0x1.499d478bca737p-4, -0x1.0bcfca21938b2p-3, 0x1.d6631e1a286cap-4,
     -0x1.974c036ad4619p-5, -0x1.17d430b3502cap-9, 0x1.d857f5197eaf9p-7, -0x1.954ab22a18c0bp-8,
     -0x1.2e483369fa05bp-11, 0x1.71ce05d123bebp-10, -0x1.74c4ff4c8ed61p-12, -0x1.07cbec3a2ae11p-13,
     0x1.61f6579015c95p-14, -0x1.bf9d074034ba0p-19},
    // centre 1.875, base 1
    {-0x1.0678442cc256bp-7, 0x1.12ceb37ff9bc7p-5, -0x1.01a1c847fa3c8p-4, 0x1.143d1c6f4e9c4p-4,
     -0x1.5a3165209407ap-5, 0x1.779b1e593224ap-7, 0x1.0d099c352b25cp-8, -0x1.42fcbbb44de4ep-8,
     0x1.76ff787065b27p-10, 0x1.7bdc63c91e2dcp-12, -0x1.992405d9891bcp-12, 0x1.34cba60db6355p-14,
     0x1.309258ffc5279p-15, -0x1.4f921acb09b28p-16},
    // centre 2.125, base 1
    {-0x1.5bde729a6b5a6p-9, 0x1.94624e78e0faep-7, -0x1.ada87360723f8p-6, 0x1.0ea475da3bf9ep-5,
     -0x1.afe553f83749cp-6, 0x1.9973b489cbfa8p-7, -0x1.dd78f5f9f769dp-10, -0x1.ea03bacb5121dp-10,
     0x1.6aa3a8189e4dap-10, -0x1.2fdb5921dda69p-12, -0x1.01e5800c76c75p-13, 0x1.8de1958a235dbp-14,
     -0x1.c3f8fc036246ep-17, -0x1.1ece4415f0fa4p-17},
    // centre 2.375, base 1
    {-0x1.9a7c3053363e2p-11, 0x1.06918b635561ap-8, -0x1.37ccd585f7e0ap-7, 0x1.c1ec102e379cep-7,
     -0x1.ae59615df7c66p-7, 0x1.11dae4727b239p-7, -0x1.982b28d1fd360p-9, 0x1.0283ed8df05d2p-13,
     0x1.377cf78f4a335p-11, -0x1.61ed2cb634a10p-12, 0x1.ca40e3206cc5ep-15, 0x1.097febf095ee9p-15,
     -0x1.53464af5fb432p-16, 0x1.7c5703479b509p-19},
    // centre 2.625, base 1
    {-0x1.aeb4423e691d3p-13, 0x1.2ce8988092441p-10, -0x1.8af14828bc5b9p-9, 0x1.407fbd18f1f50p-8,
     -0x1.62d4c6d5c57d8p-8, 0x1.146c4b3da085ap-8, -0x1.267f3b34f74fep-9, 0x1.64f892b630aa8p-11,
     0x1.229ad622bdd08p-15, -0x1.400732e165997p-13, 0x1.3650ea0d8e6abp-14, -0x1.5a0e527436ea1p-17,
     -0x1.cf88bfc9c2ebcp-18, 0x1.1081ae38fc753p-18},
    // centre 2.875, base 1
    {-0x1.916f7c5f2fbd3p-15, 0x1.30538fbb77ee6p-12, -0x1.b5781e9d6b054p-11, 0x1.89e17c074ba81p-10,
     -0x1.ed4ac7e079bd8p-10, 0x1.c11f27075c534p-10, -0x1.2add1b91a3827p-10, 0x1.151f77d9a77c9p-11,
     -0x1.1c653810094e6p-13, -0x1.0ec2f42aa3c83p-16, 0x1.185dd091b15cfp-15, -0x1.f136a3b267571p-17,
     0x1.de8ae6f4471b8p-20, 0x1.4b43fd9f2e3ccp-20},
    // centre 3.125, base 1
    {-0x1.4c144d984e61dp-17, 0x1.0f9e1b4dd373dp-14, -0x1.a8670aa98923ep-13, 0x1.a3737e2a296d0p-12,
     -0x1.24544f0593661p-11, 0x1.2e7e763f0a280p-11, -0x1.da496d018d83cp-12, 0x1.176cf5821ac08p-12,
     -0x1.d2ad068f42adep-14, 0x1.aaff5ab303104p-16, 0x1.0482d2c3a2de5p-18, -0x1.ab90160989cafp-18,
     0x1.65ec698271576p-19, -0x1.8f4d4a51fc31ap-22},
    // centre 3.375, base 1
    {-0x1.e7493098307fcp-20, 0x1.abe09e9144be4p-17, -0x1.690585caae3b7p-15, 0x1.84522fe87d418p-14,
     -0x1.298f8d416f779p-13, 0x1.57757789af3a7p-13, -0x1.330aac8ea10dfp-13, 0x1.ac99973c3c70bp-14,
     -0x1.cc14f8bb00394p-15, 0x1.64c579f64c4ccp-16, -0x1.352cb8dd9f5b8p-18, -0x1.601b27b8e629dp-21,
     0x1.254581b818007p-20, -0x1.e74205cd2977ap-22},
    // centre 3.625, base 1
    {-0x1.3ce784b40e38ep-22, 0x1.296a70f413efbp-19, -0x1.0d88765d9b456p-17, 0x1.394b1fa67ba2cp-16,
     -0x1.05760ac0ea640p-15, 0x1.4c1fe486f9efcp-15, -0x1.4b98243d5c0d3p-15, 0x1.085c105200fcfp-15,
     -0x1.51094f9bf7125p-16, 0x1.5164f5556c0f5p-17, -0x1.f389316f730b5p-19, 0x1.b0cd6bb3b3cd9p-21,
     0x1.b1405f2e11498p-24, -0x1.5a76e0c1338c2p-23},
    // centre 3.875, base 1
    {-0x1.6d3126d74387dp-25, 0x1.6ce1aa3fd7464p-22, -0x1.617a9ceed0898p-20, 0x1.b95fa39b748d1p-19,
     -0x1.8e1fc3eda375fp-18, 0x1.1371720ea1ad6p-17, -0x1.2eb295701a52cp-17, 0x1.0d8c380ae6a1fp-17,
     -0x1.88845527db523p-18, 0x1.d25b3eb363fcap-19, -0x1.bbfc4dddcddbfp-20, 0x1.403f2822b07d4p-21,
     -0x1.11dd873114a0ap-23, -0x1.f0b4ed9be3333p-28},
};
constexpr double BASE[K] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// A term's error: twice the bound above, plus 2^-53 for std::erf itself
// (within an ulp of erf, and erf's ulp is at most 2^-53), rounded up.
constexpr double TERM_ERROR[K] = {0x1.7ep-48, 0x1.e1p-48, 0x1.0dp-47, 0x1.19p-47, 0x1.bfp-49, 0x1.2ep-49,
                                  0x1.8cp-50, 0x1.01p-50, 0x1.4dp-51, 0x1.b7p-52, 0x1.2dp-52, 0x1.b8p-53,
                                  0x1.5dp-53, 0x1.2dp-53, 0x1.14p-53, 0x1.09p-53};

// The polynomials by signed centre s c (row m + K for m = -K .. K - 1, with
// s = -1 and k = -1 - m below 0), as Q(v) = s P(s v) / 2 of v = y - s c:
// the coefficients times s^(i + 1) / 2. Every operation of the evaluation
// only changes sign or halves (exactly) against that of P at u = s v, so
// Q(v) is exactly s/2 times P's value, with the same bound.
struct SignedTable {
  double coef[2 * K][TERMS];
  double half_base[2 * K];  // s BASE / 2
  double half_error[2 * K];
};

constexpr SignedTable make_signed_table() {
  SignedTable t{};
  for (int m = -K; m < K; ++m) {
    const int k = m < 0 ? -1 - m : m;
    const double s = m < 0 ? -1.0 : 1.0;
    double f = s * 0.5;
    for (int i = 0; i < TERMS; ++i) {
      t.coef[m + K][i] = f * COEF[k][i];
      f *= s;
    }
    t.half_base[m + K] = s * BASE[k] * 0.5;
    t.half_error[m + K] = TERM_ERROR[k] * 0.5;
  }
  return t;
}

constexpr SignedTable TABLE = make_signed_table();

// erf(FILL) >= 1 - 5.46e-8 (tools/fit_erf.py): std::erf is then at least
// 1 - 2^-24 from FILL on, and a sample whose other term is exactly the
// opposite +-1 lies within 2^-25 of +-1, which rounds to the float +-1.
constexpr double FILL = 3.84375;

// Samples are approximated in blocks of chunks of eight, each chunk with one
// polynomial, in the compiler's vector types and with arithmetic and bit
// operations only: the compiler lowers vector comparisons and selections
// before it makes the clones, that is for the default target, lane by lane.
constexpr int LANES = 8;
constexpr std::size_t BLOCK = 256;
using v8d = double __attribute__((vector_size(64)));
using v8l = std::int64_t __attribute__((vector_size(64)));
using v8u = std::uint64_t __attribute__((vector_size(64)));
using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));

// x in every lane (a braced list of eight compiles to eight inserts).
[[gnu::always_inline]] inline void splat(double x, v8d& v) { v = v8d{} + x; }

// All ones in the lanes where |v| <= limit (never for NaN): the magnitudes of
// doubles are ordered like their bit patterns.
[[gnu::always_inline]] inline void within(const v8d& v, double limit, v8l& mask) {
  const v8l over = (reinterpret_cast<v8l>(v) & MAGNITUDE) - (bits_of(limit) + 1);
  mask = -reinterpret_cast<v8l>(reinterpret_cast<v8u>(over) >> 63);
}

// to = mask ? from : to, lane by lane.
[[gnu::always_inline]] inline void select(const v8l& mask, const v8d& from, v8d& to) {
  to = reinterpret_cast<v8d>((reinterpret_cast<v8l>(from) & mask) | (reinterpret_cast<v8l>(to) & ~mask));
}

template <class V>
[[gnu::always_inline]] inline bool any_lane(const V& v) {
  std::uint64_t words[sizeof(V) / 8];
  std::memcpy(words, &v, sizeof words);
  std::uint64_t any = 0;
  for (std::uint64_t w : words) any |= w;
  return any != 0;
}

// The row for an argument y: of those whose interval holds y, the one that
// reaches furthest along the arguments (falling for t = 1, rising for t =
// -1, with `offset` H + SPACING / 2 or H - SPACING / 2), clamped to the first
// or the last row; NaN takes either. The ceiling comes from a truncation of
// a positive number, so that a loop over the chunks vectorises.
[[gnu::always_inline]] inline int choose(double y, int t, double offset) {
  const double z = std::min(double{K + 1}, std::max(-double{K + 1}, (t * y - offset) * (1 / SPACING)));
  const int m = t * (2 * (K + 1) - static_cast<int>(2 * (K + 1) - z));
  return std::min(K - 1, std::max(-K, m)) + K;
}

// The signed centre of row r: s (SPACING / 2 + SPACING k) is that for all
// m = r - K.
[[gnu::always_inline]] inline double centre_of(int r) { return SPACING / 2 + SPACING * (r - K); }

// Q of row r at the arguments y (see SignedTable), by Estrin's scheme: pairs
// a + v b, then pairs of those with v^2, v^4 and v^8, an odd one out carried
// up as it is (at most 14 roundings for any term, which the bound allows).
// Written out: the compiler leaves a loop over the levels a loop.
static_assert(TERMS == 14, "the scheme below takes 14 terms");
[[gnu::always_inline]] inline void evaluate(const v8d& y, int r, v8d& q, v8d& v) {
  v = y - centre_of(r);
  const double* c = TABLE.coef[r];
  const v8d v2 = v * v, v4 = v2 * v2, v8 = v4 * v4;
  const v8d a0 = c[0] + v * c[1], a1 = c[2] + v * c[3], a2 = c[4] + v * c[5], a3 = c[6] + v * c[7];
  const v8d a4 = c[8] + v * c[9], a5 = c[10] + v * c[11], a6 = c[12] + v * c[13];
  const v8d b0 = a0 + v2 * a1, b1 = a2 + v2 * a3, b2 = a4 + v2 * a5;
  const v8d d0 = b0 + v4 * b1, d1 = b2 + v4 * a6;
  q = d0 + v8 * d1;
}

// The float of D and whether its rounding is open (nonzero lanes), from its
// approximation d within e0 + |d| * 2^-49 (d, e0 as below).
[[gnu::always_inline]] inline void round_lanes(const v8d& d, const v8d& e0, v8f& below, v8i& open) {
  const v8d size = reinterpret_cast<v8d>(reinterpret_cast<v8l>(d) & MAGNITUDE);
  const v8d e = e0 + size * 0x1.0001p-49;
  below = __builtin_convertvector(d - e, v8f);
  const v8f above = __builtin_convertvector(d + e, v8f);
  open = reinterpret_cast<v8i>(below) ^ reinterpret_cast<v8i>(above);
}

// A chunk of samples D = (erf(y) - other) / 2 (a left term is taken as the
// right one of the negated argument: erf is odd). With Q of row r,
//
//   D' = (s BASE - other) / 2 + Q(y - s c),
//
// one rounding of the exact half of (erf's approximation - other); the
// formula's D = (r - l) / 2 rounds once too. So |D - D'| is within half the
// term's error (its bound plus libm's ulp) and 2^-53 of |D| and of |D'|
// each: E = half_error + 2^-1022 + |D'| 2^-49 covers that with room for its
// own rounding, and the 2^-1022 the halving of a subnormal difference.
// Where D' - E and D' + E round to the same float (the same bits: a zero's
// sign counts), so does D. Lanes the row does not cover are left open (an
// infinite E).
[[gnu::always_inline]] inline void single_chunk(const v8d& y, int r, double half_other, v8f& below,
                                                v8i& undecided, v8l& covered) {
  v8d q, v, d, e0, inf;
  evaluate(y, r, q, v);
  within(v, H, covered);
  // Uncovered lanes (NaN among them): D' = the base, finite, E infinite.
  q = reinterpret_cast<v8d>(reinterpret_cast<v8l>(q) & covered);
  splat(TABLE.half_base[r] - half_other, d);
  d = d + q;
  splat(TABLE.half_error[r] + 0x1p-1022, e0);
  splat(INFINITY, inf);
  select(~covered, inf, e0);
  round_lanes(d, e0, below, undecided);
}

// One term varies over the block of samples i0 .. i0 + m - 1, the other is
// known: `other`; `right` tells which varies. Writes the rounded samples to
// buf and nonzero open[j] where the rounding is not decided (m rounded up to
// whole chunks); returns whether any is.
//
// Each chunk takes the row of its first lane, which usually covers it
// whole. The lanes within the reach that it leaves (a steep edge, or the
// first lane beyond the reach) are then taken lane by lane, each with the
// row of the first one still open.
DIVU_WIDE_CLONES
bool approximate_single(float* __restrict buf, std::int32_t* __restrict open, std::size_t i0, std::size_t m,
                        const ErfTerm& varying, bool right, double other) {
  // A left term is taken as a right one of the negated argument (erf is
  // odd), which rises with i.
  const ErfTerm term{varying.origin, varying.step, right ? varying.scale : -varying.scale, false, 0.0};
  const double half_other = (right ? other : -other) * 0.5;
  const v8d lanes = {0, 1, 2, 3, 4, 5, 6, 7};
  // The rows first, for all chunks at once, in a loop of their own.
  const int chunks = static_cast<int>((m + LANES - 1) / LANES);
  const auto first = static_cast<double>(i0);
  const int t = right ? 1 : -1;
  const double offset = right ? H + SPACING / 2 : H - SPACING / 2;
  int rows[BLOCK / LANES], whole[BLOCK / LANES];
  for (int j = 0; j < chunks; ++j) {
    const double y0 = (term.origin - (first + static_cast<double>(LANES * j)) * term.step) * term.scale;
    const double y7 =
        (term.origin - (first + static_cast<double>(LANES * j + LANES - 1)) * term.step) * term.scale;
    const int r = choose(y0, t, offset);
    rows[j] = r;
    // The arguments are monotone: the ends tell whether the row covers the
    // chunk whole.
    whole[j] = std::max(std::fabs(y0 - centre_of(r)), std::fabs(y7 - centre_of(r))) <= H;
  }
  v8i open_any{};
  for (std::size_t c = 0; c < m; c += LANES) {
    const v8d y = (term.origin - (static_cast<double>(i0 + c) + lanes) * term.step) * term.scale;
    v8f below;
    v8i undecided;
    v8l covered;
    single_chunk(y, rows[c / LANES], half_other, below, undecided, covered);
    std::memcpy(buf + c, &below, sizeof below);
    std::memcpy(open + c, &undecided, sizeof undecided);
    open_any |= undecided;
  }
  bool any = any_lane(open_any);
  for (int j = 0; j < chunks; ++j) {
    if (whole[j]) continue;
    const std::size_t c = static_cast<std::size_t>(j) * LANES;
    const v8d y = (term.origin - (static_cast<double>(i0 + c) + lanes) * term.step) * term.scale;
    for (int q = 0; q < LANES; ++q) {
      const double yq = term.arg(i0 + c + q);
      if (!open[c + q] || !(std::fabs(yq) <= REACH)) continue;
      // Lanes still open take this row's result where it decides them.
      v8f below;
      v8i undecided;
      v8l covered;
      single_chunk(y, choose(yq, t, offset), half_other, below, undecided, covered);
      for (int l = 0; l < LANES; ++l) {
        if (open[c + l] && !undecided[l]) {
          buf[c + l] = below[l];
          open[c + l] = 0;
        }
      }
    }
  }
  return any;
}

// Both terms vary (edges that overlap): each term over the whole block
// first, as erf = base + part within err of std::erf (err infinite where not
// approximated), then the samples.
struct TermBlock {
  alignas(64) double base[BLOCK];
  alignas(64) double part[BLOCK];
  alignas(64) double err[BLOCK];
};

[[gnu::always_inline]] inline void approximate_term(const ErfTerm& term, std::size_t i0, std::size_t m,
                                                    TermBlock& t) {
  const v8d lanes = {0, 1, 2, 3, 4, 5, 6, 7};
  for (std::size_t c = 0; c < m; c += LANES) {
    const v8d y = (term.origin - (static_cast<double>(i0 + c) + lanes) * term.step) * term.scale;
    v8d base{}, part{}, err;
    splat(INFINITY, err);
    // Each lane still open takes its own row in turn.
    for (int q = 0; q < LANES; ++q) {
      const double yq = term.arg(i0 + c + q);
      if (!(err[q] == INFINITY && std::fabs(yq) <= REACH)) continue;
      const int r = choose(yq, 1, H + SPACING / 2);
      v8d p, v, b, e;
      v8l covered, fresh;
      evaluate(y, r, p, v);
      within(v, H, covered);
      within(err, 1.0, fresh);
      covered &= ~fresh;
      // Q is half the signed polynomial: twice it is the part.
      select(covered, p * 2.0, part);
      splat(TABLE.half_base[r] * 2, b);
      select(covered, b, base);
      splat(TABLE.half_error[r] * 2, e);
      select(covered, e, err);
    }
    std::memcpy(t.base + c, &base, sizeof base);
    std::memcpy(t.part + c, &part, sizeof part);
    std::memcpy(t.err + c, &err, sizeof err);
  }
}

// With D' = (base_r - base_l + (part_r - part_l)) / 2, |D - D'| is within
// half the two terms' errors, plus the rounding of the two sums here and of
// the subtraction in the formula, each within 2^-53 of its result: of
// |part_r - part_l| <= |bases| + |D'| (2 + 2^-51), and twice |D'| and |D|.
// E = half the errors + |bases| 2^-52 + 2^-1022 + |D'| 2^-49 covers that.
DIVU_WIDE_CLONES
bool approximate_pair(float* __restrict buf, std::int32_t* __restrict open, std::size_t i0, std::size_t m,
                      const ErfTerm& right, const ErfTerm& left) {
  TermBlock r, l;
  approximate_term(right, i0, m, r);
  approximate_term(left, i0, m, l);
  v8i open_any{};
  for (std::size_t c = 0; c < m; c += LANES) {
    v8d rb, rp, re, lb, lp, le;
    std::memcpy(&rb, r.base + c, sizeof rb);
    std::memcpy(&rp, r.part + c, sizeof rp);
    std::memcpy(&re, r.err + c, sizeof re);
    std::memcpy(&lb, l.base + c, sizeof lb);
    std::memcpy(&lp, l.part + c, sizeof lp);
    std::memcpy(&le, l.err + c, sizeof le);
    const v8d bases = rb - lb;
    const v8d d = (bases + (rp - lp)) * 0.5;
    const v8d size = reinterpret_cast<v8d>(reinterpret_cast<v8l>(bases) & MAGNITUDE);
    v8f below;
    v8i undecided;
    round_lanes(d, (re + le) * 0.5 + (size * 0x1p-52 + 0x1p-1022), below, undecided);
    std::memcpy(buf + c, &below, sizeof below);
    std::memcpy(open + c, &undecided, sizeof undecided);
    open_any |= undecided;
  }
  return any_lane(open_any);
}

}  // namespace

void erf_edge_samples(float* out, std::size_t stride, std::size_t lo, std::size_t hi, const ErfTerm& right,
                      const ErfTerm& left) {
  auto put = [&](std::size_t i, float v) { out[(i - lo) * stride] = v; };
  if (right.known && left.known) {
    for (std::size_t i = lo; i < hi; ++i) put(i, static_cast<float>(edge_sample(right.value, left.value)));
    return;
  }
  // Where one term is known as +-1 and the other is within 2^-24 of the
  // opposite value, the sample is the float +-1 (see FILL): a run at the
  // start or the end of the range, found on the arguments themselves.
  std::size_t begin = lo, end = hi;
  if (right.known != left.known) {
    const ErfTerm& t = right.known ? left : right;
    const double other = right.known ? right.value : left.value;
    if (other == 1.0 || other == -1.0) {
      // The run is where s * y >= FILL.
      const double s = -other;
      const float v = right.known ? static_cast<float>(other) : static_cast<float>(s);
      if (s > 0) {
        begin = first_true(lo, hi, [&](std::size_t i) { return !(t.arg(i) >= FILL); });
        for (std::size_t i = lo; i < begin; ++i) put(i, v);
      } else {
        end = first_true(lo, hi, [&](std::size_t i) { return t.arg(i) <= -FILL; });
        for (std::size_t i = end; i < hi; ++i) put(i, v);
      }
    }
  }
  alignas(64) float buf[BLOCK];
  alignas(64) std::int32_t open[BLOCK];
  for (std::size_t i0 = begin; i0 < end; i0 += BLOCK) {
    const std::size_t m = std::min(BLOCK, end - i0);
    const bool any = right.known || left.known
                         ? approximate_single(buf, open, i0, m, right.known ? left : right, !right.known,
                                              right.known ? right.value : left.value)
                         : approximate_pair(buf, open, i0, m, right, left);
    if (stride == 1) {
      std::memcpy(out + (i0 - lo), buf, m * sizeof(float));
    } else {
      for (std::size_t j = 0; j < m; ++j) put(i0 + j, buf[j]);
    }
    if (!any) continue;
    // Chunk by chunk: most have no open lane.
    for (std::size_t c = 0; c < m; c += LANES) {
      std::uint64_t w[LANES / 2];
      std::memcpy(w, open + c, sizeof w);
      if ((w[0] | w[1] | w[2] | w[3]) == 0) continue;
      for (std::size_t j = c; j < std::min(c + LANES, m); ++j) {
        if (!open[j]) continue;
        const std::size_t i = i0 + j;
        const double r = right.known ? right.value : edge_term(right.arg(i));
        const double l = left.known ? left.value : edge_term(left.arg(i));
        put(i, static_cast<float>(edge_sample(r, l)));
      }
    }
  }
}

}  // namespace divu
