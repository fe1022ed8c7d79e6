#include "BowedString.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORLITH_SSE2 1
#endif

namespace vorlith {

namespace {

// The polynomial path below serves the angles a string actually meets
// (w = 2 pi f / rate well below 0.8) and the poles of its loss filters (at
// most about 0.99). Nearer 1 the library's 1 - p cos w loses too many digits
// to cancellation for the two results to be compared closely.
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
constexpr int atanSteps = 64;
constexpr double atanTable[atanSteps + 1] = {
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

// Whether a double rounds to the same float as every double within
// `margin` units in its last place: its bits below float precision must lie
// far from the halfway point between two floats, and it must be a normal
// float's size.
inline bool roundsToFloatSafely(double q) noexcept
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

// sin w and 1 - cos w for 0 < w <= 0.8 by their Taylor series; 1 - cos w
// so formed is free of the cancellation in 1 - p cos w.
struct SineAndVersine {
    double s;
    double omc;
    double inverse; // 1 / w
};

inline SineAndVersine sineAndVersine(double w) noexcept
{
    // Each branch keeps the terms whose size is above about 1e-18 of the
    // result at the top of its range.
    const double z = w * w;
    double s, omc;
    if (w <= 0.03125) {
        s = w * (1.0 + z * (-invFactorial(3) + z * (invFactorial(5) - z * invFactorial(7))));
        omc = z * (invFactorial(2) + z * (-invFactorial(4) + z * (invFactorial(6) - z * invFactorial(8))));
    } else if (w <= 0.125) {
        s = w
            * (1.0
               + z * (-invFactorial(3)
                      + z * (invFactorial(5) + z * (-invFactorial(7) + z * (invFactorial(9) - z * invFactorial(11))))));
        omc = z
            * (invFactorial(2)
               + z * (-invFactorial(4) + z * (invFactorial(6) + z * (-invFactorial(8) + z * invFactorial(10)))));
    } else {
        s = w
            * (1.0
               + z * (-invFactorial(3)
                      + z * (invFactorial(5)
                             + z * (-invFactorial(7)
                                    + z * (invFactorial(9)
                                           + z * (-invFactorial(11)
                                                  + z * (invFactorial(13)
                                                         + z * (-invFactorial(15) + z * invFactorial(17)))))))));
        omc = z
            * (invFactorial(2)
               + z * (-invFactorial(4)
                      + z * (invFactorial(6)
                             + z * (-invFactorial(8)
                                    + z * (invFactorial(10)
                                           + z * (-invFactorial(12)
                                                  + z * (invFactorial(14)
                                                         + z * (-invFactorial(16) + z * invFactorial(18)))))))));
    }
    return { s, omc, 1.0 / w };
}

// -atan2(p sin w, 1 - p cos w) / w for 0 < p <= 0.995 and 0 < w <= 0.8.
[[maybe_unused]] double phaseOverAngle(double p, SineAndVersine sv) noexcept
{
    const double s = sv.s;
    const double omc = sv.omc;
    const double y = p * s;
    const double x = (1.0 - p) + p * omc;

    // angle = atan2(y, x) with x, y > 0: reduce to a ratio in [0, 1], then to
    // arctan(k/64) plus the arctangent of a remainder below 1/128.
    const bool steep = y > x;
    const double a = steep ? x : y;
    const double b = steep ? y : x;
    const int k = static_cast<int>((a / b) * atanSteps + 0.5);
    const double c = static_cast<double>(k) * (1.0 / atanSteps);
    const double t = (a - c * b) / (b + c * a);
    const double t2 = t * t;
    const double atanT = t + t * t2 * (-1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (-1.0 / 7.0)));
    const double reduced = atanTable[k] + atanT;
    const double angle = steep ? 1.5707963267948966 - reduced : reduced;

    return -angle * sv.inverse;
}

// arg(1 / (1 - p e^-jw)) = -atan2(p sin w, 1 - p cos w). For 0 < p <= 0.995
// and 0 < w <= 0.8 both parts of the denominator are positive, so the angle
// lies in (0, pi/2) and a short series does: sin w and 1 - cos w (free of the
// cancellation in 1 - p cos w) by their Taylor series, the arctangent by a
// table of arctan(k/64) and a series in the small remainder. That agrees with
// the library's sin, cos and atan2 to a few units in the last place of a
// double; wherever the quotient lies so near the halfway point between two
// floats that such a difference could round it the other way, or the inputs
// leave that range, the library computes it instead. Either way the float is
// the one the library's functions give.
//
// Both poles of a string at once, for 0 < w <= 0.8 with sin w and 1 - cos w
// at hand: first[0] for pole0 and [1] for pole1.
inline void compensationPair(float pole0, float pole1, double w, const SineAndVersine& sv, float out[2]) noexcept
{
    double q[2];
#ifdef VORLITH_SSE2
    // The same operations as phaseOverAngle, the two poles side by side.
    const __m128d p = _mm_setr_pd(static_cast<double>(pole0), static_cast<double>(pole1));
    const __m128d y = _mm_mul_pd(p, _mm_set1_pd(sv.s));
    const __m128d x = _mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), p), _mm_mul_pd(p, _mm_set1_pd(sv.omc)));
    const __m128d steep = _mm_cmpgt_pd(y, x);
    const __m128d a = _mm_or_pd(_mm_and_pd(steep, x), _mm_andnot_pd(steep, y));
    const __m128d b = _mm_or_pd(_mm_and_pd(steep, y), _mm_andnot_pd(steep, x));
    const __m128i k = _mm_cvttpd_epi32(
        _mm_add_pd(_mm_mul_pd(_mm_div_pd(a, b), _mm_set1_pd(static_cast<double>(atanSteps))), _mm_set1_pd(0.5)));
    const __m128d c = _mm_mul_pd(_mm_cvtepi32_pd(k), _mm_set1_pd(1.0 / atanSteps));
    const __m128d t = _mm_div_pd(_mm_sub_pd(a, _mm_mul_pd(c, b)), _mm_add_pd(b, _mm_mul_pd(c, a)));
    const __m128d t2 = _mm_mul_pd(t, t);
    const __m128d series = _mm_add_pd(
        _mm_set1_pd(-1.0 / 3.0),
        _mm_mul_pd(t2, _mm_add_pd(_mm_set1_pd(1.0 / 5.0), _mm_mul_pd(t2, _mm_set1_pd(-1.0 / 7.0)))));
    const __m128d atanT = _mm_add_pd(t, _mm_mul_pd(_mm_mul_pd(t, t2), series));
    const int k0 = _mm_cvtsi128_si32(k);
    const int k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
    const __m128d reduced = _mm_add_pd(_mm_setr_pd(atanTable[k0], atanTable[k1]), atanT);
    const __m128d angle = _mm_or_pd(_mm_and_pd(steep, _mm_sub_pd(_mm_set1_pd(1.5707963267948966), reduced)),
                                    _mm_andnot_pd(steep, reduced));
    _mm_storeu_pd(q, _mm_mul_pd(_mm_xor_pd(angle, _mm_set1_pd(-0.0)), _mm_set1_pd(sv.inverse)));
