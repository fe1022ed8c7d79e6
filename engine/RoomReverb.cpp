#include "RoomReverb.h"

#include <algorithm>
#include <cstdint>

#include "Simd.h"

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

#ifdef VORLITH_SSE2

// The eight lines side by side: every lane computes exactly its line's read,
// interpolation, damping and write value; the feedback is still summed line
// by line in order. The lengths, gains and damping coefficient stay fixed
// during a block, so each line's read point is found once and then moves on
// with its write position, one sample per sample.
void RoomReverb::processBlock(float* left, float* right, int count, float amount) noexcept
{
    if (count <= 0)
        return;

    float* buf[8];
    std::size_t size[8];
    std::size_t writeAt[8];
    std::size_t readAt[8]; // index of y0, the sample `whole` steps back
    alignas(16) float frac[8];
    for (std::size_t i = 0; i < 8; ++i) {
        ReverbLine& line = lines[i];
        const std::size_t n = line.buffer.size();
        // The same clamp and split as readHermite; the lengths are exact
        // integers far below 2^24, so 32-bit conversions give its values.
        const float top = static_cast<float>(static_cast<std::int32_t>(n) - 3);
        const float delay = length[i];
        const float d = delay > top ? top : (delay > 2.0f ? delay : 2.0f);
        const std::int32_t whole = static_cast<std::int32_t>(d);
        frac[i] = d - static_cast<float>(whole);
        std::size_t k0 = line.pos + n - static_cast<std::size_t>(whole);
        if (k0 >= n)
            k0 -= n;
        buf[i] = line.buffer.data();
        size[i] = n;
        writeAt[i] = line.pos;
        readAt[i] = k0;
    }

    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 coef = _mm_set1_ps(dampCoef);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 tiny = _mm_set1_ps(1e-15f);
    const __m128 t0 = _mm_load_ps(frac);
    const __m128 t1 = _mm_load_ps(frac + 4);
    const __m128 gain0 = _mm_loadu_ps(gain.data());
    const __m128 gain1 = _mm_loadu_ps(gain.data() + 4);
    __m128 damp0 = _mm_loadu_ps(damp.data());
    __m128 damp1 = _mm_loadu_ps(damp.data() + 4);

    const auto hermite = [&](__m128 y2, __m128 y1, __m128 y0, __m128 ym, __m128 t) {
        const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(y1, ym));
        const __m128 c2 = _mm_sub_ps(
            _mm_add_ps(_mm_sub_ps(ym, _mm_mul_ps(_mm_set1_ps(2.5f), y0)), _mm_mul_ps(_mm_set1_ps(2.0f), y1)),
            _mm_mul_ps(half, y2));
        const __m128 c3
            = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(y2, ym)), _mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(y0, y1)));
        return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, t), c2), t), c1), t), y0);
    };
    const auto damped = [&](__m128 before, __m128 r) {
        const __m128 v = _mm_add_ps(before, _mm_mul_ps(_mm_sub_ps(r, before), coef));
        return _mm_and_ps(v, _mm_cmpnlt_ps(_mm_and_ps(v, absMask), tiny));
    };

    // The diffusers' rings: where each reads (`delay` behind) and writes.
    float* apBuf[4];
    std::size_t apSize[4];
    std::size_t apWrite[4];
    std::size_t apRead[4];
    for (std::size_t d = 0; d < 4; ++d) {
        AllpassDiffuser& a = ap[d];
        apBuf[d] = a.buffer.data();
        apSize[d] = a.buffer.size();
        apWrite[d] = a.pos;
        apRead[d] = a.pos >= a.delay ? a.pos - a.delay : a.pos + apSize[d] - a.delay;
    }
    const auto allpass = [&](std::size_t d, std::size_t offset, float x) {
        const float v = apBuf[d][apRead[d] + offset];
        const float w = x + allpassGain * v;
        apBuf[d][apWrite[d] + offset] = std::fabs(w) < 1e-15f ? 0.0f : w;
        return v - allpassGain * w;
    };

    // One sample with every index `offset` past the current positions, none
    // of which may wrap round its ring on the way. readBase[i] + offset holds
    // line i's taps y2, y1, y0 and ym, as they lie in memory.
    const float* readBase[8];
    const auto sample = [&](int k, std::size_t offset) {
        const float dl = allpass(1, offset, allpass(0, offset, left[k]));
        const float dr = allpass(3, offset, allpass(2, offset, right[k]));

        __m128 taps[8];
        for (std::size_t i = 0; i < 8; ++i)
            taps[i] = _mm_loadu_ps(readBase[i] + offset);
        _MM_TRANSPOSE4_PS(taps[0], taps[1], taps[2], taps[3]);
        _MM_TRANSPOSE4_PS(taps[4], taps[5], taps[6], taps[7]);
        damp0 = damped(damp0, hermite(taps[0], taps[1], taps[2], taps[3], t0));
        damp1 = damped(damp1, hermite(taps[4], taps[5], taps[6], taps[7], t1));

        // Householder reflection (I - 2/8 11^T): every line hears all the others.
        alignas(16) float u[8];
        const __m128 u0 = _mm_mul_ps(gain0, damp0);
        const __m128 u1 = _mm_mul_ps(gain1, damp1);
        _mm_store_ps(u, u0);
        _mm_store_ps(u + 4, u1);
        float sum = 0.0f;
        for (std::size_t i = 0; i < 8; ++i)
            sum += u[i];
        const __m128 fb = _mm_set1_ps(-0.25f * sum);
        const __m128 in = _mm_mul_ps(half, _mm_setr_ps(dl, dr, dl, dr));
        alignas(16) float w[8];
        _mm_store_ps(w, _mm_add_ps(in, _mm_add_ps(u0, fb)));
        _mm_store_ps(w + 4, _mm_add_ps(in, _mm_add_ps(u1, fb)));
        for (std::size_t i = 0; i < 8; ++i)
            buf[i][writeAt[i] + offset] = w[i];

        alignas(16) float d[8];
        _mm_store_ps(d, damp0);
        _mm_store_ps(d + 4, damp1);
        left[k] = left[k] + amount * (0.5f * ((d[0] - d[2]) + d[4] - d[6]));
        right[k] = right[k] + amount * (0.5f * ((d[1] - d[3]) + d[5] - d[7]));
    };
    const auto advance = [](std::size_t& at, std::size_t by, std::size_t n) {
        at += by;
        if (at >= n)
            at -= n;
    };

    for (int k = 0; k < count;) {
        // The longest stretch in which no index wraps: a line's four taps
        // k0 - 2 .. k0 + 1 stay inside while k0 runs up to n - 2.
        std::size_t stretch = static_cast<std::size_t>(count - k);
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t readRoom = readAt[i] >= 2 ? size[i] - 1 - readAt[i] : 0;
            stretch = std::min(stretch, std::min(readRoom, size[i] - writeAt[i]));
        }
        for (std::size_t d = 0; d < 4; ++d)
            stretch = std::min(stretch, std::min(apSize[d] - apRead[d], apSize[d] - apWrite[d]));

        if (stretch == 0) {
            // A sample at a wrap: its taps gathered one by one.
            alignas(16) float gathered[8][4];
            for (std::size_t i = 0; i < 8; ++i) {
                const std::size_t n = size[i];
                const std::size_t k0 = readAt[i];
                const std::size_t km = k0 + 1 == n ? 0 : k0 + 1;
                const std::size_t k1 = k0 == 0 ? n - 1 : k0 - 1;
                const std::size_t k2 = k1 == 0 ? n - 1 : k1 - 1;
                gathered[i][0] = buf[i][k2];
                gathered[i][1] = buf[i][k1];
                gathered[i][2] = buf[i][k0];
                gathered[i][3] = buf[i][km];
                readBase[i] = gathered[i];
            }
            sample(k, 0);
            stretch = 1;
        } else {
            for (std::size_t i = 0; i < 8; ++i)
                readBase[i] = buf[i] + (readAt[i] - 2);
            for (std::size_t t = 0; t < stretch; ++t)
                sample(k + static_cast<int>(t), t);
        }

        for (std::size_t i = 0; i < 8; ++i) {
            advance(readAt[i], stretch, size[i]);
            advance(writeAt[i], stretch, size[i]);
        }
        for (std::size_t d = 0; d < 4; ++d) {
            advance(apRead[d], stretch, apSize[d]);
            advance(apWrite[d], stretch, apSize[d]);
        }
        k += static_cast<int>(stretch);
    }

    _mm_storeu_ps(damp.data(), damp0);
    _mm_storeu_ps(damp.data() + 4, damp1);
    for (std::size_t i = 0; i < 8; ++i)
        lines[i].pos = writeAt[i];
    for (std::size_t d = 0; d < 4; ++d)
        ap[d].pos = apWrite[d];
}

