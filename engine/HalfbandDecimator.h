#pragma once

#include <array>
#include <cstdint>

namespace vorlith {

// 63-tap half-band low-pass (Kaiser window, beta 8) that turns two samples at
// the internal rate into one at the host rate. Its taps depend on no rate.
struct HalfbandDecimator {
    std::array<float, 63> taps {};     // symmetric, summing to 1
    std::array<float, 126> history {}; // each input stored at i and i + 63
    std::int32_t pos = 0;              // next write index, also the oldest sample

    HalfbandDecimator() noexcept; // designs the taps

    // Two consecutive internal samples, the earlier first -> one host sample.
    float decimate(float first, float second) noexcept
    {
        history[static_cast<std::size_t>(pos)] = first;
        history[static_cast<std::size_t>(pos + 63)] = first;
        if (++pos == 63)
            pos = 0;
        history[static_cast<std::size_t>(pos)] = second;
        history[static_cast<std::size_t>(pos + 63)] = second;
        if (++pos == 63)
            pos = 0;
        // The doubled history keeps the 63-sample window contiguous.
        const float* window = history.data() + pos;
        float y = 0.0f;
        for (std::size_t k = 0; k < 63; ++k)
            y += window[k] * taps[k];
        return y;
    }

    // `count` consecutive pairs -> `count` host samples: exactly what `count`
    // calls of decimate give, outputs and history alike. Several outputs are
    // formed side by side, each with its own 63 products summed in tap order,
    // so the long chain of additions of one output no longer stalls the next.
    void decimateBlock(const float* first, const float* second, float* out, int count) noexcept;

    // Forgets the history; the taps stay.
    void clear() noexcept
    {
        history.fill(0.0f);
        pos = 0;
    }
};

} // namespace vorlith
