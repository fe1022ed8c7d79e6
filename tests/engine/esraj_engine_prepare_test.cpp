/*
 * Checks an `EsrajEngine` at four stages: its construction values, what `prepare` derives from the
 * host rate, how unusable rates are handled, and what `clearState` resets or keeps. `prepare`
 * sizes the delay lines, picks the oversampling factor and designs the voice filters at the
 * internal rate. It also clears `paramsApplied` and `stringsTuned`, so a `setParameters` call must
 * follow before playing. The `clearState` fixture first plays legato notes through a prepared,
 * parameterised engine. `capture` then flattens everything `clearState` touches into three
 * vectors, so two states compare with one equality per vector.
 */
#include "EsrajEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vorlith {
namespace {

using test::preparedEngine;

// Before `prepare` the engine has an empty tuning, no reverb and empty delay lines, and only
// placeholder frequencies and filter poles.
TEST(EsrajEngineConstruction, StartsWithItsConstructionValues)
{
    EsrajEngine e;
    EXPECT_EQ(e.tuning.count, 0);
    EXPECT_EQ(e.tuning.noteToFret[60], 0);
    EXPECT_FALSE(e.paramsApplied);
    EXPECT_FALSE(e.stringsTuned);
    EXPECT_EQ(e.roomReverb, nullptr);
    EXPECT_EQ(e.outputRate, 48000.0);
    EXPECT_EQ(e.internalRate, 96000.0);
    EXPECT_EQ(e.oversampling, 2);
    EXPECT_EQ(e.lastRoom, -1.0f);
    EXPECT_EQ(e.lastEqLow, -100.0f);
    EXPECT_EQ(e.noiseRng.state, 59296u);
    EXPECT_EQ(e.controllers[3], 1.0f);
    EXPECT_EQ(e.controllers[1], 0.0f);
    EXPECT_EQ(e.openFreq[0], 293.66f);
    EXPECT_EQ(e.tunedFreq[1], 440.0f);
    EXPECT_EQ(e.logFreq, 6.0f);
    EXPECT_EQ(e.noteVelocity, 0.6f);
    EXPECT_EQ(e.bowDirection, 1.0f);
    EXPECT_EQ(e.pitchEnvCoef, 0.0001f);
    EXPECT_EQ(e.hissHp.pole, 0.9f);
    EXPECT_EQ(e.bodyLp.pole, 0.5f);
    EXPECT_EQ(e.outputGain, 1.0f);
    EXPECT_EQ(e.lowShelf.b0, 1.0f);
    EXPECT_EQ(e.lowShelf.a1, 0.0f);
    EXPECT_EQ(e.bodyHighpass.b0, 1.0f);
    for (const TarabString& t : e.tarabs) {
        EXPECT_TRUE(t.line.buffer.empty());
        EXPECT_EQ(t.delay, 0.0f);
        EXPECT_EQ(t.delayTarget, 100.0f);
        EXPECT_EQ(t.delaySmoothCoef, 0.001f);
    }
    for (const BowedString& s : e.strings) {
        EXPECT_TRUE(s.nutLine.buffer.empty());
        EXPECT_EQ(s.stickRng.state, 22222u);
        EXPECT_EQ(s.rate, 96000.0);
        EXPECT_EQ(s.bowOffset, 20.0f);
        EXPECT_EQ(s.nutDelay, 200.0f);
        EXPECT_EQ(s.bridgeReflection, 0.99f);
        EXPECT_EQ(s.nutReflection, 0.98f);
        EXPECT_EQ(s.staticJitter, 0.0f);
    }
    // The decimator taps are already set before any `prepare` call, so they come from construction
    // rather than from the host rate.
    EXPECT_EQ(e.decimator.taps[31], 0.49999997f);
}

// Expected values for one host rate: the oversampling factor, the internal rate it gives, and the
// three delay-line sizes.
struct RateCase {
    double rate;
    int oversampling;
    double internalRate;
    std::size_t nutLine, bridgeLine, tarabLine;
};

TEST(EsrajEnginePrepare, SizesLinesAndRatesForTheHostRate)
{
    // Hosts below 80000 Hz are oversampled by 2, and 80000 Hz and above run at 1. So 79999.9
    // becomes 159999.8 inside with a 4096-sample nut line, while 80000 stays at 80000 with 2048.
    // Line sizes follow the internal rate, not the host rate.
    const RateCase cases[] = {
        { 22050.0, 2, 44100.0, 1024, 512, 512 },
        { 44100.0, 2, 88200.0, 2048, 1024, 1024 },
        { 48000.0, 2, 96000.0, 2048, 1024, 1024 },
        { 79999.9, 2, 159999.8, 4096, 1024, 2048 },
        { 80000.0, 1, 80000.0, 2048, 512, 1024 },
        { 96000.0, 1, 96000.0, 2048, 1024, 1024 },
        { 192000.0, 1, 192000.0, 4096, 2048, 2048 },
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.rate);
        EsrajEngine e;
        e.prepare(c.rate);
        EXPECT_EQ(e.oversampling, c.oversampling);
        EXPECT_EQ(e.internalRate, c.internalRate);
        EXPECT_EQ(e.outputRate, c.rate);
        for (const BowedString& s : e.strings) {
            EXPECT_EQ(s.nutLine.buffer.size(), c.nutLine);
            // The mask is the size less one, which wraps indices correctly only because every size
            // in the table is a power of two.
            EXPECT_EQ(s.nutLine.mask, static_cast<int>(c.nutLine) - 1);
            EXPECT_EQ(s.bridgeLine.buffer.size(), c.bridgeLine);
            EXPECT_EQ(s.bridgeLine.writePos, 0);
        }
        for (const TarabString& t : e.tarabs)
            EXPECT_EQ(t.line.buffer.size(), c.tarabLine);
        // `prepare` allocates the reverb and gives it the host rate as a float, not the
        // oversampled rate.
        ASSERT_NE(e.roomReverb, nullptr);
        EXPECT_EQ(e.roomReverb->rate, static_cast<float>(c.rate));
        // A freshly prepared engine has neither applied parameters nor tuned strings;
        // `setParameters` must run next.
        EXPECT_FALSE(e.paramsApplied);
        EXPECT_FALSE(e.stringsTuned);
    }
}

