#include "EsrajEngine.h"

#include <cmath>

namespace vorlith {

void EsrajEngine::renderBlock(float* left, float* right, int numSamples) noexcept
{
    RoomReverb* const reverb = roomReverb.get();
    for (int n = 0; n < numSamples; ++n) {
        float y = renderVoiceSample();
        if (oversampling == 2) {
            const float second = renderVoiceSample();
            y = decimator.decimate(y, second);
        }

        // One-pole, one-zero DC blocker.
        const float d = 0.9995f * dcOut + (y - dcIn);
        dcIn = y;
        dcOut = d;

        const float g = d * outputGain;
        const float lowL = lowShelf.run(lowShelf.left, g);
        const float lowR = lowShelf.run(lowShelf.right, g);
        float l = highShelf.run(highShelf.left, lowL);
        float r = highShelf.run(highShelf.right, lowR);

        // The amount is read afresh per sample; at 0 the reverb stands still
        // and resumes its tail when the amount returns.
        if (params.reverb > 0.0f && reverb != nullptr)
            reverb->process(l, r, params.reverb);

        left[n] = softLimit(l);
        right[n] = softLimit(r);
    }
}

} // namespace vorlith
