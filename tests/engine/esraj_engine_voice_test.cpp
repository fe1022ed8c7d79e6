/*
 * Pins the voice and output stage of EsrajEngine to figures recomputed inside the tests. Each test
 * builds a fresh engine through preparedEngine and drives it with note, controller and parameter
 * calls, or by writing its public fields directly. It then steps renderVoiceSample or renderBlock
 * and compares the engine's fields, often bit for bit, against formulas written out here. The
 * voice checks cover the bow envelope, glide, vibrato, bow change, tarabs and loss filters. The
 * output checks cover oversampling, soft limiting, channel equality, reverb holding and DC
 * blocking.
 */
#include "EsrajEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vorlith {
namespace {

using test::preparedEngine;

// One voice step at 96 kHz. At a 48 kHz engine rate the voice takes two steps per output sample,
// so the same step applies there too.
constexpr float dt96k = 1.0f / 96000.0f;

TEST(EsrajEngineVoice, ReturnsExactZerosBeforeAnyNote)
{
    // No note has been played, so the voice and the rendered output must be exactly 0.0, not
    // merely small.
    auto e = preparedEngine(48000.0);
    for (int n = 0; n < 20000; ++n)
        ASSERT_EQ(e->renderVoiceSample(), 0.0f) << n;
    const auto out = test::render(*e, 5000);
    for (float v : out.left)
        ASSERT_EQ(v, 0.0f);
}

TEST(EsrajEngineVoice, TarabReadEqualsLagrangeRead)
{
    WaveguideDelay line;
    // The 100 writes wrap the write position of the 64-sample line before the first read, and the
    // 70 writes per delay carry it round again.
    line.resize(64);
    test::XorShift32Noise noise;
    for (int n = 0; n < 100; ++n)
        line.write(noise());
    // Delays from 2 to 61, some fractional, must give exactly the same float as readLagrange.
    for (float d : { 2.0f, 2.25f, 3.5f, 10.0f, 17.123f, 60.9f, 61.0f }) {
        for (int shift = 0; shift < 70; ++shift) {
            EXPECT_EQ(EsrajEngine::tarabRead(line, d), line.readLagrange(d)) << d;
            line.write(noise());
        }
    }
}

// The tarab stage against the same sample written out one tarab at a time,
// the plain way: glide the delay, read, low-pass, gain, write excitation
// plus output, sum the outputs.
TEST(EsrajEngineVoice, TarabsEqualThePlainTarabLoop)
{
    auto e = preparedEngine(48000.0);
    e->noteOn(64, 0.9f);
    test::render(*e, 3000);
    for (int step = 0; step < 50; ++step) {
        // These copies are taken before the step, so the loop below replays that step from the
        // same starting state.
        TarabString before[13];
        for (int j = 0; j < 13; ++j)
            before[j] = e->tarabs[j];
        e->renderVoiceSample();
        // This is read after the step: the excitation is 0.02 times both strings' outputs from
        // this same step.
        const float excitation = 0.02f * (e->stringOut[e->activeString] + e->stringOut[1 - e->activeString]);
        float sum = 0.0f;
        for (int j = 0; j < 13; ++j) {
            TarabString& t = before[j];
            // The order matters: delay glide, then read, loss filter and gain. Any reordering
            // changes the bits compared below.
            t.delay += (t.delayTarget - t.delay) * t.delaySmoothCoef;
            const float x = t.line.readLagrange(t.delay);
            t.lpState = (1.0f - t.lossPole) * x + t.lossPole * t.lpState;
            const float o = t.loopGain * t.lpState;
            const float w = excitation + o;
            // Values under 1e-15 in magnitude are written as exact zeros.
            t.line.write(std::fabs(w) < 1e-15f ? 0.0f : w);
            sum += o;
            ASSERT_EQ(e->tarabs[j].delay, t.delay);
            ASSERT_EQ(e->tarabs[j].lpState, t.lpState);
            ASSERT_EQ(e->tarabs[j].line.writePos, t.line.writePos);
            ASSERT_EQ(e->tarabs[j].line.buffer, t.line.buffer);
        }
        ASSERT_EQ(e->tarabSum, sum);
    }
}

TEST(EsrajEngineVoice, BowEnvelopeTimeConstants)
{
    EngineParams p;
    p.chiff = 0.5f;
    auto e = preparedEngine(48000.0, p);
    e->noteOn(60, 1.0f); // velocity mode, attack 1: tau = 0.7 x 0.06 = 0.042 s
    e->renderVoiceSample();
    // Each stage moves by g = 1 - exp(-2 dt / tau) per step; with tau = 0.042 s, g is about
    // 4.96e-4. Stage 2 follows stage 1's new value, so after one step from rest it holds target
    // times g squared.
    const float g = 1.0f - std::exp(-2.0f * dt96k / 0.042f);
    EXPECT_EQ(e->bowEnvStage1, e->bowTarget * g);
    EXPECT_EQ(e->bowEnv, e->bowEnvStage1 * g);

    // Release: 0.05 x release.
    p.release = 2.0f;
    e->setParameters(p);
    e->allNotesOff();
    const float stage = e->bowEnvStage1;
    e->renderVoiceSample();
    // The release time is 0.05 x 2 = 0.1 s, taken from the stage value at the moment of release.
    EXPECT_EQ(e->bowEnvStage1, stage + (0.0f - stage) * (1.0f - std::exp(-2.0f * dt96k / 0.1f)));

    // Legato with a positive target: 0.4 s whatever attack and release.
    e->noteOn(60, 1.0f);
    // A second note-on while the first is still held counts as legato.
    e->noteOn(62, 1.0f);
    ASSERT_TRUE(e->legatoNote);
    const float s1 = e->bowEnvStage1;
    e->renderVoiceSample();
    EXPECT_EQ(e->bowEnvStage1, s1 + (e->bowTarget - s1) * (1.0f - std::exp(-2.0f * dt96k / 0.4f)));
}

TEST(EsrajEngineVoice, ControllerDrivenBowIsQuick)
{
    EngineParams p;
    p.breath = BowControl::Breath;
    p.attack = 4.0f;
    p.chiff = 0.0f;
    auto e = preparedEngine(48000.0, p);
    e->setController(2, 1.0f);
    e->noteOn(60, 0.1f);
    e->renderVoiceSample();
    // The attack would be (1.3 - 0.06) x 0.24 x 2 = 0.595 s; capped at 0.05 s.
    EXPECT_EQ(e->bowEnvStage1, e->bowTarget * (1.0f - std::exp(-2.0f * dt96k / 0.05f)));
    // Release to a target of 0 uses 0.05 x release.
    e->setController(2, 0.0f);
    // Dropping controller 2 to 0 starts the release on the next step, without any note-off.
    const float stage = e->bowEnvStage1;
    e->renderVoiceSample();
    EXPECT_EQ(e->bowEnvStage1, stage + (0.0f - stage) * (1.0f - std::exp(-2.0f * dt96k / 0.05f)));
}

// Largest pitch deviation, in cents from the note, over a stretch of samples.
float peakCents(EsrajEngine& e, int samples)
{
    // Each call advances the voice, so back-to-back calls measure back-to-back stretches of time.
    float peak = 0.0f;
    for (int n = 0; n < samples; ++n) {
        e.renderVoiceSample();
        const int a = e.activeString;
        peak = std::max(peak, std::fabs(1200.0f * std::log2(e.tunedFreq[a] / e.targetFreq)));
    }
    return peak;
}

TEST(EsrajEngineVoice, VibratoWaitsForItsDelay)
{
    EngineParams p;
    p.vibrato = 1.0f;
    p.vibDelay = 0.3f;
    p.vibRate = 6.0f;
    p.helmholtzGuide = 1.0f; // no pressure pitch rise
    auto e = preparedEngine(96000.0, p);
    // 14000 steps at 96 kHz are about 0.146 s, which stays inside the first 0.15 s.
    e->noteOn(64, 1.0f);
    // Absent for the first 0.15 s: only the slow drift and flutter (a few cents).
    EXPECT_LT(peakCents(*e, 14000), 8.0f);
    // Full (30 cents) from 0.45 s.
    peakCents(*e, static_cast<int>(0.31 * 96000));
    // The skip brings the voice to about 0.456 s. Then 20000 steps, about 0.21 s, cover more than
    // one 6 Hz cycle of about 0.167 s.
    EXPECT_GT(peakCents(*e, 20000), 25.0f);

    // The wheel adds depth unless it drives the bow.
    p.vibrato = 0.0f;
    p.vibDelay = 0.0f;
    for (BowControl mode : { BowControl::Velocity, BowControl::ModWheel }) {
        auto w = preparedEngine(96000.0, p);
        w->setController(1, 1.0f);
        // The bow mode is written straight into params after preparation, without going through
        // setParameters.
        w->params.breath = mode;
        w->noteOn(64, 1.0f);
        if (mode == BowControl::ModWheel)
            EXPECT_LT(peakCents(*w, 40000), 8.0f);
        else
            EXPECT_GT(peakCents(*w, 40000), 25.0f);
    }
}

TEST(EsrajEngineVoice, FastSlideAndShortestGlide)
{
    EngineParams p;
    p.glide = 0.0f;
    auto e = preparedEngine(48000.0, p);
    e->noteOn(60, 1.0f);
    e->renderVoiceSample();
    e->noteOn(62, 1.0f);
    const float from = e->logFreq;
    const float to = std::log(e->targetFreq);
    e->renderVoiceSample();
    // With no glide, log frequency moves a fixed fraction per step: 3 x 200 / 96000 = 0.00625. The
    // min caps the move at a full jump.
    const float k = std::min(3.0f * 199.99998f * dt96k, 1.0f);
    EXPECT_EQ(e->logFreq, from + k * (to - from));
    EXPECT_NEAR(k, 0.00625f, 1e-6f);

    p.glide = 0.5f; // below 2 ms acts as 2 ms
    auto g = preparedEngine(48000.0, p);
    g->noteOn(60, 1.0f);
    g->renderVoiceSample();
    g->noteOn(62, 1.0f);
    ASSERT_TRUE(g->glideActive);
    const float start = g->logFreq;
    g->renderVoiceSample();
    // A glide of 0.5 ms is treated as 2 ms: 3 x (1/96000) / 0.002 = 0.015625, giving a coefficient
    // of about 0.0155.
    const float coef = 1.0f - std::exp(-3.0f * dt96k / 0.002f);
    EXPECT_EQ(g->logFreq, start + coef * (std::log(g->targetFreq) - start));
}

TEST(EsrajEngineVoice, BowChangeTakesThirtyMilliseconds)
{
    auto e = preparedEngine(48000.0);
    e->noteOn(64, 1.0f);
    // 2000 output samples at 48 kHz are 4000 voice steps into the note.
    test::render(*e, 2000);
    e->strokeLeft = 0.0f; // the stroke has run out
    const float direction = e->bowDirection;
    int flipAt = -1;
    int endAt = -1;
    // The bow change must begin on the first step after the stroke runs out; otherwise endAt would
    // be 0 and the checks below would fail.
    for (int n = 0; n < 4000 && endAt < 0; ++n) {
        e->renderVoiceSample();
        if (flipAt < 0 && e->bowDirection != direction)
            flipAt = n;
        if (!e->reversing)
            endAt = n;
    }
    // 0.015 s per half at 96 kHz: the turn after 1440 samples, the end after 2880.
    EXPECT_NEAR(flipAt, 1440, 2);
    EXPECT_NEAR(endAt, 2880, 2);
    // At the end the phase rests at exactly 1, and a new stroke of roughly one unit has been
    // loaded.
    EXPECT_EQ(e->reversalPhase, 1.0f);
    EXPECT_GE(e->strokeLeft, 0.85f);
    EXPECT_LE(e->strokeLeft, 1.15f);

    // No bow change starts during a release.
    e->allNotesOff();
    e->strokeLeft = 0.0f;
    e->renderVoiceSample();
    EXPECT_FALSE(e->reversing);
}

TEST(EsrajEngineVoice, LossFiltersFollowOnlyRealPitchMoves)
{
    EngineParams p;
    p.vibrato = 0.0f;
    auto e = preparedEngine(48000.0, p);
    e->noteOn(55, 1.0f); // the main string's open note
    test::render(*e, 3000);
    // Open: the nut keeps 12 kHz and 0.995 whatever the drift.
    EXPECT_EQ(e->strings[1].nutReflection, 0.995f);
    // The expected pole is the float product 2 pi x 12000, widened to double for the division and
    // the exponential, then rounded to float. It matches only that order of operations.
    EXPECT_EQ(e->strings[1].nutPole, static_cast<float>(std::exp(static_cast<double>(-6.2831855f * 12000.0f) / 96000.0)));
    // A stopped note: the nut follows the pitch; small moves keep the poles.
    e->noteOn(67, 1.0f);
    test::render(*e, 20000);
    EXPECT_EQ(e->strings[1].nutReflection, 0.99f);
    const float tuned = e->tunedFreq[1];
    const float pole = e->strings[1].nutPole;
    // While the tuned frequency stays identical from step to step, the nut pole must not move. The
    // loop ends at the first change of frequency.
    for (int n = 0; n < 200; ++n) {
        e->renderVoiceSample();
        if (e->tunedFreq[1] == tuned)
            ASSERT_EQ(e->strings[1].nutPole, pole);
        else
            break;
    }
}

TEST(EsrajEngineVoice, PitchBendScalesTheFrequency)
{
    EngineParams p;
    p.vibrato = 0.0f;
    auto plain = preparedEngine(48000.0, p);
    auto bent = preparedEngine(48000.0, p);
    bent->setPitchBend(1.0f);
    for (EsrajEngine* e : { plain.get(), bent.get() })
        e->noteOn(64, 1.0f);
    plain->renderVoiceSample();
    bent->renderVoiceSample();
    // Full bend raises the frequency by 2^(2/12), about 1.1225, which is a range of two semitones
    // with the parameters left at their defaults.
    EXPECT_NEAR(bent->tunedFreq[1] / plain->tunedFreq[1], std::pow(2.0f, 2.0f / 12.0f), 1e-5f);
}

TEST(EsrajEngineVoice, FallsSilentOnlyWhenEverythingHasDecayed)
{
    test::ScopedFlushToZero ftz;
    auto e = preparedEngine(48000.0);
    e->noteOn(62, 1.0f);
    test::render(*e, 24000);
    e->noteOff(62);
    int silentAt = -1;
    for (int n = 0; n < 96000 * 40 && silentAt < 0; ++n) {
        e->renderVoiceSample();
        if (!e->voiceActive)
            silentAt = n;
        else if (e->bowEnv < 1e-4f) {
            // Still active: then the strings or tarabs still ring.
            float energy = 0.0f;
            // This sums the magnitudes of each tarab's filter state and each string's nut filter
            // and bridge output.
            for (const TarabString& t : e->tarabs)
                energy += std::fabs(t.lpState);
            for (const BowedString& s : e->strings)
                energy += std::fabs(s.nutLpState) + std::fabs(s.bridgeOut);
            // The voice may stay active only while this sum is about 1e-6 or more; the factor
            // 0.999 allows for rounding.
            ASSERT_GE(energy, 1e-6f * 0.999f) << n;
        }
    }
    ASSERT_GT(silentAt, 0);
    EXPECT_LT(e->bowEnv, 1e-4f);
}

TEST(EsrajEngineOutput, OversamplesBelowEightyKilohertz)
{
    // Before any note the voice draws exactly seven noise numbers per sample.
    for (double rate : { 44100.0, 48000.0, 79999.0, 80000.0, 96000.0 }) {
        SCOPED_TRACE(rate);
        auto e = preparedEngine(rate);
        // This copy of the generator, advanced by hand, is the reference for how many numbers the
        // render drew.
        XorShift32 reference = e->noiseRng;
        test::render(*e, 100);
        // 100 output samples take 200 voice steps below 80 kHz and 100 at or above it; the rates
        // 79999 and 80000 pin the threshold.
        const int voiceSamples = rate < 80000.0 ? 200 : 100;
        for (int n = 0; n < 7 * voiceSamples; ++n)
            reference.next();
        EXPECT_EQ(e->noiseRng.state, reference.state);
    }
}

TEST(EsrajEngineOutput, SoftLimiterFigures)
{
    // 0.8 and -0.5 pass unchanged, 1.0 maps to 0.9, and plus or minus 3 maps to about plus or
    // minus 0.9833.
    EXPECT_EQ(EsrajEngine::softLimit(0.8f), 0.8f);
    EXPECT_EQ(EsrajEngine::softLimit(-0.5f), -0.5f);
    EXPECT_FLOAT_EQ(EsrajEngine::softLimit(1.0f), 0.9f);
    EXPECT_NEAR(EsrajEngine::softLimit(3.0f), 0.9833f, 5e-5f);
    EXPECT_NEAR(EsrajEngine::softLimit(-3.0f), -0.9833f, 5e-5f);
    EXPECT_LT(EsrajEngine::softLimit(1e30f), 1.0f + 1e-7f);
    EXPECT_TRUE(std::isnan(EsrajEngine::softLimit(std::nanf(""))));
    float previous = 0.8f;
    // About 4100 steps of 0.1 % each run from 0.8 to 50; along them the curve never falls and
    // never exceeds 1.
    for (float v = 0.8f; v < 50.0f; v *= 1.001f) {
        const float y = EsrajEngine::softLimit(v);
        ASSERT_GE(y, previous);
        ASSERT_LE(y, 1.0f);
        previous = y;
    }
}

TEST(EsrajEngineOutput, ChannelsAreIdenticalWithoutReverb)
{
    EngineParams p;
    p.reverb = 0.0f;
    p.eqLow = 5.0f;
    p.eqHigh = -4.0f;
    auto e = preparedEngine(44100.0, p);
    e->noteOn(62, 1.0f);
    const auto out = test::render(*e, 20000);
    // Without reverb both channels carry the same equalised signal, value for value. The peak
    // check makes sure this is not silence.
    EXPECT_EQ(out.left, out.right);
    EXPECT_GT(*std::max_element(out.left.begin(), out.left.end()), 0.01f);
}

TEST(EsrajEngineOutput, ReverbTailResumesAfterAPause)
{
    EngineParams p;
    p.reverb = 0.5f;
    auto e = preparedEngine(48000.0, p);
    e->noteOn(62, 1.0f);
    test::render(*e, 12000);
    e->allNotesOff();
    test::render(*e, 2000);

    const RoomReverb before = *e->roomReverb;
    p.reverb = 0.0f;
    e->setParameters(p);
    const auto dry = test::render(*e, 5000);
    EXPECT_EQ(dry.left, dry.right);
    const RoomReverb& after = *e->roomReverb;
    // 5000 samples with the reverb off leave the eight lines, their damping states and the four
    // all-pass buffers unchanged. The reverb is held, neither cleared nor run.
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(after.lines[i].buffer, before.lines[i].buffer);
        EXPECT_EQ(after.lines[i].pos, before.lines[i].pos);
        EXPECT_EQ(after.damp[i], before.damp[i]);
    }
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(after.ap[i].buffer, before.ap[i].buffer);