// The expected coefficients are the same for both hosts because each runs the voice at 96000 Hz.
TEST(EsrajEnginePrepare, DesignsTheVoiceFiltersAtTheInternalRate)
{
    // 48 kHz and 96 kHz hosts both run the voice at 96 kHz.
    for (double rate : { 48000.0, 96000.0 }) {
        SCOPED_TRACE(rate);
        EsrajEngine e;
        e.prepare(rate);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(e.noise[i].coef, 5.2358508e-05f);
            EXPECT_FLOAT_EQ(e.noise[i].gain, 478.73074f);
            EXPECT_FLOAT_EQ(e.noise[i + 3].coef, 0.00052346173f);
            EXPECT_FLOAT_EQ(e.noise[i + 3].gain, 151.38794f);
        }
        EXPECT_FLOAT_EQ(e.pitchEnvCoef, 0.00020831163f);
        EXPECT_FLOAT_EQ(e.rosinPole, 0.76966542f);
        EXPECT_FLOAT_EQ(e.hissLp.pole, 0.76966542f);
        EXPECT_FLOAT_EQ(e.hissHp.pole, 0.84906065f);
        EXPECT_FLOAT_EQ(e.directHp.pole, 0.55529088f);
        EXPECT_FLOAT_EQ(e.bodyLp.pole, 0.45593813f);
        EXPECT_FLOAT_EQ(e.bodyHighpass.b0, 0.97938931f);
        EXPECT_FLOAT_EQ(e.bodyHighpass.b1, -1.9587786f);
        // The body highpass numerator is b0 times (1, -2, 1), a double zero at DC.
        EXPECT_EQ(e.bodyHighpass.b1, -2.0f * e.bodyHighpass.b0);
        EXPECT_EQ(e.bodyHighpass.b2, e.bodyHighpass.b0);
        EXPECT_FLOAT_EQ(e.bodyHighpass.a1, -1.9583538f);
        EXPECT_FLOAT_EQ(e.bodyHighpass.a2, 0.95920348f);
        EXPECT_FLOAT_EQ(e.skin[0].b0, 6.6401899e-06f);
        EXPECT_FLOAT_EQ(e.skin[0].a1, 1.9988908f);
        EXPECT_FLOAT_EQ(e.skin[0].a2, -0.99899256f);
        EXPECT_FLOAT_EQ(e.skin[8].b0, 0.0048150462f);
        EXPECT_FLOAT_EQ(e.skin[8].a1, 1.9183489f);
        EXPECT_FLOAT_EQ(e.skin[8].a2, -0.97608721f);
    }
}

