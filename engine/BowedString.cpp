#include "BowedString.h"

#include <cmath>

namespace vorlith {

void BowedString::tuneString(float f) noexcept
{
    const float period = static_cast<float>(rate / static_cast<double>(f));
    // The bow keeps its distance from the bridge until that would exceed a
    // fifth of the period on high stopped notes.
    const float seg = std::min(0.2f * period, bowOffset);
    const double w = static_cast<double>(f * 6.2831855f) / rate;

    // Phase of the one-pole loss filter 1 / (1 - p e^-jw) at f: negative for
    // 0 < p < 1, so adding it shortens the segment by the filter's phase delay.
    const double c = std::cos(w);
    const double s = std::sin(w);
    const auto phase = [c, s](float pole) {
        const double p = static_cast<double>(pole);
        return -std::atan2(p * s, 1.0 - p * c);
    };

    // A NaN compares false and so lands on the floor of 2 samples as well.
    const float bridge = static_cast<float>(phase(bridgePole) / w) + seg;
    const float nut = static_cast<float>(phase(nutPole) / w) + (period - seg);
    bridgeDelay = bridge > 2.0f ? bridge : 2.0f;
    nutDelay = nut > 2.0f ? nut : 2.0f;
    beta = seg / period;
}

} // namespace vorlith
