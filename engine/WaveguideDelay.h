#pragma once

#include <cstdint>
#include <vector>

#include "Simd.h"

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

    // Four reads at once, out[k] = lines[k]->readLagrange(dk): each lane
    // computes exactly the expression of the single read.
    static void readLagrange4(const WaveguideDelay* const lines[4], float d0, float d1, float d2, float d3,
                              float out[4]) noexcept;
};

#ifdef VORLITH_SSE2
inline void WaveguideDelay::readLagrange4(const WaveguideDelay* const lines[4], float d0, float d1, float d2,
                                          float d3, float out[4]) noexcept
{
    // Built from registers: a vector load of four fresh scalar stores would
    // stall.
    __m128 d = _mm_sub_ps(_mm_setr_ps(d0, d1, d2, d3), _mm_set1_ps(1.0f));
    d = _mm_and_ps(_mm_cmpgt_ps(d, _mm_setzero_ps()), d);
    const __m128 limit = _mm_set1_ps(16777216.0f);
    const __m128 below = _mm_cmplt_ps(d, limit);
    d = _mm_or_ps(_mm_and_ps(below, d), _mm_andnot_ps(below, limit));
    const __m128i whole = _mm_cvttps_epi32(d);
    const __m128 x = _mm_sub_ps(d, _mm_cvtepi32_ps(whole));
    alignas(16) std::int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);

    // The taps p(2), p(1), p(0), p(-1) of each read, as they lie in memory.
    __m128 taps[4];
    for (int k = 0; k < 4; ++k) {
        const WaveguideDelay& line = *lines[k];
        const std::int32_t b = (line.writePos - index[k]) & line.mask;
        const float* buf = line.buffer.data();
        if (b >= 2 && b < line.mask)
            taps[k] = _mm_loadu_ps(buf + (b - 2));
        else
            taps[k] = _mm_setr_ps(buf[(b - 2) & line.mask], buf[(b - 1) & line.mask], buf[b],
                                  buf[(b + 1) & line.mask]);
    }
    _MM_TRANSPOSE4_PS(taps[0], taps[1], taps[2], taps[3]);
    const __m128 p2 = taps[0];
    const __m128 p1 = taps[1];
    const __m128 p0 = taps[2];
    const __m128 pm1 = taps[3];

    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 six = _mm_set1_ps(6.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 xm1 = _mm_sub_ps(x, one);
    const __m128 xm2 = _mm_sub_ps(x, two);
    const __m128 xp1 = _mm_add_ps(x, one);
    const __m128 negX = _mm_xor_ps(x, _mm_set1_ps(-0.0f));
    const __m128 t1 = _mm_mul_ps(_mm_div_ps(_mm_mul_ps(_mm_mul_ps(negX, xm1), xm2), six), pm1);
    const __m128 t2 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(xp1, xm1), xm2), half), p0);
    const __m128 t3 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(xp1, x), xm2), half), p1);
    const __m128 t4 = _mm_mul_ps(_mm_div_ps(_mm_mul_ps(_mm_mul_ps(xp1, x), xm1), six), p2);
    _mm_storeu_ps(out, _mm_add_ps(_mm_sub_ps(_mm_add_ps(t1, t2), t3), t4));
}
#else
inline void WaveguideDelay::readLagrange4(const WaveguideDelay* const lines[4], float d0, float d1, float d2,
                                          float d3, float out[4]) noexcept
{
    const float delays[4] = { d0, d1, d2, d3 };
    for (int k = 0; k < 4; ++k)
        out[k] = lines[k]->readLagrange(delays[k]);
}
#endif

} // namespace vorlith
