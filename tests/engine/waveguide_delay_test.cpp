#include "WaveguideDelay.h"

#include <gtest/gtest.h>

#include "XorShift32.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vorlith {
namespace {

// A ring of 16 holding the values 1..40 written in turn (the last 16 remain).
WaveguideDelay filledRing()
{
    WaveguideDelay line;
    line.resize(16);
    for (int k = 1; k <= 40; ++k)
        line.write(static_cast<float>(k));
    return line;
}

TEST(WaveguideDelay, ResizeZeroesAndClearKeepsThePosition)
{
    WaveguideDelay line;
    line.resize(8);
    EXPECT_EQ(line.buffer.size(), 8u);
    EXPECT_EQ(line.mask, 7);
    EXPECT_EQ(line.writePos, 0);
    for (int k = 0; k < 11; ++k)
        line.write(1.0f);
    EXPECT_EQ(line.writePos, 3);
    line.clear();
    EXPECT_EQ(line.writePos, 3);
    for (float v : line.buffer)
        EXPECT_EQ(v, 0.0f);
    line.resize(4);
    EXPECT_EQ(line.buffer.size(), 4u);
    EXPECT_EQ(line.mask, 3);
    EXPECT_EQ(line.writePos, 0);
}

TEST(WaveguideDelay, WholeNumberDelayReturnsTheSampleThatManyTicksOld)
{
    const WaveguideDelay line = filledRing();
    // Read before the 41st write: delay D gives the input of tick 41 - D.
    for (int d = 1; d <= 13; ++d)
        EXPECT_EQ(line.readLagrange(static_cast<float>(d)), static_cast<float>(41 - d)) << "delay " << d;
}

TEST(WaveguideDelay, FractionalReadFollowsACubicExactly)
{
    // Four-point Lagrange interpolation reproduces any cubic.
    WaveguideDelay line;
    line.resize(32);
    auto cubic = [](float t) { return 0.001f * t * t * t - 0.02f * t * t + 0.3f * t + 1.0f; };
    for (int k = 0; k < 20; ++k)
        line.write(cubic(static_cast<float>(k)));
    for (float delay : { 2.25f, 3.5f, 4.75f, 7.125f, 12.9f }) {
        // The newest sample (k = 19) is one tick old at the next tick.
        const float expected = cubic(20.0f - delay);
        EXPECT_NEAR(line.readLagrange(delay), expected, 2e-5f) << "delay " << delay;
    }
}

TEST(WaveguideDelay, AnyDelayReadsInsideTheRing)
{
    const WaveguideDelay line = filledRing();
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, -5.0f, 0.0f, 0.5f, 1e30f,
                          -1e30f, 3e9f, 100.5f };
    for (float delay : odd) {
        const float v = line.readLagrange(delay);
        EXPECT_TRUE(std::isfinite(v)) << "delay " << delay;
    }
    // Delays below one sample read the newest sample.
    EXPECT_EQ(line.readLagrange(std::numeric_limits<float>::quiet_NaN()), 40.0f);
    EXPECT_EQ(line.readLagrange(-3.0f), 40.0f);
}

// Four reads at once, from lines of different lengths and write positions,
// at delays from the smallest to beyond the ring and at ones that wrap round
// it, give exactly the single reads.
TEST(WaveguideDelay, FourReadsAtOnceEqualSingleReads)
{
    XorShift32 rng { 4242 };
    WaveguideDelay lines[4];
    const std::int32_t sizes[4] = { 16, 64, 256, 1024 };
    for (int k = 0; k < 4; ++k) {
        lines[k].resize(sizes[k]);
        for (int n = 0; n < 3 * sizes[k] + 5 * k; ++n)
            lines[k].write(rng.uniform());
    }
    const WaveguideDelay* const all[4] = { &lines[0], &lines[1], &lines[2], &lines[3] };
    for (int trial = 0; trial < 20000; ++trial) {
        float d[4];
        for (int k = 0; k < 4; ++k) {
            const float top = static_cast<float>(sizes[k] - 3);
            d[k] = trial % 97 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                   : 1.0f + (top + 2.0f) * (0.5f * rng.uniform() + 0.5f);
        }
        float got[4];
        WaveguideDelay::readLagrange4(all, d[0], d[1], d[2], d[3], got);
        for (int k = 0; k < 4; ++k) {
            const float want = lines[k].readLagrange(d[k]);
            std::uint32_t a, b;
            std::memcpy(&a, &want, 4);
            std::memcpy(&b, &got[k], 4);
            ASSERT_EQ(a, b) << "line " << k << " delay " << d[k];
        }
        lines[trial % 4].write(rng.uniform());
    }
}

} // namespace
} // namespace vorlith
