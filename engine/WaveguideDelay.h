#pragma once

#include <cstdint>
#include <vector>

namespace vorlith {

// A power-of-two ring of floats with a fractional read by 4-point Lagrange
// interpolation. The ring must exceed the longest read delay by at least 3
// samples so the taps never reach the sample being overwritten.
struct WaveguideDelay {
    std::vector<float> buffer;
    std::int32_t mask = 0;     // length - 1
    std::int32_t writePos = 0; // index of the most recently written sample

    // Sizes the ring to `size` zeros (a power of two), reusing storage where it
    // can, and restarts the write position.
    void resize(std::int32_t size);
    // Zeroes the contents; the write position stays.
    void clear() noexcept;

    void write(float x) noexcept
    {
        writePos = (writePos + 1) & mask;
        buffer[static_cast<std::size_t>(writePos)] = x;
    }

    // The value `delay` samples back. Called before the write of the same
    // tick, so a line read at D and written once per tick delays by D ticks.
    float readLagrange(float delay) const noexcept
    {
        float d = delay - 1.0f;
        // Keeps the float-to-int conversion defined for any input (NaN, huge or
        // negative delays); every valid delay (>= 1) passes unchanged, and the
        // mask keeps the taps inside the ring whatever the integer part.
        d = d > 0.0f ? d : 0.0f;
        d = d < 16777216.0f ? d : 16777216.0f;
        const std::int32_t i = static_cast<std::int32_t>(d);
        const float x = d - static_cast<float>(i);
        const std::int32_t b = writePos - i;
        const float pm1 = buffer[static_cast<std::size_t>((b + 1) & mask)];
        const float p0 = buffer[static_cast<std::size_t>(b & mask)];
        const float p1 = buffer[static_cast<std::size_t>((b - 1) & mask)];
        const float p2 = buffer[static_cast<std::size_t>((b - 2) & mask)];
        const float xm1 = x - 1.0f;
        const float xm2 = x - 2.0f;
        const float xp1 = x + 1.0f;
        // Halving by multiplication is exact, so it matches a division by 2.
        return -x * xm1 * xm2 / 6.0f * pm1
            + xp1 * xm1 * xm2 * 0.5f * p0
            - xp1 * x * xm2 * 0.5f * p1
            + xp1 * x * xm1 / 6.0f * p2;
    }
};

} // namespace vorlith
