/*
 * Helpers that engine tests share: a guard that switches the processor's denormal handling for a
 * scope, an engine prepared the way playback prepares it, whole-length and block-wise rendering,
 * fixed-seed test noise, and a flattening of the engine's signal state into raw bits. A typical
 * test builds engines with preparedEngine, drives them with render or renderInto, and compares two
 * engines by checking that their stateBits vectors are equal. stateBits reads the engine's members
 * directly, so its fixed order and selection of fields decide which differences a test can detect.
 */
#pragma once

#include "EsrajEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace vorlith::test {

// The processor renders with flush-to-zero and denormals-are-zero switched
// on; tests that look for exact zeros do the same for their scope.
class ScopedFlushToZero {
public:
    // Saves the whole control/status register before ORing in the mode bits named above, so every
    // other setting keeps its value and the destructor can put back exactly what was found.
    // Copying is deleted so that each saved value is restored only once.
    ScopedFlushToZero() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~ScopedFlushToZero() { _mm_setcsr(saved); }
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    // Register contents as they were at construction; the destructor writes them back.
    unsigned int saved;
};

// An engine as the processor's prepareToPlay leaves it.
inline std::unique_ptr<EsrajEngine> preparedEngine(double rate, const EngineParams& p = {})
{
    // Follows the playback order: prepare with the sample rate first, then apply the parameters.
    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(rate);
    engine->setParameters(p);
    return engine;
}

// Both output channels of a single render, each as long as the requested number of samples.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline Stereo render(EsrajEngine& engine, int numSamples)
{
    // Both channels start zeroed at full length, and the engine fills them in a single renderBlock
    // call.
    Stereo out { std::vector<float>(static_cast<std::size_t>(numSamples)),
                 std::vector<float>(static_cast<std::size_t>(numSamples)) };
    engine.renderBlock(out.left.data(), out.right.data(), numSamples);
    return out;
}

// Renders in blocks of `block` samples and keeps the left channel.
inline void renderInto(EsrajEngine& engine, std::vector<float>& left, int numSamples, int block = 256)
{
    // Scratch buffers are allocated once at full block size and reused for every block; the right
    // channel is rendered but discarded.
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < numSamples; done += block) {
        // The last block may be shorter: for 600 samples in blocks of 256 the calls render 256,
        // 256 and 88 samples.
        const int n = std::min(block, numSamples - done);
        engine.renderBlock(l.data(), r.data(), n);
        // Appends rather than overwrites, so `left` keeps whatever it held before and can collect
        // several calls in sequence.
        left.insert(left.end(), l.begin(), l.begin() + n);
    }
}

} // namespace vorlith::test

namespace vorlith::test {

// Uniform test noise in [-1, 1), independent of the engine's own generator.
struct XorShift32Noise {
    // The fixed seed gives the same sequence on every run, and because this generator is its own
    // instance, drawing from it never advances the engine's generators.
    XorShift32 rng { 12345 };
    float operator()() { return rng.uniform(); }
};

} // namespace vorlith::test

namespace vorlith::test {

// Every value of the engine's signal state as raw bits, so that two engines
// can be compared for exact identity (NaNs and signed zeros included).
inline std::vector<std::uint32_t> stateBits(const EsrajEngine& e)
{
    std::vector<std::uint32_t> out;
    // Copies the float's bit pattern, so a NaN compares equal to an identical NaN and +0 differs
    // from -0.
    const auto f = [&](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        out.push_back(b);
    };
    // Counters, flags and generator states are pushed as the low 32 bits of their value.
    const auto i = [&](std::int64_t v) { out.push_back(static_cast<std::uint32_t>(v)); };
    // Pushes every slot of a delay buffer, including samples that have not been read yet.
    const auto ring = [&](const std::vector<float>& b) {
        for (float v : b)
            f(v);
    };
    for (const BowedString& s : e.strings) {
        for (float v : { s.muStatic, s.muDynamic, s.curveVelocity, s.staticJitter, s.slipVelocity, s.staticLimit,
                         s.bowOffset, s.beta, s.bridgeDelay, s.nutDelay, s.bridgePole, s.nutPole,
                         s.bridgeReflection, s.nutReflection, s.bridgeLpState, s.nutLpState, s.bridgeOut })
            f(v);
        i(s.sticking ? 1 : 0);
        i(s.stickRng.state);
        ring(s.nutLine.buffer);
        ring(s.bridgeLine.buffer);
        i(s.nutLine.writePos);
        i(s.bridgeLine.writePos);
    }
    for (const TarabString& t : e.tarabs) {
        for (float v : { t.lossPole, t.loopGain, t.lpState, t.delay, t.delayTarget, t.delaySmoothCoef })
            f(v);
        ring(t.line.buffer);
        i(t.line.writePos);
    }
    for (const SkinResonator& r : e.skin)
        for (float v : { r.b0, r.a1, r.a2, r.x1, r.x2, r.y1, r.y2 })
            f(v);
    for (const NoiseBand& b : e.noise)
        for (float v : { b.coef, b.gain, b.s1, b.s2 })
            f(v);
    const Biquad& h = e.bodyHighpass;
    for (float v : { h.x1, h.x2, h.y1, h.y2 })
        f(v);
    for (const StereoBiquad* b : { &e.lowShelf, &e.highShelf })
        for (const BiquadState* s : { &b->left, &b->right })
            for (float v : { s->x1, s->x2, s->y1, s->y2 })
                f(v);
    for (float v : e.decimator.history)
        f(v);
    i(e.decimator.pos);
    // Reverb state is added only when the engine has a reverb, so engines with and without one
    // give vectors of different lengths.
    if (e.roomReverb) {
        const RoomReverb& r = *e.roomReverb;
        for (const ReverbLine& l : r.lines) {
            ring(l.buffer);
            i(static_cast<std::int64_t>(l.pos));
        }
        for (const AllpassDiffuser& a : r.ap) {
            ring(a.buffer);
            i(static_cast<std::int64_t>(a.pos));
        }
        for (float v : r.damp)
            f(v);
    }
    // Voice-level scalars: filter memories, envelopes, phases and the tuning and damping state of
    // both main strings.
    for (float v : { e.tarabSum, e.dcIn, e.dcOut, e.tunedFreq[0], e.tunedFreq[1], e.dampTimer[0], e.dampTimer[1],
                     e.stringOut[0], e.stringOut[1], e.logFreq, e.pitchEnv, e.bowEnvStage1, e.helmholtzPhase,
                     e.bowEnv, e.scratchAmp, e.bowDirection, e.strokeLeft, e.reversalPhase, e.vibPhase,
                     e.noteTime, e.rosinNoise, e.hissHp.y, e.hissHp.x1, e.directHp.y, e.directHp.x1,
                     e.bodyLp.state, e.hissLp.state })
        f(v);
    i(e.noiseRng.state);
    i(e.voiceActive ? 1 : 0);
    i(e.reversing ? 1 : 0);
    return out;
}

} // namespace vorlith::test
