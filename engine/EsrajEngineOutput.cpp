#include "EsrajEngine.h"

#include <cmath>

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