    // Back on: the old tail reappears, so the channels differ at once.
    p.reverb = 0.5f;
    e->setParameters(p);
    const auto wet = test::render(*e, 64);
    float difference = 0.0f;
    for (std::size_t n = 0; n < wet.left.size(); ++n)
        difference = std::max(difference, std::fabs(wet.left[n] - wet.right[n]));
    // The dry path gives equal channels, so a difference above 1e-4 within 64 samples can only
    // come from the held tail.
    EXPECT_GT(difference, 1e-4f);
}

TEST(EsrajEngineOutput, DcBlockerDecaysAndGainScales)
{
    EngineParams p;
    p.reverb = 0.0f;
    auto e = preparedEngine(48000.0, p);
    // A DC step already through the blocker: it decays by 0.9995 per sample.
    e->dcOut = 1.0f;
    e->dcIn = 0.0f;
    const auto out = test::render(*e, 2000);
    // By sample 1000 the output is still about 0.61 of its start (0.9995^1000), so each ratio is
    // measured well above rounding.
    for (int n = 1000; n < 2000; ++n)
        ASSERT_NEAR(out.left[n] / out.left[n - 1], 0.9995f, 2e-5f);
    // Volume and equaliser at 0 dB: the blocked signal times 0.22.
    EXPECT_NEAR(out.left[0], 0.9995f * 0.22f, 1e-5f);
}

TEST(EsrajEngineOutput, ZeroOrNegativeLengthWritesNothing)
{
    auto e = preparedEngine(48000.0);
    float l = 5.0f;
    float r = 6.0f;
    e->renderBlock(&l, &r, 0);
    e->renderBlock(&l, &r, -3);
    EXPECT_EQ(l, 5.0f);
    EXPECT_EQ(r, 6.0f);
}

} // namespace
} // namespace vorlith
