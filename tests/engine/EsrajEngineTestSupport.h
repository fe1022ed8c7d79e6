#pragma once

#include "EsrajEngine.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace vorlith::test {

// The processor renders with flush-to-zero and denormals-are-zero switched
// on; tests that look for exact zeros do the same for their scope.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~ScopedFlushToZero() { _mm_setcsr(saved); }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    unsigned int saved;
};

// An engine as the processor's prepareToPlay leaves it.
inline std::unique_ptr<EsrajEngine> preparedEngine(double rate, const EngineParams& p = {})
{
    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(rate);
    engine->setParameters(p);
    return engine;
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline Stereo render(EsrajEngine& engine, int numSamples)
{
    Stereo out { std::vector<float>(static_cast<std::size_t>(numSamples)),
                 std::vector<float>(static_cast<std::size_t>(numSamples)) };
    engine.renderBlock(out.left.data(), out.right.data(), numSamples);
    return out;
}

// Renders in blocks of `block` samples and keeps the left channel.
inline void renderInto(EsrajEngine& engine, std::vector<float>& left, int numSamples, int block = 256)
{
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < numSamples; done += block) {
        const int n = std::min(block, numSamples - done);
        engine.renderBlock(l.data(), r.data(), n);
        left.insert(left.end(), l.begin(), l.begin() + n);
    }
}

} // namespace vorlith::test

namespace vorlith::test {

// Uniform test noise in [-1, 1), independent of the engine's own generator.
struct XorShift32Noise {
    XorShift32 rng { 12345 };
    float operator()() { return rng.uniform(); }
};

} // namespace vorlith::test
