#include "BowedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace vorlith {
namespace {

// Phase of 1 / (1 - p e^-jw), by complex arithmetic.
double lossPhase(float pole, double w)
{
    const std::complex<double> z = 1.0 / (1.0 - static_cast<double>(pole) * std::polar(1.0, -w));
    return std::arg(z);
}

BowedString stringAt(double rate, float bowOffset)
{
    BowedString s;
    s.rate = rate;
    s.bowOffset = bowOffset;
    s.nutLine.resize(2048);
    s.bridgeLine.resize(1024);
    return s;
}

TEST(TuneString, BowKeepsItsDistanceFromTheBridgeOnLowNotes)
{
    BowedString s = stringAt(96000.0, 20.0f);
    s.tuneString(440.0f);
    const float period = static_cast<float>(96000.0 / 440.0);
    ASSERT_GT(0.2f * period, 20.0f);
    EXPECT_EQ(s.beta, 20.0f / period);

    const double w = static_cast<double>(440.0f * 6.2831855f) / 96000.0;
    EXPECT_FLOAT_EQ(s.bridgeDelay, static_cast<float>(lossPhase(0.5f, w) / w) + 20.0f);
    EXPECT_FLOAT_EQ(s.nutDelay, static_cast<float>(lossPhase(0.3f, w) / w) + (period - 20.0f));
    // Delay lines plus both filters' phase delays make one period.
    EXPECT_NEAR(s.bridgeDelay + s.nutDelay - (lossPhase(0.5f, w) + lossPhase(0.3f, w)) / w, period, 1e-3);
}

TEST(TuneString, HighStoppedNotesCapTheBridgeSegmentAtAFifthOfThePeriod)
{
    BowedString s = stringAt(96000.0, 20.0f);
    s.tuneString(2000.0f);
    EXPECT_NEAR(s.beta, 0.2f, 1e-7f);
    const double w = static_cast<double>(2000.0f * 6.2831855f) / 96000.0;
    EXPECT_FLOAT_EQ(s.bridgeDelay, static_cast<float>(lossPhase(0.5f, w) / w) + 9.6f);
}

TEST(TuneString, SegmentDelaysNeverFallBelowTwoSamples)
{
    BowedString s = stringAt(96000.0, 3.0f);
    s.tuneString(40000.0f);
    EXPECT_EQ(s.bridgeDelay, 2.0f);
    EXPECT_EQ(s.nutDelay, 2.0f);

    // Frequencies no caller should pass still leave readable delays.
    for (float f : { 0.0f, -100.0f, std::numeric_limits<float>::quiet_NaN() }) {
        s.tuneString(f);
        EXPECT_FALSE(s.bridgeDelay < 2.0f) << "f " << f;
        EXPECT_FALSE(s.nutDelay < 2.0f) << "f " << f;
        s.tickString(0.1f, 0.5f, 0.0f, 0.1f, 0.0f, false);
    }
}

// A free string tuned by tuneString rings at the frequency it was tuned to:
// the filters' phase delays are compensated, not added to the period.
TEST(TuneString, FreeStringRingsAtItsTunedFrequency)
{
    for (float f : { 146.83f, 440.0f, 880.0f, 1760.0f }) {
        BowedString s = stringAt(96000.0, std::max(0.1f * 96000.0f / f, 3.0f));
        s.bridgeReflection = 0.995f;
        s.nutReflection = 0.995f;
        s.bridgePole = 0.2f;
        s.nutPole = 0.2f;
        s.tuneString(f);
        s.nutLine.buffer[0] = 1.0f; // pluck
        const int n = 1 << 15;
        std::vector<float> out(n);
        for (int k = 0; k < n; ++k)
            out[static_cast<std::size_t>(k)] = s.tickString(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false);

        double bestF = 0.0, bestMag = -1.0;
        for (double g = f * 0.97; g <= f * 1.03; g += f * 0.0002) {
            std::complex<double> acc {};
            const double w = 2.0 * M_PI * g / 96000.0;
            for (int k = 0; k < n; ++k)
                acc += static_cast<double>(out[static_cast<std::size_t>(k)]) * std::polar(1.0, -w * k);
            if (std::abs(acc) > bestMag) {
                bestMag = std::abs(acc);
                bestF = g;
            }
        }
        EXPECT_NEAR(bestF / f, 1.0, 0.0005) << "f " << f;
    }
}

// Lines of zeros, so the incoming waves are exactly the coupling input and the
// written outgoing waves show the injected velocity t.
struct Junction : testing::Test {
    BowedString s = stringAt(96000.0, 20.0f);

