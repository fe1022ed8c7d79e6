#include "EsrajEngine.h"

#include <cmath>

#include "Simd.h"

namespace vorlith {

void EsrajEngine::renderBlock(float* left, float* right, int numSamples) noexcept
{
    RoomReverb* const reverb = roomReverb.get();

    // The voice never hears the output stage, so a stretch of voice samples
    // can be rendered first and decimated together, then passed through the
    // output stage one by one: the samples are those of rendering each output
    // sample in turn.
    constexpr int chunk = 64;
    alignas(16) float first[chunk];
    alignas(16) float second[chunk];
    alignas(16) float decimated[chunk];

    for (int start = 0; start < numSamples; start += chunk) {
        const int n = numSamples - start < chunk ? numSamples - start : chunk;
        if (oversampling == 2) {
            renderVoice(first, second, n);
            decimator.decimateBlock(first, second, decimated, n);
        } else {
            renderVoice(decimated, nullptr, n);
        }

        alignas(16) float l[chunk];
        alignas(16) float r[chunk];
#ifdef VORLITH_SSE2
        // The shelves' left and right states side by side in two lanes,
        // each lane exactly its channel's scalar filter.
        const auto state = [](const BiquadState& a, const BiquadState& b, float BiquadState::* m) {
            return _mm_setr_ps(a.*m, b.*m, 0.0f, 0.0f);
        };
        const auto keep = [](BiquadState& a, BiquadState& b, float BiquadState::* m, __m128 v) {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, v);
            a.*m = lanes[0];
            b.*m = lanes[1];
        };
        __m128 lowX1 = state(lowShelf.left, lowShelf.right, &BiquadState::x1);
        __m128 lowX2 = state(lowShelf.left, lowShelf.right, &BiquadState::x2);
        __m128 lowY1 = state(lowShelf.left, lowShelf.right, &BiquadState::y1);
        __m128 lowY2 = state(lowShelf.left, lowShelf.right, &BiquadState::y2);
        __m128 highX1 = state(highShelf.left, highShelf.right, &BiquadState::x1);
        __m128 highX2 = state(highShelf.left, highShelf.right, &BiquadState::x2);
        __m128 highY1 = state(highShelf.left, highShelf.right, &BiquadState::y1);
        __m128 highY2 = state(highShelf.left, highShelf.right, &BiquadState::y2);
        const __m128 lb0 = _mm_set1_ps(lowShelf.b0), lb1 = _mm_set1_ps(lowShelf.b1), lb2 = _mm_set1_ps(lowShelf.b2);
        const __m128 la1 = _mm_set1_ps(lowShelf.a1), la2 = _mm_set1_ps(lowShelf.a2);
        const __m128 hb0 = _mm_set1_ps(highShelf.b0), hb1 = _mm_set1_ps(highShelf.b1);
        const __m128 hb2 = _mm_set1_ps(highShelf.b2), ha1 = _mm_set1_ps(highShelf.a1);
        const __m128 ha2 = _mm_set1_ps(highShelf.a2);
        for (int k = 0; k < n; ++k) {
            const float y = decimated[k];

            // One-pole, one-zero DC blocker.
            const float d = 0.9995f * dcOut + (y - dcIn);
            dcIn = y;
            dcOut = d;

            const __m128 g = _mm_set1_ps(d * outputGain);
            const __m128 low = _mm_sub_ps(
                _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(lb0, g), _mm_mul_ps(lb1, lowX1)), _mm_mul_ps(lb2, lowX2)),
                           _mm_mul_ps(la1, lowY1)),
                _mm_mul_ps(la2, lowY2));
            lowX2 = lowX1;
            lowX1 = g;
            lowY2 = lowY1;
            lowY1 = low;
            const __m128 high = _mm_sub_ps(
                _mm_sub_ps(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(hb0, low), _mm_mul_ps(hb1, highX1)), _mm_mul_ps(hb2, highX2)),
                    _mm_mul_ps(ha1, highY1)),
                _mm_mul_ps(ha2, highY2));
            highX2 = highX1;
            highX1 = low;
            highY2 = highY1;
            highY1 = high;
            _mm_store_ss(l + k, high);
            _mm_store_ss(r + k, _mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        keep(lowShelf.left, lowShelf.right, &BiquadState::x1, lowX1);
        keep(lowShelf.left, lowShelf.right, &BiquadState::x2, lowX2);
        keep(lowShelf.left, lowShelf.right, &BiquadState::y1, lowY1);
        keep(lowShelf.left, lowShelf.right, &BiquadState::y2, lowY2);
        keep(highShelf.left, highShelf.right, &BiquadState::x1, highX1);
        keep(highShelf.left, highShelf.right, &BiquadState::x2, highX2);
        keep(highShelf.left, highShelf.right, &BiquadState::y1, highY1);
        keep(highShelf.left, highShelf.right, &BiquadState::y2, highY2);
#else
        for (int k = 0; k < n; ++k) {
            const float y = decimated[k];

            // One-pole, one-zero DC blocker.
            const float d = 0.9995f * dcOut + (y - dcIn);
            dcIn = y;
            dcOut = d;

            const float g = d * outputGain;
            const float lowL = lowShelf.run(lowShelf.left, g);
            const float lowR = lowShelf.run(lowShelf.right, g);
            l[k] = highShelf.run(highShelf.left, lowL);
            r[k] = highShelf.run(highShelf.right, lowR);
        }
#endif

        // The amount is read afresh per sample (it holds for the whole call);
        // at 0 the reverb stands still and resumes its tail when the amount
        // returns. Its state meets no other stage, so it may take the
        // stretch after the equaliser has.
        if (params.reverb > 0.0f && reverb != nullptr)
            reverb->processBlock(l, r, n, params.reverb);

        for (int k = 0; k < n; ++k) {
            left[start + k] = softLimit(l[k]);
            right[start + k] = softLimit(r[k]);
        }
    }
}

} // namespace vorlith
