#include "RoomReverb.h"

#include <algorithm>

namespace vorlith {

RoomReverb::RoomReverb(float hostRate)
{
    for (std::size_t i = 0; i < ap.size(); ++i) {
        const int d = static_cast<int>((diffuserMs[i] * hostRate) * 0.001f);
        ap[i].delay = static_cast<std::size_t>(d);
        ap[i].buffer.assign(static_cast<std::size_t>(std::max(d + 2, 4) + 4), 0.0f);
        ap[i].pos = 0;
    }
    rate = hostRate;

    // Every line holds the largest room (size 2) plus a margin for the
    // interpolation taps, so changing the room never reallocates.
    lines.reserve(roomLineMs.size());
    for (std::size_t i = 0; i < roomLineMs.size(); ++i) {
        const int m = static_cast<int>((roomLineMs[i] + roomLineMs[i]) * (hostRate * 0.001f)) + 8;
        ReverbLine line;
        line.buffer.assign(static_cast<std::size_t>(std::max(m, 4) + 4), 0.0f);
        line.pos = 0;
        lines.push_back(std::move(line));
    }

    setRoom(1.0f, 2.0f, 0.5f);
}

void RoomReverb::setRoom(float size, float t60, float damping) noexcept
{
    const float s = size > 2.0f ? 2.0f : std::max(size, 0.3f);
    const float k = 0.001f * rate;
    const float t = std::max(t60, 0.1f);
    for (std::size_t i = 0; i < roomLineMs.size(); ++i) {
        length[i] = (roomLineMs[i] * s) * k;
        // One pass lasts length / rate seconds and loses 60 length / (rate T) dB.
        gain[i] = std::pow(10.0f, (length[i] * -3.0f) / (rate * t));
    }
    const float d = std::min(damping, 1.0f);
    const float fc = (1.0f - d) * 18000.0f + d * 1500.0f;
    dampCoef = 1.0f - std::exp(fc * -6.2831855f / rate);
}

void RoomReverb::clear() noexcept
{
    for (ReverbLine& line : lines)
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
    for (AllpassDiffuser& a : ap)
        std::fill(a.buffer.begin(), a.buffer.end(), 0.0f);
    damp.fill(0.0f);
}

} // namespace vorlith
