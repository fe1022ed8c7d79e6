#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlith {

// One delay line of the feedback network: a ring of exact length.
struct ReverbLine {
    std::vector<float> buffer;
    std::size_t pos = 0; // where the next sample is written

    // The line's output `delay` samples back, by Catmull-Rom interpolation.
    // Delays are held inside 2..N-3 so every tap stays in the ring.
    float readHermite(float delay) const noexcept;
};

// Schroeder allpass w[n] = x[n] + g w[n - delay], y[n] = w[n - delay] - g w[n].
struct AllpassDiffuser {
    std::vector<float> buffer;
    std::size_t pos = 0;   // where the next sample is written
    std::size_t delay = 0; // samples

    float step(float x) noexcept;
};

// Stereo room: two allpass diffusers per channel feeding an eight-line
// feedback delay network with Householder mixing and damping in every line.
class RoomReverb {
public:
    static constexpr std::array<float, 4> diffuserMs { 4.77f, 3.59f, 5.31f, 2.93f };
    static constexpr std::array<float, 8> roomLineMs { 31.3f, 37.9f, 41.5f, 47.3f, 53.1f, 59.7f, 67.9f, 73.1f };
    static constexpr float allpassGain = 0.6f;

    // Builds all buffers for the host rate, long enough for the largest room.
    explicit RoomReverb(float hostRate);

    // size 0.3..2 scales the lines, t60 (>= 0.1 s) sets the decay, damping
    // (<= 1) moves the damping cut-off from 18 kHz down to 1.5 kHz.
    void setRoom(float size, float t60, float damping) noexcept;

    // Runs one host sample and adds amount x the reverb to both channels.
    void process(float& left, float& right, float amount) noexcept;

    // process for left[k] and right[k], k = 0..count-1 in order: the same
    // samples and state as `count` calls of it.
    void processBlock(float* left, float* right, int count, float amount) noexcept;

    // Silences every line, diffuser and damping state; the design stays.
    void clear() noexcept;

    std::vector<ReverbLine> lines;
    std::array<float, 8> damp {};   // low-passed line outputs
    std::array<float, 8> gain {};   // decay gain per pass
    std::array<float, 8> length {}; // read delays, samples
    float dampCoef = 1.0f;
    std::array<AllpassDiffuser, 4> ap; // 0, 1 left; 2, 3 right
    float rate = 0.0f;
};

inline float ReverbLine::readHermite(float delay) const noexcept
{
    const std::size_t n = buffer.size();
    const float top = static_cast<float>(n - 3);
    // Written so that a NaN delay lands on 2 instead of an undefined conversion.
    const float d = delay > top ? top : (delay > 2.0f ? delay : 2.0f);
    const std::size_t i = static_cast<std::size_t>(d);
    const float t = d - static_cast<float>(i);

    // pos >= 0 and i <= N - 3, so pos + N - i lies in 3..2N-1.
    std::size_t k0 = pos + n - i;
    if (k0 >= n)
        k0 -= n;
    const std::size_t km = k0 + 1 == n ? 0 : k0 + 1;
    const std::size_t k1 = k0 == 0 ? n - 1 : k0 - 1;
    const std::size_t k2 = k1 == 0 ? n - 1 : k1 - 1;

    const float ym = buffer[km];
    const float y0 = buffer[k0];
    const float y1 = buffer[k1];
    const float y2 = buffer[k2];

    const float c1 = 0.5f * (y1 - ym);
    const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym) + 1.5f * (y0 - y1);
    return ((c3 * t + c2) * t + c1) * t + y0;
}

inline float AllpassDiffuser::step(float x) noexcept
{
    const std::size_t n = buffer.size();
    const float v = buffer[pos >= delay ? pos - delay : pos + n - delay];
    const float w = x + RoomReverb::allpassGain * v;
    buffer[pos] = std::fabs(w) < 1e-15f ? 0.0f : w;
    if (++pos == n)
        pos = 0;
    return v - RoomReverb::allpassGain * w;
}

inline void RoomReverb::process(float& left, float& right, float amount) noexcept
{
    processBlock(&left, &right, 1, amount);
}

} // namespace vorlith