#else
    q[0] = phaseOverAngle(static_cast<double>(pole0), sv);
    q[1] = phaseOverAngle(static_cast<double>(pole1), sv);
#endif
    const double p0 = static_cast<double>(pole0);
    const double p1 = static_cast<double>(pole1);
    const bool fast = (p0 > 0.0) & (p0 <= fastLimitPole) & (p1 > 0.0) & (p1 <= fastLimitPole)
        & roundsToFloatSafely(q[0]) & roundsToFloatSafely(q[1]);
    if (fast) {
        out[0] = static_cast<float>(q[0]);
        out[1] = static_cast<float>(q[1]);
        return;
    }
    const float poles[2] = { pole0, pole1 };
    for (int m = 0; m < 2; ++m) {
        const double pm = static_cast<double>(poles[m]);
        if (pm > 0.0 && pm <= fastLimitPole && roundsToFloatSafely(q[m]))
            out[m] = static_cast<float>(q[m]);
        else
            out[m] = BowedString::compensationReference(poles[m], w);
    }
}

} // namespace

float BowedString::compensationReference(float pole, double w) noexcept
{
    const double p = static_cast<double>(pole);
    return static_cast<float>(-std::atan2(p * std::sin(w), 1.0 - p * std::cos(w)) / w);
}

float BowedString::compensation(float pole, double w) noexcept
{
    if (!(w > 0.0 && w <= fastLimitW))
        return compensationReference(pole, w);
    float out[2];
    compensationPair(pole, pole, w, sineAndVersine(w), out);
    return out[0];
}

void BowedString::tuneString(float f) noexcept
{
    const float period = static_cast<float>(rate / static_cast<double>(f));
    // The bow keeps its distance from the bridge until that would exceed a
    // fifth of the period on high stopped notes.
    const float seg = std::min(0.2f * period, bowOffset);
    const double w = static_cast<double>(f * 6.2831855f) / rate;

    // The phase of each loss filter at f is negative for 0 < p < 1, so adding
    // it over w shortens the segment by the filter's phase delay. A NaN
    // compares false and so lands on the floor of 2 samples as well.
    float bridgePhase, nutPhase;
    if (w > 0.0 && w <= fastLimitW) {
        float phases[2];
        compensationPair(bridgePole, nutPole, w, sineAndVersine(w), phases);
        bridgePhase = phases[0];
        nutPhase = phases[1];
    } else {
        bridgePhase = compensationReference(bridgePole, w);
        nutPhase = compensationReference(nutPole, w);
    }
    const float bridge = bridgePhase + seg;
    const float nut = nutPhase + (period - seg);
    bridgeDelay = bridge > 2.0f ? bridge : 2.0f;
    nutDelay = nut > 2.0f ? nut : 2.0f;
    beta = seg / period;
}

} // namespace vorlith
