#include "HalfbandDecimator.h"

#include <gtest/gtest.h>

#include "XorShift32.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorlith {
namespace {

TEST(HalfbandDecimator, TapsAreTheKaiserWindowedHalfBand)
{
    const HalfbandDecimator dec;
    EXPECT_EQ(dec.taps[31], 0.49999997f);
    EXPECT_EQ(dec.taps[30], 0.31707287f);
    EXPECT_EQ(dec.taps[28], -0.10244251f);
    EXPECT_EQ(dec.taps[26], 0.057724044f);
    EXPECT_EQ(dec.taps[0], -2.4015253e-05f);
    double sum = 0.0;
    for (std::size_t n = 0; n < 63; ++n) {
        EXPECT_EQ(dec.taps[n], dec.taps[62 - n]) << "tap " << n;
        const int m = static_cast<int>(n) - 31;
        if (m != 0 && m % 2 == 0) {
            EXPECT_LT(std::fabs(dec.taps[n]), 1e-16f) << "tap " << n;
        }
        if (m % 2 != 0 && n + 2 < 31) { // odd distances alternate in sign and grow inward
            EXPECT_LT(dec.taps[n] * dec.taps[n + 2], 0.0f) << "tap " << n;
            EXPECT_LT(std::fabs(dec.taps[n]), std::fabs(dec.taps[n + 2])) << "tap " << n;
        }
        sum += dec.taps[n];
    }
    EXPECT_NEAR(sum, 0.99999999, 1e-8);
    EXPECT_EQ(dec.pos, 0);
    for (float h : dec.history)
        EXPECT_EQ(h, 0.0f);
}

TEST(HalfbandDecimator, PassesTheBandAndStopsTheImages)
{
    const HalfbandDecimator dec;
    // Gain in dB at f, a fraction of the internal rate.
    auto gainDb = [&](double f) {
        std::complex<double> acc {};
        for (std::size_t n = 0; n < 63; ++n)
            acc += static_cast<double>(dec.taps[n]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n));
        return 20.0 * std::log10(std::abs(acc));
    };
    for (double f = 0.0; f <= 0.2; f += 0.0025)
        EXPECT_LT(std::fabs(gainDb(f)), 0.001) << "f " << f;
    EXPECT_NEAR(gainDb(0.25), -6.02, 0.005);
    for (double f = 0.3; f <= 0.5; f += 0.0025)
        EXPECT_LT(gainDb(f), -81.0) << "f " << f;
}

TEST(HalfbandDecimator, ConstantInputSettlesAtUnity)
{
    HalfbandDecimator dec;
    float y = 0.0f;
    for (int k = 0; k < 40; ++k)
        y = dec.decimate(1.0f, 1.0f);
    EXPECT_EQ(y, 0.99999994f);
    EXPECT_NEAR(y, 1.0f, 1e-7f);
}

TEST(HalfbandDecimator, ImpulseAsFirstSampleMeetsTheCentreTapOnce)
{
    HalfbandDecimator dec;
    for (int call = 1; call <= 60; ++call) {
        const float y = dec.decimate(call == 1 ? 1.0f : 0.0f, 0.0f);
        if (call == 16)
            EXPECT_EQ(y, 0.49999997f);
        else
            EXPECT_LT(std::fabs(y), 1e-16f) << "call " << call;
        ASSERT_GE(dec.pos, 0);
        ASSERT_LT(dec.pos, 63);
    }
}

TEST(HalfbandDecimator, ImpulseAsSecondSampleReturnsTheEvenTaps)
{
    HalfbandDecimator dec;
    for (int call = 0; call < 40; ++call) {
        const float y = dec.decimate(0.0f, call == 0 ? 1.0f : 0.0f);
        const float expected = call < 32 ? dec.taps[static_cast<std::size_t>(62 - 2 * call)] : 0.0f;
        EXPECT_EQ(y, expected) << "call " << call;
    }
}

TEST(HalfbandDecimator, DelaysBy31InternalSamples)
{
    HalfbandDecimator dec;
    const double f = 0.01; // of the internal rate, well inside the pass band
    std::vector<double> in;
    for (int n = 0; n < 2000; ++n)
        in.push_back(std::sin(2.0 * M_PI * f * n));
    for (int k = 0; k < 1000; ++k) {
        const float y = dec.decimate(static_cast<float>(in[2 * k]), static_cast<float>(in[2 * k + 1]));
        const int centre = 2 * k + 1 - 31; // 15.5 host samples late
        if (centre >= 31) { // once the window holds only the sine
            EXPECT_NEAR(y, in[static_cast<std::size_t>(centre)], 1e-4) << "output " << k;
        }
    }
}

TEST(HalfbandDecimator, ClearForgetsTheHistory)
{
    HalfbandDecimator dec;
    for (int k = 0; k < 50; ++k)
        dec.decimate(std::sin(0.1f * k), std::cos(0.3f * k));
    const auto taps = dec.taps;
    dec.clear();
    EXPECT_EQ(dec.pos, 0);
    EXPECT_EQ(dec.taps, taps);
    HalfbandDecimator fresh;
    for (int k = 0; k < 70; ++k) {
        const float a = 0.01f * static_cast<float>(k), b = -0.02f * static_cast<float>(k);
        ASSERT_EQ(dec.decimate(a, b), fresh.decimate(a, b));
    }
}

// Several outputs formed side by side must be exactly those of one call per
// pair: the same 63 products summed in the same order, and the same history
// left behind, for any count (shorter and longer than the window, and more
// than one internal stretch).
TEST(HalfbandDecimator, DecimateBlockEqualsOneCallPerPair)
{
    XorShift32 rng { 777 };
    HalfbandDecimator single;
    HalfbandDecimator block;
    for (int count : { 1, 2, 3, 7, 8, 9, 31, 32, 33, 64, 65, 100, 200, 0, 5 }) {
        std::vector<float> first(static_cast<std::size_t>(count)), second(first.size());
        for (std::size_t k = 0; k < first.size(); ++k) {
            // Wide dynamics, so that the order of the sums shows in the bits.
            first[k] = rng.uniform() * std::ldexp(1.0f, static_cast<int>(rng.next() % 40) - 20);
            second[k] = rng.uniform();
        }
        std::vector<float> expected(first.size()), got(first.size() + 1, -3.0f);
        for (std::size_t k = 0; k < first.size(); ++k)
            expected[k] = single.decimate(first[k], second[k]);
        block.decimateBlock(first.data(), second.data(), got.data(), count);
        EXPECT_EQ(got.back(), -3.0f) << "count " << count; // nothing past the block
        got.pop_back();
        for (std::size_t k = 0; k < first.size(); ++k) {
            std::uint32_t a, b;
            std::memcpy(&a, &expected[k], 4);
            std::memcpy(&b, &got[k], 4);
            ASSERT_EQ(a, b) << "count " << count << " output " << k;
        }
        ASSERT_EQ(block.pos, single.pos) << "count " << count;
        ASSERT_EQ(block.history, single.history) << "count " << count;
    }
}

} // namespace
} // namespace vorlith