// The internal rate is 16000 Hz, and 45 percent of that is 7200 Hz. The 3698 Hz resonance of
// `skin[8]` lies below that limit, so it keeps its frequency.
TEST(EsrajEnginePrepare, KeepsSkinResonancesBelowFortyFivePercentOfTheRate)
{
    // At 8 kHz (16 kHz inside) every resonance keeps its frequency; the pole
    // angle w = 2 pi f / rate then matches a1 = 2 r cos w.
    EsrajEngine e;
    e.prepare(8000.0);
    const double w = static_cast<double>(6.2831855f * 3698.0f) / 16000.0;
    // The pole radius r = exp(-w / 20) ties the resonance's damping to its angle, and `a1` = 2 r
    // cos w follows from it.
    const double r = std::exp(-w / 20.0);
    EXPECT_FLOAT_EQ(e.skin[8].a1, static_cast<float>(2.0 * r * std::cos(w)));
}

TEST(EsrajEnginePrepare, ForcesTheFirstParameterBlockToDesignShelvesAndRoom)
{
    auto e = preparedEngine(48000.0);
    // Preparing again resets `lastRoom` to -1 and both EQ values to -100. The next parameter block
    // then always differs from them and redesigns the shelves and room, even when it equals the
    // block applied before.
    e->prepare(48000.0); // a prepared, parameterised engine prepared again
    EXPECT_EQ(e->lastRoom, -1.0f);
    EXPECT_EQ(e->lastEqLow, -100.0f);
    EXPECT_EQ(e->lastEqHigh, -100.0f);
    EXPECT_FALSE(e->paramsApplied);
    e->setParameters(EngineParams {});
    EXPECT_EQ(e->lastRoom, 0.45f);
    EXPECT_EQ(e->lastEqLow, 0.0f);
    EXPECT_EQ(e->lastEqHigh, 0.0f);
    EXPECT_TRUE(e->stringsTuned);
}

TEST(EsrajEnginePrepare, PreparingAgainForAnotherRateForgetsTheOldRate)
{
    // The reused engine has played at 44100 Hz before moving to 192000 Hz. After the same note and
    // 100 samples it must match a fresh 192000 Hz engine in its rate-dependent state.
    auto reused = preparedEngine(44100.0);
    reused->noteOn(62, 1.0f);
    test::render(*reused, 500);
    reused->prepare(192000.0);
    reused->setParameters(EngineParams {});
    auto fresh = preparedEngine(192000.0);
    for (EsrajEngine* e : { reused.get(), fresh.get() }) {
        e->noteOn(62, 1.0f);
        for (int n = 0; n < 100; ++n)
            e->renderVoiceSample();
    }
    EXPECT_EQ(reused->bowEnvStage1, fresh->bowEnvStage1);
    EXPECT_EQ(reused->bowEnv, fresh->bowEnv);
    EXPECT_EQ(reused->strings[0].nutLine.buffer.size(), fresh->strings[0].nutLine.buffer.size());
    EXPECT_EQ(reused->strings[0].bridgeDelay, fresh->strings[0].bridgeDelay);
    EXPECT_EQ(reused->tarabs[4].delayTarget, fresh->tarabs[4].delayTarget);
}

