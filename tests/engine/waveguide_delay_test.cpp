#include "WaveguideDelay.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
} // namespace vorlith
