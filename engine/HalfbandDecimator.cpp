#include "HalfbandDecimator.h"

#include <algorithm>
#include <cmath>

#include "Simd.h"

namespace vorlith {

namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double z)
{
    double t = 1.0;
    double s = 1.0;
    for (int k = 1; k <= 49; ++k) {
        const double q = (z / 2.0) / k;
        t = t * (q * q);
        s = s + t;
        if (t < 1e-12 * s)
            break;
    }
    return s;
}

} // namespace

HalfbandDecimator::HalfbandDecimator() noexcept
{
    const double i0Beta = besselI0(8.0);
    double h[63];
    for (int n = 0; n < 63; ++n) {
        const int m = n - 31;
        // Ideal half-band response sin(m pi / 2) / (m pi).
        const double ideal = m == 0 ? 0.5 : std::sin(m * 1.5707963267948966) / (m * 3.141592653589793);
        const double r = m / 31.0;
        const double v = std::max(0.0, 1.0 - r * r);
        h[n] = ideal * (besselI0(8.0 * std::sqrt(v)) / i0Beta);
    }
    double sum = 0.0;
    for (double x : h)
        sum += x;
    for (std::size_t n = 0; n < taps.size(); ++n)
        taps[n] = static_cast<float>(h[n] / sum);
}

void HalfbandDecimator::decimateBlock(const float* first, const float* second, float* out, int count) noexcept
{
    // Pairs are taken in runs of at most `run`. The inputs of a run sit split
    // by phase after the 31 pairs of history they need: evens[q] and odds[q]
    // are the first and second sample of pair q, pairs 0..30 being the newest
    // history (of pair 0 only the second sample is still inside the window).
    // The window of output k, oldest first, is then odds[k], evens[k + 1],
    // odds[k + 1], ..., evens[k + 31], odds[k + 31]: tap j meets odds[k + j/2]
    // for an even j and evens[k + (j + 1)/2] for an odd j, so the same tap
    // meets consecutive outputs in consecutive memory.
    constexpr int run = 64;
    constexpr int past = 31;
#ifdef VORLITH_SSE2
    __m128 tapVectors[63];
    for (std::size_t j = 0; j < 63; ++j)
        tapVectors[j] = _mm_set1_ps(taps[j]);
#endif
    alignas(16) float evens[past + run + 8];
    alignas(16) float odds[past + run + 8];

    while (count > 0) {
        const int n = count < run ? count : run;

        // The 61 newest samples of the history, oldest first, are
        // history[pos + 2 .. pos + 62]: odds[0], evens[1], odds[1], ...
        const float* h = history.data() + pos + 2;
        odds[0] = h[0];
        for (int q = 1; q < past; ++q) {
            evens[q] = h[2 * q - 1];
            odds[q] = h[2 * q];
        }
        evens[0] = 0.0f;
        for (int k = 0; k < n; ++k) {
            evens[past + k] = first[k];
            odds[past + k] = second[k];
        }
        // Padding for the last group of four; those outputs are dropped.
        for (int k = n; k < run + 8; ++k) {
            evens[past + k] = 0.0f;
            odds[past + k] = 0.0f;
        }

#ifdef VORLITH_SSE2
        for (int k = 0; k < n; k += 8) {
            __m128 acc0 = _mm_setzero_ps();
            __m128 acc1 = _mm_setzero_ps();
            const float* o = odds + k;
            const float* e = evens + k + 1;
            for (int m = 0; m < 31; ++m) {
                const __m128 tapEven = tapVectors[2 * m];    // meets odds[k + m]
                const __m128 tapOdd = tapVectors[2 * m + 1]; // meets evens[k + m + 1]
                acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(o + m), tapEven));
                acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(o + m + 4), tapEven));
                acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(e + m), tapOdd));
                acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(e + m + 4), tapOdd));
            }
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(o + 31), tapVectors[62]));
            acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(o + 35), tapVectors[62]));
            if (n - k >= 8) {
                _mm_storeu_ps(out + k, acc0);
                _mm_storeu_ps(out + k + 4, acc1);
            } else {
                alignas(16) float y[8];
                _mm_store_ps(y, acc0);
                _mm_store_ps(y + 4, acc1);
                for (int i = 0; i < n - k; ++i)
                    out[k + i] = y[i];
            }
        }
#else
        for (int k = 0; k < n; ++k) {
            float y = 0.0f;
            for (int j = 0; j < 63; ++j) {
                const float x = (j & 1) == 0 ? odds[k + j / 2] : evens[k + (j + 1) / 2];
                y += x * taps[static_cast<std::size_t>(j)];
            }
            out[k] = y;
        }
#endif

        // The history as n calls of decimate leave it: only the newest 63
        // samples survive, in the ring positions those calls write them to.
        const int written = 2 * n;
        const int keep = written < 63 ? written : 63;
        int at = (pos + written - keep) % 63;
        for (int s = written - keep; s < written; ++s) {
            const float x = (s & 1) == 0 ? first[s / 2] : second[s / 2];
            history[static_cast<std::size_t>(at)] = x;
            history[static_cast<std::size_t>(at + 63)] = x;
            if (++at == 63)
                at = 0;
        }
        pos = at;

        first += n;
        second += n;
        out += n;
        count -= n;
    }
}

} // namespace vorlith