TEST(EsrajEnginePrepare, BringsUnusableRatesToASupportedOne)
{
    struct Case {
        double requested;
        double used;
    };
    // Zero, negative and non-finite rates fall back to 44100. Finite positive rates are clamped
    // between 8000 and 768000.
    const Case cases[] = {
        { 0.0, 44100.0 },
        { -48000.0, 44100.0 },
        { std::numeric_limits<double>::quiet_NaN(), 44100.0 },
        { std::numeric_limits<double>::infinity(), 44100.0 },
        { -std::numeric_limits<double>::infinity(), 44100.0 },
        { 1.0, 8000.0 },
        { 1e12, 768000.0 },
        { std::numeric_limits<double>::max(), 768000.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        auto e = preparedEngine(c.requested);
        EXPECT_EQ(e->outputRate, c.used);
        // The used rate is doubled inside below 80000 Hz, the same threshold as the rate table.
        EXPECT_EQ(e->internalRate, c.used < 80000.0 ? 2.0 * c.used : c.used);
        // Even at 768000 Hz the nut line stays within 16384 samples.
        EXPECT_LE(e->strings[0].nutLine.buffer.size(), 16384u);
        e->noteOn(60, 1.0f);
        // Rendering 2000 samples at each clamped rate must give finite output in every sample.
        const auto out = test::render(*e, 2000);
        for (float v : out.left)
            ASSERT_TRUE(std::isfinite(v));
    }
}

// Everything clearState touches, as one comparable record.
struct ClearedState {
    // `lines` holds delay and buffer samples, `floats` holds scalar state and coefficients, and
    // `ints` holds positions, flags as 0 or 1, and random states.
    std::vector<float> lines;
    std::vector<float> floats;
    std::vector<int> ints;
};

// Appends fields in one fixed order, so equal vectors mean equal states. It dereferences
// `roomReverb`, so the engine must have been prepared.
ClearedState capture(const EsrajEngine& e)
{
    ClearedState c;
    for (const BowedString& s : e.strings) {
        c.lines.insert(c.lines.end(), s.nutLine.buffer.begin(), s.nutLine.buffer.end());
        c.lines.insert(c.lines.end(), s.bridgeLine.buffer.begin(), s.bridgeLine.buffer.end());
        c.floats.insert(c.floats.end(), { s.bridgeOut, s.bridgeLpState, s.nutLpState, s.staticJitter,
                                          s.slipVelocity, s.staticLimit, s.bridgeDelay, s.nutDelay,
                                          s.bridgePole, s.nutPole, s.beta });
        c.ints.insert(c.ints.end(), { s.sticking ? 1 : 0, static_cast<int>(s.stickRng.state),
                                      s.nutLine.writePos, s.bridgeLine.writePos });
    }
    for (const TarabString& t : e.tarabs) {
        c.lines.insert(c.lines.end(), t.line.buffer.begin(), t.line.buffer.end());
        c.floats.insert(c.floats.end(), { t.lpState, t.delay, t.delayTarget, t.loopGain });
        c.ints.push_back(t.line.writePos);
    }
    for (const SkinResonator& r : e.skin)
        c.floats.insert(c.floats.end(), { r.b0, r.a1, r.a2, r.x1, r.x2, r.y1, r.y2 });
    const Biquad& h = e.bodyHighpass;
    c.floats.insert(c.floats.end(), { h.b0, h.a1, h.x1, h.x2, h.y1, h.y2 });
    for (const StereoBiquad* b : { &e.lowShelf, &e.highShelf })
        c.floats.insert(c.floats.end(), { b->b0, b->a1, b->left.x1, b->left.x2, b->left.y1, b->left.y2,
                                          b->right.x1, b->right.x2, b->right.y1, b->right.y2 });
    c.lines.insert(c.lines.end(), e.decimator.history.begin(), e.decimator.history.end());
    c.ints.push_back(e.decimator.pos);
    // Reverb read positions are narrowed from `std::size_t` to int for the `ints` record.
    for (const ReverbLine& l : e.roomReverb->lines) {
        c.lines.insert(c.lines.end(), l.buffer.begin(), l.buffer.end());
        c.ints.push_back(static_cast<int>(l.pos));
    }
    for (const AllpassDiffuser& a : e.roomReverb->ap) {
        c.lines.insert(c.lines.end(), a.buffer.begin(), a.buffer.end());
        c.ints.push_back(static_cast<int>(a.pos));
    }
    c.floats.insert(c.floats.end(), e.roomReverb->damp.begin(), e.roomReverb->damp.end());
    c.floats.insert(c.floats.end(), e.roomReverb->gain.begin(), e.roomReverb->gain.end());
    c.floats.insert(c.floats.end(), { e.tarabSum, e.pitchEnv, e.bowEnv, e.bowEnvStage1, e.helmholtzPhase,
                                      e.scratchAmp, e.reversalPhase, e.bowDirection, e.strokeLeft, e.vibPhase,
                                      e.noteTime, e.rosinNoise, e.bodyLp.state, e.hissLp.state, e.directHp.y,
                                      e.directHp.x1, e.hissHp.y, e.hissHp.x1, e.dampTimer[0], e.dampTimer[1],
                                      e.dcIn, e.dcOut, e.outputGain, e.bowTarget, e.logFreq });
    for (const NoiseBand& b : e.noise)
        c.floats.insert(c.floats.end(), { b.s1, b.s2, b.coef });
    c.ints.insert(c.ints.end(), { e.heldCount, e.noteHeld ? 1 : 0, e.voiceActive ? 1 : 0, e.reversing ? 1 : 0,
                                  e.stringsTuned ? 1 : 0, e.paramsApplied ? 1 : 0, e.activeString,
                                  static_cast<int>(e.noiseRng.state) });
    return c;
}

// Returns true for an empty vector as well.
bool allZero(const std::vector<float>& v)
{
    for (float x : v)
        if (x != 0.0f)
            return false;
    return true;
}

class EsrajEngineClearState : public ::testing::Test {
protected:
    // `eqLow` 4 and `room` 0.8 make the shelf and room designs differ from the defaults. The
    // second note lands on string 1, and 4000 rendered samples fill the delay lines.
    void SetUp() override
    {
        EngineParams p;
        p.eqLow = 4.0f;
        p.room = 0.8f;
        engine = preparedEngine(48000.0, p);
        engine->setController(1, 0.7f);
        engine->setPitchBend(0.5f);
        engine->noteOn(62, 0.9f);
        engine->noteOn(69, 0.8f); // legato onto the main string
        test::render(*engine, 4000);
    }
    std::unique_ptr<EsrajEngine> engine;
};

TEST_F(EsrajEngineClearState, SilencesSignalStateAndForgetsHeldNotes)
{
    EsrajEngine& e = *engine;
    // The lines must hold signal first, or the all-zero check after `clearState` would prove
    // nothing.
    ASSERT_FALSE(allZero(capture(e).lines));
    const float lowB0 = e.lowShelf.b0;
    const float gain0 = e.roomReverb->gain[0];
    const float delayTarget = e.tarabs[5].delayTarget;
    const std::uint32_t rng = e.noiseRng.state;
    const float logFreq = e.logFreq;
    ASSERT_GT(e.bowTarget, 0.0f);
    // Write and read positions are recorded because `clearState` zeroes the buffers but leaves
    // these positions where they were.
    const int nutWrite = e.strings[1].nutLine.writePos;
    const std::size_t reverbPos = e.roomReverb->lines[3].pos;

    e.clearState();

    EXPECT_TRUE(allZero(capture(e).lines));
    for (const BowedString& s : e.strings) {
        EXPECT_EQ(s.bridgeOut, 0.0f);
        EXPECT_EQ(s.nutLpState, 0.0f);
        EXPECT_EQ(s.stickRng.state, 22222u);
        EXPECT_EQ(s.staticJitter, 0.0f);
        // After clearing, each string starts in the sticking state with a static friction limit of
        // 0.8.
        EXPECT_TRUE(s.sticking);
        EXPECT_EQ(s.staticLimit, 0.8f);
    }
    for (const TarabString& t : e.tarabs) {
        EXPECT_EQ(t.lpState, 0.0f);
        // Each tarab's delay jumps to its target, so no glide follows a reset.
        EXPECT_EQ(t.delay, t.delayTarget);
    }
    EXPECT_EQ(e.lowShelf.left.y1, 0.0f);
    EXPECT_EQ(e.highShelf.right.x1, 0.0f);
    EXPECT_EQ(e.decimator.pos, 0);
    EXPECT_EQ(e.roomReverb->damp[0], 0.0f);
    EXPECT_EQ(e.bowEnv, 0.0f);
    EXPECT_EQ(e.bowDirection, 1.0f);
    EXPECT_EQ(e.strokeLeft, 1.0f);
    EXPECT_EQ(e.reversalPhase, 1.0f);
    EXPECT_FALSE(e.reversing);
    EXPECT_EQ(e.noise[2].s2, 0.0f);
    EXPECT_EQ(e.dcOut, 0.0f);
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_FALSE(e.noteHeld);
    EXPECT_FALSE(e.voiceActive);
    // With `stringsTuned` cleared, the next `setParameters` retunes even when the parameters are
    // unchanged.
    EXPECT_FALSE(e.stringsTuned);
    EXPECT_EQ(e.bowTarget, 0.0f); // no note is held, so the bow rests

    // The design, the shared noise sequence and the note state stay.
    EXPECT_EQ(e.lowShelf.b0, lowB0);
    EXPECT_EQ(e.lastEqLow, 4.0f);
    EXPECT_EQ(e.lastRoom, 0.8f);
    EXPECT_EQ(e.roomReverb->gain[0], gain0);
    EXPECT_EQ(e.roomReverb->lines[3].pos, reverbPos);
    EXPECT_EQ(e.tarabs[5].delayTarget, delayTarget);
    EXPECT_EQ(e.strings[1].nutLine.writePos, nutWrite);
    EXPECT_EQ(e.noiseRng.state, rng);
    EXPECT_TRUE(e.paramsApplied);
    EXPECT_EQ(e.controllers[1], 0.7f);
    EXPECT_EQ(e.pitchBend, 0.5f);
    EXPECT_EQ(e.logFreq, logFreq);
    EXPECT_EQ(e.activeString, 1);
    EXPECT_EQ(e.heldNotes[0].note, 62);
}

// `clearState` is idempotent: a second call finds nothing further to change.
TEST_F(EsrajEngineClearState, TwiceLeavesTheSameStateAsOnce)
{
    engine->clearState();
    const ClearedState once = capture(*engine);
    engine->clearState();
    const ClearedState twice = capture(*engine);
    EXPECT_EQ(once.lines, twice.lines);
    EXPECT_EQ(once.floats, twice.floats);
    EXPECT_EQ(once.ints, twice.ints);
}

TEST_F(EsrajEngineClearState, DoesNotRestartTheSharedNoise)
{
    // A fresh engine and a reset one play the same notes with different noise.
    engine->clearState();
    // This call is needed because `clearState` left the strings untuned.
    engine->setParameters(engine->params);
    auto fresh = preparedEngine(48000.0, engine->params);
    fresh->setController(1, 0.7f);
    fresh->setPitchBend(0.5f);
    for (EsrajEngine* e : { engine.get(), fresh.get() })
        e->noteOn(62, 0.9f);
    const auto a = test::render(*engine, 2000);
    const auto b = test::render(*fresh, 2000);
    // The reset engine's `noiseRng` continues from where the fixture left it, while the fresh
    // engine starts from its construction seed, so the two outputs differ.
    EXPECT_NE(a.left, b.left);
}

} // namespace
} // namespace vorlith
