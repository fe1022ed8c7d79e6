#include "BowedString.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Simd.h"

namespace vorlith {

namespace {

// The loss filters' phase, arg(1 / (1 - p e^-jw)) = -atan2(p sin w, 1 - p cos w),
// for 0 < p <= 0.995 and 0 < w <= 0.8, the angles and poles a string meets
// (w = 2 pi f / rate well below 0.8, poles at most about 0.99). There both
// parts of the denominator are positive, so the angle lies in (0, pi/2) and a
// short series does: sin w and 1 - cos w (free of the cancellation in
// 1 - p cos w) by their Taylor series, the arctangent by a table of
// arctan(k/64) and a series in the small remainder. The quotient phase / w
// so formed agrees with the one from the library's sin, cos and atan2 to
// within 160 units in the last place of a double (measured over 10^8 cases;
// most of it is the library's own rounding in 1 - p cos w as p nears 0.995).
// Wherever it lies within 65536 such units of the halfway point between two
// floats, so that the two might round apart, or the inputs leave that range,
// the library computes it instead. Either way the float is the one the
// library's functions give. Nearer a pole of 1 the library's 1 - p cos w
// loses too many digits for the two to be compared closely.
constexpr double fastLimitW = 0.8;
constexpr double fastLimitPole = 0.995;

// 1/n! for the series of sin and 1 - cos.
constexpr double invFactorial(int n)
{
    double f = 1.0;
    for (int k = 2; k <= n; ++k)
        f *= k;
    return 1.0 / f;
}

// arctan(k / 64) for k = 0..64, each the double nearest the true value.
// The table is padded to 128 entries so that any index masked to 7 bits
// stays inside it (a lane whose inputs leave the fast range may produce any
// index; its result is thrown away).
constexpr int atanSteps = 64;
constexpr double atanTable[128] = {
    0.0,
    0.015623728620476831,
    0.031239833430268277,
    0.046840712915969654,
    0.06241880999595735,
    0.0779666338315423,
    0.09347678115858947,
    0.10894195698986579,
    0.12435499454676144,
    0.13970887428916365,
    0.15499674192394097,
    0.1702119252854744,
    0.18534794999569476,
    0.2003985538258785,
    0.21535769969773805,
    0.23021958727684372,
    0.24497866312686414,
    0.2596296294082575,
    0.2741674511196588,
    0.2885873618940774,
    0.3028848683749714,
    0.31705575320914703,
    0.3310960767041321,
    0.34500217720710513,
    0.35877067027057225,
    0.3723984466767542,
    0.38588266939807375,
    0.39922076957525254,
    0.4124104415973873,
    0.42544963737004227,
    0.43833655985795783,
    0.4510696559885235,
    0.4636476090008061,
    0.4760693303227612,
    0.48833395105640554,
    0.5004408131472942,
    0.5123894603107377,
    0.5241796287829132,
    0.5358112379604637,
    0.5472843809874369,
    0.5585993153435624,
    0.5697564534829784,
    0.5807563535676704,
    0.5915997103351114,
    0.6022873461349642,
    0.6128202021652414,
    0.6231993299340659,
    0.6334258829691446,
    0.6435011087932844,
    0.6534263411807619,
    0.6632029927060933,
    0.6728325475937632,
    0.6823165548747481,
    0.6916566218531999,
    0.7008544078844502,
    0.7099116184635249,
    0.7188299996216245,
    0.7276113326265107,
    0.7362574289814281,
    0.7447701257160751,
    0.7531512809621944,
    0.7614027698055784,
    0.7695264804056583,
    0.7775243103733478,
    0.7853981633974483,
};

// Two doubles, side by side in one register where SSE2 is at hand. Every
// operation works on each lane as the scalar operation would.
struct Pair {
#ifdef VORLITH_SSE2
    __m128d v;
    static Pair of(double a, double b) noexcept { return { _mm_setr_pd(a, b) }; }
    static Pair all(double a) noexcept { return { _mm_set1_pd(a) }; }
    double lane(int m) const noexcept
    {
        return m == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
    friend Pair operator+(Pair a, Pair b) noexcept { return { _mm_add_pd(a.v, b.v) }; }
    friend Pair operator-(Pair a, Pair b) noexcept { return { _mm_sub_pd(a.v, b.v) }; }
    friend Pair operator*(Pair a, Pair b) noexcept { return { _mm_mul_pd(a.v, b.v) }; }
    friend Pair operator/(Pair a, Pair b) noexcept { return { _mm_div_pd(a.v, b.v) }; }
    // a > b ? whenTrue : whenFalse, lane by lane.
    static Pair pick(Pair a, Pair b, Pair whenTrue, Pair whenFalse) noexcept
    {
        const __m128d m = _mm_cmpgt_pd(a.v, b.v);
        return { _mm_or_pd(_mm_and_pd(m, whenTrue.v), _mm_andnot_pd(m, whenFalse.v)) };
    }
#else
    double v[2];
    static Pair of(double a, double b) noexcept { return { { a, b } }; }
    static Pair all(double a) noexcept { return { { a, a } }; }
    double lane(int m) const noexcept { return v[m]; }
    friend Pair operator+(Pair a, Pair b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
    friend Pair operator-(Pair a, Pair b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
    friend Pair operator*(Pair a, Pair b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
    friend Pair operator/(Pair a, Pair b) noexcept { return { { a.v[0] / b.v[0], a.v[1] / b.v[1] } }; }
    static Pair pick(Pair a, Pair b, Pair whenTrue, Pair whenFalse) noexcept
    {
        return { { a.v[0] > b.v[0] ? whenTrue.v[0] : whenFalse.v[0],
                   a.v[1] > b.v[1] ? whenTrue.v[1] : whenFalse.v[1] } };
    }
#endif
};

inline Pair operator*(double a, Pair b) noexcept
{
    return Pair::all(a) * b;
}

inline Pair operator+(double a, Pair b) noexcept
{
    return Pair::all(a) + b;
}

// sin w and 1 - cos w for two angles in (0, 0.8], with 1 / w passed along;
// the series is chosen by the larger angle and keeps the terms above about
// 1e-18 of the result at the top of its range, summed pairwise so that the
// chain of dependent steps stays short.
struct Trig {
    Pair s;
    Pair omc;
    Pair inverse;
};

// For N pairs of angles side by side, statement by statement, so that their
// chains of dependent steps overlap.
template <int N>
inline void trigOf(const Pair* w, double largest, const Pair* inverse, Trig* t) noexcept
{
    Pair z[N], z2[N], sinSeries[N], cosSeries[N]; // sin w / w and (1 - cos w) / w^2
    for (int n = 0; n < N; ++n)
        z[n] = w[n] * w[n];
    for (int n = 0; n < N; ++n)
        z2[n] = z[n] * z[n];
    if (largest <= 0.03125) {
        for (int n = 0; n < N; ++n) {
            sinSeries[n] = (1.0 + -invFactorial(3) * z[n]) + z2[n] * (invFactorial(5) + -invFactorial(7) * z[n]);
            cosSeries[n] = (invFactorial(2) + -invFactorial(4) * z[n]) + z2[n] * (invFactorial(6) + -invFactorial(8) * z[n]);
        }
    } else if (largest <= 0.125) {
        for (int n = 0; n < N; ++n) {
            const Pair z4 = z2[n] * z2[n];
            sinSeries[n] = ((1.0 + -invFactorial(3) * z[n]) + z2[n] * (invFactorial(5) + -invFactorial(7) * z[n]))
                + z4 * (invFactorial(9) + -invFactorial(11) * z[n]);
            cosSeries[n] = ((invFactorial(2) + -invFactorial(4) * z[n]) + z2[n] * (invFactorial(6) + -invFactorial(8) * z[n]))
                + z4 * Pair::all(invFactorial(10));
        }
    } else {
        for (int n = 0; n < N; ++n) {
            const Pair z4 = z2[n] * z2[n];
            const Pair z8 = z4 * z4;
            sinSeries[n] = ((1.0 + -invFactorial(3) * z[n]) + z2[n] * (invFactorial(5) + -invFactorial(7) * z[n]))
                + z4 * ((invFactorial(9) + -invFactorial(11) * z[n]) + z2[n] * (invFactorial(13) + -invFactorial(15) * z[n]))
                + z8 * Pair::all(invFactorial(17));
            cosSeries[n] = ((invFactorial(2) + -invFactorial(4) * z[n]) + z2[n] * (invFactorial(6) + -invFactorial(8) * z[n]))
                + z4 * ((invFactorial(10) + -invFactorial(12) * z[n]) + z2[n] * (invFactorial(14) + -invFactorial(16) * z[n]))
                + z8 * Pair::all(invFactorial(18));
        }
    }
    for (int n = 0; n < N; ++n)
        t[n] = { w[n] * sinSeries[n], z[n] * cosSeries[n], inverse[n] };
}

// -atan2(p sin w, 1 - p cos w) / w, lane by lane, for N pairs side by side
// (pair n with the angles of t[n]).
template <int N>
inline void phaseOverAngle(const Pair* p, const Trig* const* t, Pair* out) noexcept
{
    Pair y[N], x[N], a[N], b[N], c[N], r[N];
    int k[N][2];
    for (int n = 0; n < N; ++n) {
        y[n] = p[n] * t[n]->s;
        x[n] = (Pair::all(1.0) - p[n]) + p[n] * t[n]->omc;
    }
    // angle = atan2(y, x) with x, y > 0: reduce to a ratio in [0, 1], then to
    // arctan(k/64) plus the arctangent of a remainder r. Any k near 64 a / b
    // will do: the series below holds for |r| up to about 1/120, so k may
    // come from an estimate of the ratio good to a part in a thousand.
    for (int n = 0; n < N; ++n) {
        a[n] = Pair::pick(y[n], x[n], x[n], y[n]);
        b[n] = Pair::pick(y[n], x[n], y[n], x[n]);
    }
    for (int n = 0; n < N; ++n) {
#ifdef VORLITH_SSE2
        const __m128 af = _mm_cvtpd_ps(a[n].v);
        const __m128 bf = _mm_cvtpd_ps(b[n].v);
        const __m128 ratio = _mm_mul_ps(af, _mm_rcp_ps(bf));
        const __m128i kv = _mm_and_si128(
            _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(ratio, _mm_set1_ps(64.0f)), _mm_set1_ps(0.5f))),
            _mm_set1_epi32(127));
        c[n] = { _mm_mul_pd(_mm_cvtepi32_pd(kv), _mm_set1_pd(1.0 / atanSteps)) };
        k[n][0] = _mm_cvtsi128_si32(kv);
        k[n][1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(kv, 1));
#else
        for (int m = 0; m < 2; ++m)
            k[n][m] = static_cast<int>(static_cast<float>(a[n].lane(m)) / static_cast<float>(b[n].lane(m)) * 64.0f
                                       + 0.5f)
                & 127;
        c[n] = Pair::of(static_cast<double>(k[n][0]), static_cast<double>(k[n][1])) * Pair::all(1.0 / atanSteps);
#endif
    }
    for (int n = 0; n < N; ++n)
        r[n] = (a[n] - c[n] * b[n]) / (b[n] + c[n] * a[n]);
    for (int n = 0; n < N; ++n) {
        const Pair r2 = r[n] * r[n];
        const Pair series = (-1.0 / 3.0 + (1.0 / 5.0) * r2) + (r2 * r2) * Pair::all(-1.0 / 7.0);
        const Pair reduced = Pair::of(atanTable[k[n][0]], atanTable[k[n][1]]) + (r[n] + (r[n] * r2) * series);
        const Pair angle = Pair::pick(y[n], x[n], Pair::all(1.5707963267948966) - reduced, reduced);
        out[n] = (Pair::all(0.0) - angle) * t[n]->inverse;
    }
}

// Whether a double rounds to the same float as every double within
// `margin` units in its last place: its bits below float precision must lie
// far from the halfway point between two floats, and it must be a normal
// float's size.
[[maybe_unused]] inline bool roundsToFloatSafely(double q) noexcept
{
    constexpr std::uint64_t margin = std::uint64_t { 1 } << 16;
    std::uint64_t bits;
    std::memcpy(&bits, &q, sizeof bits);
    // A biased exponent of 924 to 1122, that is 2^-99 to 2^99.
    const std::uint32_t exponent = static_cast<std::uint32_t>(bits >> 52) & 0x7ffu;
    const bool sized = exponent - 924u < 199u;
    // The bits below float precision, 2^28 at the halfway point, lie more
    // than `margin` from it.
    const std::uint64_t below = bits & ((std::uint64_t { 1 } << 29) - 1);
    const bool clear = below + margin - (std::uint64_t { 1 } << 28) > 2 * margin;
    return sized & clear;
}

// The float of each lane of q where the fast path holds for pole p; the
// library's value elsewhere, at the exact angle w = turn[m] / rate.
inline void settle(Pair q, Pair p, const double turn[2], double rate, float out[2]) noexcept
{
#ifdef VORLITH_SSE2
    // roundsToFloatSafely and the pole's range for both lanes at once: the
    // bits below float precision sit in the low half of each lane, the
    // exponent in the high half.
    const __m128i bits = _mm_castpd_si128(q.v);
    const __m128i below = _mm_and_si128(bits, _mm_set_epi32(0, 0x1fffffff, 0, 0x1fffffff));
    const __m128i fromHalf = _mm_sub_epi32(below, _mm_set1_epi32((1 << 28) - (1 << 16)));
    const __m128i clear = _mm_or_si128(_mm_cmpgt_epi32(fromHalf, _mm_set1_epi32(2 << 16)),
                                       _mm_cmplt_epi32(fromHalf, _mm_setzero_si128()));
    const __m128i exponent = _mm_and_si128(_mm_srli_epi64(bits, 52), _mm_set_epi32(0, 0x7ff, 0, 0x7ff));
    const __m128i sized = _mm_and_si128(_mm_cmpgt_epi32(exponent, _mm_set1_epi32(923)),
                                        _mm_cmplt_epi32(exponent, _mm_set1_epi32(1123)));
    const __m128i good = _mm_shuffle_epi32(_mm_and_si128(clear, sized), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128d inRange = _mm_and_pd(_mm_cmpgt_pd(p.v, _mm_setzero_pd()),
                                       _mm_cmple_pd(p.v, _mm_set1_pd(fastLimitPole)));
    const int fast = _mm_movemask_pd(_mm_and_pd(_mm_castsi128_pd(good), inRange));
    const __m128 f = _mm_cvtpd_ps(q.v);
    out[0] = _mm_cvtss_f32(f);
    out[1] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
    if (fast == 3)
        return;
    for (int m = 0; m < 2; ++m) {
        if ((fast & (1 << m)) == 0)
            out[m] = BowedString::compensationReference(static_cast<float>(p.lane(m)), turn[m] / rate);
    }
#else
    for (int m = 0; m < 2; ++m) {
        const double pm = p.lane(m);
        const double qm = q.lane(m);
        if ((pm > 0.0) & (pm <= fastLimitPole) & roundsToFloatSafely(qm))
            out[m] = static_cast<float>(qm);
        else
            out[m] = BowedString::compensationReference(static_cast<float>(pm), turn[m] / rate);
    }
#endif
}

inline bool fastAngle(double w) noexcept
{
    return w > 0.0 && w <= fastLimitW;
}

} // namespace

float lossFilterPole(float cutoff, double rate) noexcept
{
    return static_cast<float>(std::exp(static_cast<double>(-6.2831855f * cutoff) / rate));
}

void BowedString::restartFriction(float jitter, std::uint32_t seed) noexcept
{
    muStatic = 0.8f;
    muDynamic = 0.3f;
    curveVelocity = 0.1f;
    staticJitter = jitter;
    sticking = true;
    slipVelocity = 0.0f;
    staticLimit = 0.8f;
    stickRng.state = seed;
}

void BowedString::setOpenLosses(float openFreq) noexcept
{
    // The bridge's loss rises with the string's pitch; the nut's is fixed.
    const float rateF = static_cast<float>(rate);
    const float fb = std::min(0.45f * rateF, 9000.0f * std::sqrt(openFreq / 440.0f));
    const float fn = std::min(0.45f * rateF, 12000.0f);
    bridgePole = lossFilterPole(fb, rate);
    nutPole = lossFilterPole(fn, rate);
    bridgeReflection = 0.995f;
    nutReflection = 0.995f;
}

float BowedString::compensationReference(float pole, double w) noexcept
{
    const double p = static_cast<double>(pole);
    return static_cast<float>(-std::atan2(p * std::sin(w), 1.0 - p * std::cos(w)) / w);
}

float BowedString::compensation(float pole, double w) noexcept
{
    if (!fastAngle(w))
        return compensationReference(pole, w);
    const Pair p = Pair::all(static_cast<double>(pole));
    const Pair angle = Pair::all(w);
    const Pair inverse = Pair::all(1.0) / angle;
    const double turn[2] = { w, w };
    Trig t;
    trigOf<1>(&angle, w, &inverse, &t);
    const Trig* const ts[1] = { &t };
    Pair q;
    phaseOverAngle<1>(&p, ts, &q);
    float out[2];
    settle(q, p, turn, 1.0, out);
    return out[0];
}

namespace {

// tunePair for N pairs of samples (2N in all) side by side.
template <int N>
inline void tuneLanes(double rate, float bowOffset, const float* f, const float* bridgePoles, const float* nutPoles,
                      BowedString::Tuning* out) noexcept
{
    constexpr int count = 2 * N;
    // The angle w = turn / rate. The series work with w and 1 / w formed
    // through reciprocals, which keeps the divisions off their chain of
    // dependent steps; they differ from the exact quotients in the last
    // place at most, far inside what settle allows for. A fallback takes the
    // exact angle.
    double turn[count];
    for (int m = 0; m < count; ++m)
        turn[m] = static_cast<double>(f[m] * 6.2831855f);
    Pair period[N], w[N], inverse[N];
    const Pair inverseRate = Pair::all(1.0) / Pair::all(rate);
    bool fast = true;
    double largest = 0.0;
    for (int n = 0; n < N; ++n) {
        period[n] = Pair::all(rate)
            / Pair::of(static_cast<double>(f[2 * n]), static_cast<double>(f[2 * n + 1]));
        const Pair turns = Pair::of(turn[2 * n], turn[2 * n + 1]);
        w[n] = turns * inverseRate;
        inverse[n] = Pair::all(rate) * (Pair::all(1.0) / turns);
        for (int m = 0; m < 2; ++m) {
            const double wm = w[n].lane(m);
            fast = fast && fastAngle(wm);
            largest = wm > largest ? wm : largest;
        }
    }

    // The phase of each loss filter at f is negative for 0 < p < 1, so adding
    // it over w shortens the segment by the filter's phase delay.
    float bridgePhase[count], nutPhase[count];
    if (fast) {
        Trig t[N];
        trigOf<N>(w, largest, inverse, t);
        Pair poles[2 * N], q[2 * N];
        const Trig* ts[2 * N];
        for (int n = 0; n < N; ++n) {
            poles[n] = Pair::of(static_cast<double>(bridgePoles[2 * n]), static_cast<double>(bridgePoles[2 * n + 1]));
            poles[N + n] = Pair::of(static_cast<double>(nutPoles[2 * n]), static_cast<double>(nutPoles[2 * n + 1]));
            ts[n] = &t[n];
            ts[N + n] = &t[n];
        }
        phaseOverAngle<2 * N>(poles, ts, q);
        for (int n = 0; n < N; ++n) {
            settle(q[n], poles[n], turn + 2 * n, rate, bridgePhase + 2 * n);
            settle(q[N + n], poles[N + n], turn + 2 * n, rate, nutPhase + 2 * n);
        }
    } else {
        for (int m = 0; m < count; ++m) {
            const double exact = turn[m] / rate;
            bridgePhase[m] = BowedString::compensation(bridgePoles[m], exact);
            nutPhase[m] = BowedString::compensation(nutPoles[m], exact);
        }
    }

    for (int m = 0; m < count; ++m) {
        const float p = static_cast<float>(period[m / 2].lane(m % 2));
        // The bow keeps its distance from the bridge until that would exceed
        // a fifth of the period on high stopped notes.
        const float seg = std::min(0.2f * p, bowOffset);
        // A NaN compares false and so lands on the floor of 2 samples as well.
        const float bridge = bridgePhase[m] + seg;
        const float nut = nutPhase[m] + (p - seg);
        out[m].bridgeDelay = bridge > 2.0f ? bridge : 2.0f;
        out[m].nutDelay = nut > 2.0f ? nut : 2.0f;
        out[m].beta = seg / p;
    }
}

} // namespace

void BowedString::tunePair(double rate, float bowOffset, const float f[2], const float bridgePoles[2],
                           const float nutPoles[2], Tuning out[2]) noexcept
{
    tuneLanes<1>(rate, bowOffset, f, bridgePoles, nutPoles, out);
}

void BowedString::tuneFour(double rate, float bowOffset, const float f[4], const float bridgePoles[4],
                           const float nutPoles[4], Tuning out[4]) noexcept
{
    tuneLanes<2>(rate, bowOffset, f, bridgePoles, nutPoles, out);
}

void BowedString::tuneString(float f) noexcept
{
    const float fs[2] = { f, f };
    const float bridgePoles[2] = { bridgePole, bridgePole };
    const float nutPoles[2] = { nutPole, nutPole };
    Tuning t[2];
    tunePair(rate, bowOffset, fs, bridgePoles, nutPoles, t);
    bridgeDelay = t[0].bridgeDelay;
    nutDelay = t[0].nutDelay;
    beta = t[0].beta;
}

} // namespace vorlith