#else

void RoomReverb::processBlock(float* left, float* right, int count, float amount) noexcept
{
    for (int k = 0; k < count; ++k) {
        const float dl = ap[1].step(ap[0].step(left[k]));
        const float dr = ap[3].step(ap[2].step(right[k]));

        for (std::size_t i = 0; i < 8; ++i) {
            const float r = lines[i].readHermite(length[i]);
            float v = damp[i] + (r - damp[i]) * dampCoef;
            if (std::fabs(v) < 1e-15f)
                v = 0.0f;
            damp[i] = v;
        }

        // Householder reflection (I - 2/8 11^T): every line hears all the others.
        float sum = 0.0f;
        for (std::size_t i = 0; i < 8; ++i)
            sum += gain[i] * damp[i];
        const float fb = -0.25f * sum;

        for (std::size_t i = 0; i < 8; ++i) {
            ReverbLine& line = lines[i];
            const float in = (i & 1) == 0 ? dl : dr;
            line.buffer[line.pos] = 0.5f * in + (gain[i] * damp[i] + fb);
            if (++line.pos == line.buffer.size())
                line.pos = 0;
        }

        left[k] = left[k] + amount * (0.5f * ((damp[0] - damp[2]) + damp[4] - damp[6]));
        right[k] = right[k] + amount * (0.5f * ((damp[1] - damp[3]) + damp[5] - damp[7]));
    }
}

#endif

} // namespace vorlith
