/*
 * Pins XorShift32 to the 13/17/5 xorshift step and uniform() to the top 24 bits of the new state
 * scaled to [-1, 1). previousState inverts one step, so tests can choose the state next() lands on
 * and check uniform() at its exact ends.
 */
#include "XorShift32.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlith {
namespace {

// Undoes one step, so a test can choose the state that next() will produce.
std::uint32_t previousState(std::uint32_t y)
{
    // Undoes y ^= y << 5: xoring shifts by 5, 10 up to 30 cancels it, since a further term would
    // shift past 32 bits.
    y ^= (y << 5) ^ (y << 10) ^ (y << 15) ^ (y << 20) ^ (y << 25) ^ (y << 30);
    // Undoes y ^= y >> 17 in one step, as y >> 34 is already zero.
    y ^= y >> 17;
    y ^= (y << 13) ^ (y << 26);
    return y;
}

TEST(XorShift32, FollowsTheThirteenSeventeenFiveShifts)
{
    XorShift32 rng { 1 };
    EXPECT_EQ(rng.next(), 270369u);
    EXPECT_EQ(rng.state, 270369u);
    EXPECT_EQ(rng.next(), 67634689u);
    EXPECT_EQ(previousState(67634689u), 270369u);
}

TEST(XorShift32, UniformSpansMinusOneToJustBelowOne)
{
    XorShift32 rng;
    rng.state = previousState(0xFFFFFFFFu);
    // 0xFFFFFFFF >> 8 is 2^24 - 1, so 2 * (2^24 - 1) / 2^24 - 1 = 1 - 2^-23.
    EXPECT_EQ(rng.uniform(), 0.99999988f); // 1 - 2^-23
    rng.state = previousState(0x000000FFu);
    EXPECT_EQ(rng.uniform(), -1.0f);
    rng.state = previousState(0x80000000u);
    EXPECT_EQ(rng.uniform(), 0.0f);
}

TEST(XorShift32, SeedsNeverReachZeroAndUniformStaysBelowOne)
{
    for (std::uint32_t seed : { 22222u, 24301u, 32220u, 59296u }) {
        XorShift32 rng { seed };
        bool sawZero = false;
        float lo = 1.0f, hi = -1.0f;
        for (int k = 0; k < 10'000'000; ++k) {
            const float u = rng.uniform();
            sawZero |= rng.state == 0;
            // The voice's form of the same number.
            if (k < 1000) {
                ASSERT_EQ(u, 2.0f * (static_cast<float>(rng.state >> 8) * (1.0f / 16777216.0f)) - 1.0f);
            }
            lo = u < lo ? u : lo;
            hi = u > hi ? u : hi;
        }
        EXPECT_FALSE(sawZero) << "seed " << seed;
        EXPECT_GE(lo, -1.0f) << "seed " << seed;
        EXPECT_LT(hi, 1.0f) << "seed " << seed;
        EXPECT_LT(lo, -0.9999f);
        EXPECT_GT(hi, 0.9999f);
    }
}

} // namespace
} // namespace vorlith
