#pragma once

#include <cstdint>

namespace vorlith {

// 32-bit xorshift generator. A state of 0 is a fixed point, so every seed the
// engine uses is non-zero; the 13/17/5 shifts give a full period of 2^32 - 1
// over the non-zero states, so a non-zero state never reaches 0.
struct XorShift32 {
    std::uint32_t state = 22222;

    std::uint32_t next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Uniform in [-1, 1): the top 24 bits scaled by 2^-23, exact in float.
    float uniform() noexcept
    {
        return static_cast<float>(next() >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }
};

} // namespace vorlith