    void SetUp() override
    {
        s.bridgeDelay = 100.0f;
        s.nutDelay = 300.0f;
        s.staticJitter = 0.25f;
    }

    float tick(float v, float force, float noise = 0.0f, float guide = 0.0f, bool stickPhase = false)
    {
        s.tickString(v, force, 0.0f, noise, guide, stickPhase);
        const float toNut = s.nutLine.buffer[static_cast<std::size_t>(s.nutLine.writePos)];
        EXPECT_EQ(s.bridgeLine.buffer[static_cast<std::size_t>(s.bridgeLine.writePos)], toNut);
        return toNut;
    }

    // Slip speed on the friction curve for |dv| and force.
    float slipRoot(float adv, float force) const
    {
        const float B = s.curveVelocity + force * s.muDynamic - adv;
        const float C = (force * s.muDynamic - adv) * s.curveVelocity
            + (s.muStatic - s.muDynamic) * force * s.curveVelocity;
        return (std::sqrt(B * B - 4.0f * C) - B) / 2.0f;
    }
};

TEST_F(Junction, StaticFrictionHoldsTheStringWithTheBow)
{
    const std::uint32_t seed = s.stickRng.state;
    EXPECT_EQ(tick(0.5f, 1.0f, 0.7f), 0.5f); // no rosin noise while sticking
    EXPECT_TRUE(s.sticking);
    EXPECT_EQ(s.slipVelocity, 0.0f);
    EXPECT_EQ(tick(-0.8f, 1.0f), -0.8f); // exactly at the limit still holds
    EXPECT_TRUE(s.sticking);
    EXPECT_EQ(s.stickRng.state, seed);
    EXPECT_EQ(s.staticLimit, 0.8f);
}

TEST_F(Junction, BreakingAwaySlipsOnTheFrictionCurve)
{
    for (float v : { 2.0f, -2.0f }) {
        s.sticking = true;
        const float root = slipRoot(2.0f, 1.0f);
        const float t = tick(v, 1.0f);
        EXPECT_FALSE(s.sticking);
        EXPECT_EQ(s.slipVelocity, root);
        EXPECT_EQ(t, v - std::copysign(root, v));
        // Friction force balances the velocity it removes.
        const float mu = s.muDynamic + (s.muStatic - s.muDynamic) * s.curveVelocity / (s.curveVelocity + root);
        EXPECT_NEAR(2.0f - root, 1.0f * mu, 1e-5f);
    }
    // With rosin noise the slip speed scales the noise.
    s.sticking = true;
    const float root = slipRoot(2.0f, 1.0f);
    EXPECT_EQ(tick(2.0f, 1.0f, 0.5f), (2.0f - root) + 0.5f * root);
}

TEST_F(Junction, SlowSlipIsCapturedWithAFreshStaticLimit)
{
    // disc < 0 and disc >= 0 with a non-positive root: both capture.
    struct Case { float v; float force; };
    for (const Case c : { Case { 0.1f, 1.0f }, Case { 0.0f, 10.0f }, Case { -0.1f, 1.0f } }) {
        s.sticking = false;
        s.slipVelocity = 1.0f;
        XorShift32 copy = s.stickRng;
        const float u = copy.uniform();
        EXPECT_EQ(tick(c.v, c.force, 0.9f), c.v) << "v " << c.v;
        EXPECT_TRUE(s.sticking);
        EXPECT_EQ(s.slipVelocity, 0.0f);
        EXPECT_EQ(s.stickRng.state, copy.state);
        EXPECT_EQ(s.staticLimit, 0.8f * (1.0f + 0.25f * u));
    }
}

TEST_F(Junction, CapturedLimitNeverFallsBelowDynamicFriction)
{
    // Find a state whose next draw is strongly negative.
    XorShift32 probe { 1 };
    while (true) {
        XorShift32 copy = probe;
        if (copy.uniform() < -0.9f)
            break;
        probe.next();
    }
    s.stickRng = probe;
    s.staticJitter = 1.0f;
    s.sticking = false;
    tick(0.1f, 1.0f);
    EXPECT_TRUE(s.sticking);
    EXPECT_EQ(s.staticLimit, s.muDynamic);
}

TEST_F(Junction, WithoutForceTheStringSlipsFreelyAndGetsOnlyNoise)
{
    for (float force : { 0.0f, 1e-6f, -1.0f }) {
        s.sticking = true;
        EXPECT_EQ(tick(1.0f, force), 0.0f);
        EXPECT_FALSE(s.sticking);
        EXPECT_EQ(s.slipVelocity, 1.0f);
        EXPECT_EQ(tick(-1.0f, force, 0.5f), 0.5f); // noise x |dv|
        EXPECT_EQ(tick(0.5f, force, 0.5f, 1.0f, true), 0.25f); // the guide needs force
        EXPECT_FALSE(s.sticking);
    }
}

TEST_F(Junction, FullGuideImposesTheIdealStickSlipMotion)
{
    // Sticking phase: the string moves with the bow whatever the curve says.
    s.sticking = false;
    EXPECT_NEAR(tick(2.0f, 1.0f, 0.7f, 1.0f, true), 2.0f, 1e-6f);
    EXPECT_TRUE(s.sticking);
    EXPECT_EQ(s.slipVelocity, 0.0f);

    // Slipping phase: friction limited to the dynamic bound, plus noise.
    s.sticking = true;
    EXPECT_NEAR(tick(2.0f, 1.0f, 0.5f, 1.0f, false), 0.3f + 0.5f * 1.7f, 1e-6f);
    EXPECT_FALSE(s.sticking);
    EXPECT_NEAR(s.slipVelocity, 1.7f, 1e-6f);

    // Even a string that static friction would hold.
    s.sticking = true;
    EXPECT_NEAR(tick(-0.5f, 1.0f, 0.0f, 1.0f, false), -0.3f, 1e-7f);
    EXPECT_FALSE(s.sticking);
    EXPECT_NEAR(s.slipVelocity, 0.2f, 1e-7f);
}

TEST_F(Junction, PartialOrNoGuideKeepsTheJunctionsVerdict)
{
    BowedString plain = s;
    BowedString stick = s;
    BowedString slip = s;
    plain.tickString(2.0f, 1.0f, 0.0f, 0.3f, 0.0f, false);
    stick.tickString(2.0f, 1.0f, 0.0f, 0.3f, 0.0f, true);
    slip.tickString(2.0f, 1.0f, 0.0f, 0.3f, 0.0f, false);
    for (const BowedString* other : { &stick, &slip }) {
        EXPECT_EQ(other->sticking, plain.sticking);
        EXPECT_EQ(other->slipVelocity, plain.slipVelocity);
        EXPECT_EQ(other->nutLine.buffer, plain.nutLine.buffer);
        EXPECT_EQ(other->bridgeLine.buffer, plain.bridgeLine.buffer);
    }

    // Half a guide blends, and the junction (slipping here) still decides noise.
    const float root = slipRoot(2.0f, 1.0f);
    const float t0 = 2.0f - root;
    const float t = tick(2.0f, 1.0f, 0.3f, 0.5f, true);
    EXPECT_FALSE(s.sticking);
    EXPECT_EQ(t, (t0 + (2.0f - t0) * 0.5f) + 0.3f * root);
}

TEST(BowedString, WithoutForceTheStringOnlyLosesEnergy)
{
    BowedString a = stringAt(96000.0, 32.0f);
    a.bridgeReflection = 0.995f;
    a.nutReflection = 0.995f;
    a.tuneString(293.66f);
    // Waves written shortly before the start, so they are read before they are overwritten.
    a.nutLine.buffer[2040] = 1.0f;
    a.bridgeLine.buffer[1000] = -0.5f;
    BowedString b = a;
    float early = 0.0f, late = 0.0f;
    for (int k = 0; k < 96000; ++k) {
        const float x = a.tickString(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false);
        // The bow's velocity is irrelevant while it does not press.
        ASSERT_EQ(x, b.tickString(3.0f, 0.0f, 0.0f, 0.0f, 0.7f, true));
        if (k < 2000)
            early = std::max(early, std::fabs(x));
        if (k >= 94000)
            late = std::max(late, std::fabs(x));
    }
    EXPECT_GT(early, 0.1f);
    EXPECT_LT(late, early * 0.05f);
}

TEST(BowedString, BowingSustainsAnOscillationAtTheTunedPeriod)
{
    BowedString s = stringAt(96000.0, 32.0f);
    s.bridgeReflection = 0.995f;
    s.nutReflection = 0.995f;
    s.tuneString(293.66f);
    std::vector<float> out;
    for (int k = 0; k < 96000; ++k) {
        out.push_back(s.tickString(0.2f, 0.5f, 0.0f, 0.0f, 0.0f, false));
        ASSERT_TRUE(std::isfinite(out.back()));
    }
    // Autocorrelation of the last 16384 samples: strongest at one period.
    const int n = 16384, end = 96000;
    auto corr = [&](int lag) {
        double acc = 0.0;
        for (int k = end - n; k < end; ++k)
            acc += static_cast<double>(out[static_cast<std::size_t>(k)]) * out[static_cast<std::size_t>(k - lag)];
        return acc;
    };
    int best = 0;
    double bestValue = -1.0;
    for (int lag = 100; lag < 600; ++lag)
        if (corr(lag) > bestValue) {
            bestValue = corr(lag);
            best = lag;
        }
    EXPECT_NEAR(best, 96000.0 / 293.66, 1.0);
    EXPECT_GT(bestValue / corr(0), 0.9);
    EXPECT_GT(corr(0) / n, 0.01); // sustained, not decayed
}

// tuneString written out the plain way, one frequency at a time, with the
// library's sin, cos and atan2.
BowedString::Tuning referenceTuning(double rate, float bowOffset, float f, float bridgePole, float nutPole)
{
    const float period = static_cast<float>(rate / static_cast<double>(f));
    const float seg = std::min(0.2f * period, bowOffset);
    const double w = static_cast<double>(f * 6.2831855f) / rate;
    const auto phase = [&](float pole) {
        const double p = static_cast<double>(pole);
        return -std::atan2(p * std::sin(w), 1.0 - p * std::cos(w));
    };
    const float bridge = static_cast<float>(phase(bridgePole) / w) + seg;
    const float nut = static_cast<float>(phase(nutPole) / w) + (period - seg);
    return { bridge > 2.0f ? bridge : 2.0f, nut > 2.0f ? nut : 2.0f, seg / period };
}

bool sameBits(float a, float b)
{
    std::uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

// The fast phase of the loss filters must round to the float the library's
// functions give, for the poles and angles strings meet and well beyond:
// poles up to 1 (the fast path stops at 0.995), tiny poles, angles from
// far below any pitch to beyond the fast path's range. The search for a
// disagreement ran over 10^8 such cases while the fast path was built; this
// keeps a million of them.
TEST(TuneString, PhaseCompensationEqualsTheLibraryPath)
{
    std::mt19937_64 gen(20260101);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int fastCases = 0;
    for (int n = 0; n < 1000000; ++n) {
        const double w = 1e-6 * std::pow(1.2e6, unit(gen)); // 1e-6 .. 1.2
        float pole;
        switch (n % 4) {
        case 0: pole = static_cast<float>(unit(gen)); break;
        case 1: pole = 1.0f - static_cast<float>(std::pow(10.0, -6.0 * unit(gen))); break;
        case 2: pole = static_cast<float>(std::pow(10.0, -8.0 * unit(gen))); break;
        default: pole = static_cast<float>(std::exp(-(0.05 + 2.0 * unit(gen)))); break;
        }
        fastCases += w <= 0.8 && pole > 0.0f && pole <= 0.995f;
        const float fast = BowedString::compensation(pole, w);
        const float reference = BowedString::compensationReference(pole, w);
        ASSERT_TRUE(sameBits(fast, reference)) << "pole " << pole << " w " << w;
    }
    EXPECT_GT(fastCases, 500000);
}

// tuneString, tunePair and tuneFour (two and four samples' tunings at once)
// give the plain tuning's delays and bow position bit for bit, for strings
// and pitches across the rates the engine runs at, including loss poles of
// every strength and frequencies no caller passes.
TEST(TuneString, TuningEqualsThePlainTuning)
{
    std::mt19937_64 gen(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double rates[] = { 16000.0, 88200.0, 96000.0, 192000.0, 768000.0 };
    for (int n = 0; n < 100000; ++n) {
        const double rate = rates[n % 5];
        const float bowOffset
            = std::max(0.1f * static_cast<float>(rate) / (30.0f + 400.0f * static_cast<float>(unit(gen))), 3.0f);
        float f[4], bridge[4], nut[4];
        for (int m = 0; m < 4; ++m) {
            f[m] = static_cast<float>(20.0 * std::pow(400.0, unit(gen)));
            bridge[m] = static_cast<float>(std::exp(-6.2831855 * (1000.0 + 20000.0 * unit(gen)) / rate));
            nut[m] = m % 2 == 0 ? static_cast<float>(unit(gen))
                                : static_cast<float>(std::exp(-6.2831855 * 12000.0 / rate));
        }
        if (n % 1000 == 0)
            f[n % 4] = n % 3000 == 0 ? 0.0f : (n % 3000 == 1000 ? -50.0f : std::numeric_limits<float>::quiet_NaN());
        BowedString::Tuning four[4], pair[4];
        BowedString::tuneFour(rate, bowOffset, f, bridge, nut, four);
        BowedString::tunePair(rate, bowOffset, f, bridge, nut, pair);
        BowedString::tunePair(rate, bowOffset, f + 2, bridge + 2, nut + 2, pair + 2);
        for (int m = 0; m < 4; ++m) {
            const BowedString::Tuning want = referenceTuning(rate, bowOffset, f[m], bridge[m], nut[m]);
            BowedString s;
            s.rate = rate;
            s.bowOffset = bowOffset;
            s.bridgePole = bridge[m];
            s.nutPole = nut[m];
            s.tuneString(f[m]);
            const BowedString::Tuning single { s.bridgeDelay, s.nutDelay, s.beta };
            const BowedString::Tuning* const results[] = { &single, &pair[m], &four[m] };
            for (const BowedString::Tuning* got : results) {
                ASSERT_TRUE(sameBits(got->bridgeDelay, want.bridgeDelay)) << "f " << f[m] << " rate " << rate;
                ASSERT_TRUE(sameBits(got->nutDelay, want.nutDelay)) << "f " << f[m] << " rate " << rate;
                ASSERT_TRUE(sameBits(got->beta, want.beta)) << "f " << f[m] << " rate " << rate;
            }
        }
    }
}

} // namespace
} // namespace vorlith
