#include "EsrajEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vorlith {
namespace {

using test::preparedEngine;

// A tarab's frequency recovered from its loop gain: t60 = 6 sqrt(300 / f), so
// f t60 = 6 sqrt(300 f) and the gain is 10^(-3 / (f t60)).
double tarabFrequency(const TarabString& t)
{
    const double fT60 = -3.0 / std::log10(static_cast<double>(t.loopGain));
    const double root = fT60 / 6.0;
    return root * root / 300.0;
}

TEST(EsrajEngineParameters, DefaultTuningSetsStringsAndTarabs)
{
    auto e = preparedEngine(48000.0);
    EXPECT_EQ(e->tuning.lowNote, 50);
    EXPECT_EQ(e->tuning.count, 32);
    EXPECT_FLOAT_EQ(e->openFreq[0], 146.83238f);
    EXPECT_FLOAT_EQ(e->openFreq[1], 195.7765f);
    EXPECT_EQ(e->openFreq[0], static_cast<float>(440.0 * std::pow(2.0, -19.0 / 12.0)));
    EXPECT_EQ(e->tunedFreq[0], e->openFreq[0]);
    EXPECT_EQ(e->tunedFreq[1], e->openFreq[1]);

    // Bilawal degrees from the octave above string 0, each detuned a little.
    const double expected[13] = { 293.919, 329.991, 367.187, 392.006, 440.243, 489.300, 550.940,
                                  586.821, 661.509, 734.162, 782.202, 881.758, 978.600 };
    for (int j = 0; j < 13; ++j) {
        SCOPED_TRACE(j);
        const TarabString& t = e->tarabs[j];
        EXPECT_NEAR(tarabFrequency(t), expected[j], 2e-4 * expected[j]);
        // The loop, shortened by the loss filter's phase delay (about
        // p / (1 - p) = 3.3 samples), lasts one period.
        EXPECT_LT(t.delayTarget, 96000.0 / expected[j] - 3.0);
        EXPECT_GT(t.delayTarget, 96000.0 / expected[j] - 4.0);
        EXPECT_FLOAT_EQ(t.lossPole, static_cast<float>(std::exp(static_cast<double>(-6.2831855f * 4000.0f) / 96000.0)));
        EXPECT_FLOAT_EQ(t.delaySmoothCoef, 0.00020831163f);
        // A new engine's tarabs glide from 100 samples to their tuning.
        EXPECT_EQ(t.delay, 100.0f);
    }
    const double t60First = 6.0 * std::sqrt(300.0 / expected[0]);
    const double t60Last = 6.0 * std::sqrt(300.0 / expected[12]);
    EXPECT_NEAR(t60First, 6.06, 0.005);
    EXPECT_NEAR(t60Last, 3.32, 0.005);
    EXPECT_NEAR(std::pow(static_cast<double>(e->tarabs[0].loopGain), expected[0] * t60First), 0.001, 1e-5);

    // Strings: open tuning, fresh friction and their own seeds.
    for (int i = 0; i < 2; ++i) {
        const BowedString& s = e->strings[i];
        EXPECT_EQ(s.rate, 96000.0);
        EXPECT_EQ(s.bowOffset, 0.1f * static_cast<float>(96000.0 / static_cast<double>(e->openFreq[i])));
        EXPECT_EQ(s.staticJitter, 0.25f);
        EXPECT_EQ(s.stickRng.state, i == 0 ? 24301u : 32220u);
        EXPECT_EQ(s.bridgeReflection, 0.995f);
        EXPECT_EQ(s.nutReflection, 0.995f);
        EXPECT_FLOAT_EQ(s.nutPole, static_cast<float>(std::exp(static_cast<double>(-6.2831855f * 12000.0f) / 96000.0)));
        EXPECT_NEAR(s.beta, 0.1f, 1e-6f); // bow at a tenth of the open string
    }
    const float fb = 9000.0f * std::sqrt(e->openFreq[0] / 440.0f);
    EXPECT_EQ(e->strings[0].bridgePole, static_cast<float>(std::exp(static_cast<double>(-6.2831855f * fb) / 96000.0)));

    // Both shelves pass-through, the room set for 0.45.
    EXPECT_EQ(e->lowShelf.b0, 1.0f);
    EXPECT_EQ(e->highShelf.b0, 1.0f);
    EXPECT_EQ(e->lastRoom, 0.45f);
    EXPECT_EQ(e->roomReverb->length[0], (31.3f * (1.3f * 0.45f + 0.5f)) * (0.001f * 48000.0f));
}

TEST(EsrajEngineParameters, SaCBilawalEqual)
{
    EngineParams p;
    p.sa = 0;
    p.thaat = 0;
    p.intonation = 1;
    auto e = preparedEngine(48000.0, p);
    EXPECT_EQ(e->tuning.count, 19);
    EXPECT_FLOAT_EQ(e->openFreq[0], 130.81278f);
    EXPECT_FLOAT_EQ(e->openFreq[1], 174.61412f);
    EXPECT_NEAR(tarabFrequency(e->tarabs[0]), 261.852, 0.03);
    EXPECT_NEAR(tarabFrequency(e->tarabs[12]), 879.746, 0.15);
    // Exactly: tarab 0 is the float octave above string 0 raised by 1.5 cents.
    TarabString reference;
    const float f0 = static_cast<float>(2.0 * static_cast<double>(e->openFreq[0])) * std::pow(2.0f, 1.5f / 1200.0f);
    reference.tuneTarab(96000.0, f0, 6.0f * std::sqrt(300.0f / f0));
    EXPECT_EQ(e->tarabs[0].delayTarget, reference.delayTarget);
    EXPECT_EQ(e->tarabs[0].loopGain, reference.loopGain);
}

TEST(EsrajEngineParameters, TarabScalesFollowTheThaat)
{
    EngineParams chromatic;
    chromatic.sa = 0;
    EngineParams bilawal = chromatic;
    bilawal.thaat = 0;
    EngineParams pentatonic = chromatic;
    pentatonic.thaat = 11;
    auto c = preparedEngine(48000.0, chromatic);
    auto b = preparedEngine(48000.0, bilawal);
    auto pe = preparedEngine(48000.0, pentatonic);
    for (int j = 0; j < 13; ++j) {
        EXPECT_EQ(c->tarabs[j].delayTarget, b->tarabs[j].delayTarget);
        EXPECT_EQ(c->tarabs[j].loopGain, b->tarabs[j].loopGain);
    }
    // Pentatonic's top tarab: two octaves and a major third (5/4) above the
    // base, detuned by -0.5 cent.
    const double base = 2.0 * static_cast<double>(pe->openFreq[0]);
    const double top = base * 4.0 * 1.25 * std::pow(2.0, -0.5 / 1200.0);
    EXPECT_NEAR(tarabFrequency(pe->tarabs[12]), top, 1e-4 * top);
}

TEST(EsrajEngineParameters, LowEsrajCountsTarabsFromThePa)
{
    EngineParams p;
    p.sa = 0;
    p.thaat = 0;
    p.intonation = 1;
    p.size = 1;
    auto e = preparedEngine(48000.0, p);
    EXPECT_EQ(e->tuning.lowNote, 43);
    EXPECT_NEAR(e->openFreq[0], 97.9989f, 1e-4f);
    // String 1 is the Sa a fourth above the Pa.
    EXPECT_FLOAT_EQ(e->openFreq[1], 130.81278f);
    // The mask is laid out from the Pa (G): tarab 6 sits 11 semitones above
    // the base, on F#, the tritone above Sa, where Sa-based tarabs hold F.
    const double base = 2.0 * static_cast<double>(e->openFreq[0]);
    const double fSharp = base * std::pow(2.0, 11.0 / 12.0) * std::pow(2.0, 1.0 / 1200.0);
    EXPECT_NEAR(tarabFrequency(e->tarabs[6]), fSharp, 1e-4 * fSharp);
}

// Observes whether a setParameters call retuned: a retune restores the
// strings' friction constants, which the test disturbs first.
class RetuneProbe {
public:
    explicit RetuneProbe(EsrajEngine& e) : engine(e) { arm(); }
    void arm()
    {
        engine.strings[0].muStatic = 0.5f;
        engine.strings[1].muStatic = 0.5f;
    }
    bool retuned() const
    {
        return engine.strings[0].muStatic == 0.8f && engine.strings[1].muStatic == 0.8f;
    }

private:
    EsrajEngine& engine;
};

TEST(EsrajEngineParameters, OnlyTuningSettingsRetune)
{
    auto e = preparedEngine(48000.0);
    EngineParams p;
    RetuneProbe probe(*e);

    struct Change {
        const char* name;
        void (*apply)(EngineParams&);
        bool retunes;
    };
    const Change changes[] = {
        { "volume", [](EngineParams& q) { q.volume = 6.0f; }, false },
        { "eq_low", [](EngineParams& q) { q.eqLow = -3.0f; }, false },
        { "eq_high", [](EngineParams& q) { q.eqHigh = 5.0f; }, false },
        { "room", [](EngineParams& q) { q.room = 0.9f; }, false },
        { "air, tone, glide", [](EngineParams& q) { q.air = 0.1f; q.tone = 0.5f; q.glide = 0.0f; }, false },
        { "a4 +0.1 Hz", [](EngineParams& q) { q.a4 += 0.1f; }, true },
        { "sa", [](EngineParams& q) { q.sa = 4; }, true },
        { "thaat", [](EngineParams& q) { q.thaat = 3; }, true },
        { "intonation", [](EngineParams& q) { q.intonation = 1; }, true },
        { "off_notes", [](EngineParams& q) { q.offNotes = 1; }, true },
        { "size", [](EngineParams& q) { q.size = 1; }, true },
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const float open0 = e->openFreq[0];
        c.apply(p);
        probe.arm();
        e->setParameters(p);
        EXPECT_EQ(probe.retuned(), c.retunes);
        EXPECT_TRUE(e->stringsTuned);
        if (c.retunes && std::string(c.name) == "a4 +0.1 Hz") {
            EXPECT_GT(e->openFreq[0], open0);
            EXPECT_EQ(e->tuning.entries[0].freq, static_cast<double>(p.a4) * std::pow(2.0, -19.0 / 12.0));
        }
        // The same block again changes nothing.
        probe.arm();
        e->setParameters(p);
        EXPECT_FALSE(probe.retuned());
    }
}

TEST(EsrajEngineParameters, SameBlockTwiceChangesNothing)
{
    EngineParams p;
    p.eqLow = 3.0f;
    p.eqHigh = -2.0f;
    p.volume = -6.0f;
    auto e = preparedEngine(48000.0, p);
    const StereoBiquad low = e->lowShelf;
    const TarabString t7 = e->tarabs[7];
    const auto reverbGain = e->roomReverb->gain;
    // Disturb what a redesign would restore.
    e->lowShelf.b0 = 123.0f;
    e->highShelf.b0 = 123.0f;
    e->roomReverb->gain[0] = 0.5f;
    e->tarabs[7].delayTarget = 1.0f;
    e->setParameters(p);
    EXPECT_EQ(e->lowShelf.b0, 123.0f);
    EXPECT_EQ(e->highShelf.b0, 123.0f);
    EXPECT_EQ(e->roomReverb->gain[0], 0.5f);
    EXPECT_EQ(e->tarabs[7].delayTarget, 1.0f);
    EXPECT_EQ(e->lowShelf.a1, low.a1);
    EXPECT_EQ(e->tarabs[7].loopGain, t7.loopGain);
    EXPECT_EQ(e->roomReverb->gain[1], reverbGain[1]);
}

TEST(EsrajEngineParameters, ResetRetunesWithoutRedesigningShelvesOrRoom)
{
    EngineParams p;
    p.eqLow = 6.0f;
    p.room = 0.2f;
    auto e = preparedEngine(48000.0, p);
    e->lowShelf.b0 = 123.0f;
    e->highShelf.a2 = 0.25f;
    e->roomReverb->gain[3] = 0.5f;
    RetuneProbe probe(*e);
    e->clearState();
    EXPECT_FALSE(e->stringsTuned);
    e->setParameters(p);
    EXPECT_TRUE(probe.retuned());
    EXPECT_EQ(e->lowShelf.b0, 123.0f);
    EXPECT_EQ(e->highShelf.a2, 0.25f);
    EXPECT_EQ(e->roomReverb->gain[3], 0.5f);
}

TEST(EsrajEngineParameters, TinyEqualiserAndRoomMovesAreIgnored)
{
    EngineParams p;
    p.eqLow = 2.0f;
    auto e = preparedEngine(48000.0, p);
    const StereoBiquad before = e->lowShelf;
    p.eqLow = 2.0f + 5e-7f;
    p.room = p.room + 5e-7f;
    e->roomReverb->gain[0] = 0.5f;
    e->setParameters(p);
    EXPECT_EQ(e->lowShelf.b0, before.b0);
    EXPECT_EQ(e->lowShelf.a1, before.a1);
    EXPECT_EQ(e->lastEqLow, 2.0f);
    EXPECT_EQ(e->lastRoom, 0.45f);
    EXPECT_EQ(e->roomReverb->gain[0], 0.5f);
    p.eqLow = 2.5f;
    e->setParameters(p);
    EXPECT_NE(e->lowShelf.b0, before.b0);
    EXPECT_EQ(e->lastEqLow, 2.5f);
}

TEST(EsrajEngineParameters, ZeroDecibelShelvesPassThrough)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 }) {
        SCOPED_TRACE(rate);
        auto e = preparedEngine(rate);
        for (StereoBiquad* s : { &e->lowShelf, &e->highShelf }) {
            EXPECT_EQ(s->b0, 1.0f);
            EXPECT_EQ(s->b1, s->a1);
            EXPECT_EQ(s->b2, s->a2);
            if (rate != 48000.0)
                continue;
            // The rounding of each step is fed back through the poles, so the
            // output follows the input only to within float accuracy.
            BiquadState state;
            test::XorShift32Noise noise;
            for (int n = 0; n < 2000; ++n) {
                const float x = noise();
                EXPECT_NEAR(s->run(state, x), x, 1e-4f); // rounding, fed back through the poles
            }
        }
    }
}

TEST(EsrajEngineParameters, ShelvesBoostAndCutTheirBands)
{
    EngineParams p;
    p.eqLow = 12.0f;
    p.eqHigh = -12.0f;
    auto e = preparedEngine(48000.0, p);
    // DC gain of the low shelf is A^2 = 10^(12/20); Nyquist gain of the high shelf 10^(-12/20).
    const StereoBiquad& l = e->lowShelf;
    const double dc = (static_cast<double>(l.b0) + l.b1 + l.b2) / (1.0 + l.a1 + l.a2);
    EXPECT_NEAR(dc, std::pow(10.0, 12.0 / 20.0), 4e-3);
    const StereoBiquad& h = e->highShelf;
    const double nyquist = (static_cast<double>(h.b0) - h.b1 + h.b2) / (1.0 - h.a1 + h.a2);
    EXPECT_NEAR(nyquist, std::pow(10.0, -12.0 / 20.0), 4e-4);
}

TEST(EsrajEngineParameters, OutputGainFollowsVolume)
{
    auto e = preparedEngine(48000.0);
    EXPECT_EQ(e->outputGain, 0.22f);
    EngineParams p;
    p.volume = 12.0f;
    e->setParameters(p);
    EXPECT_NEAR(e->outputGain, 0.876f, 0.0005f);
    p.volume = -24.0f;
    e->setParameters(p);
    EXPECT_NEAR(e->outputGain, 0.0139f, 0.00005f);
}

TEST(EsrajEngineParameters, TuneTarabGlidesOnceTuned)
{
    TarabString t;
    t.delay = 0.0f;
    t.tuneTarab(96000.0, 440.0f, 5.0f);
    EXPECT_EQ(t.delay, t.delayTarget); // never tuned: jumps
    EXPECT_NEAR(t.loopGain, std::pow(10.0, -3.0 / 2200.0), 1e-7);
    const float first = t.delayTarget;
    t.tuneTarab(96000.0, 880.0f, 5.0f);
    EXPECT_EQ(t.delay, first); // tuned before: glides
    // One period less the loss filter's phase delay, about p / (1 - p).
    const double lag = static_cast<double>(t.lossPole) / (1.0 - static_cast<double>(t.lossPole));
    EXPECT_NEAR(t.delayTarget, 96000.0 / 880.0 - lag, 0.1);
    // Very high: the delay never falls below 2 samples.
    t.tuneTarab(96000.0, 80000.0f, 1.0f);
    EXPECT_EQ(t.delayTarget, 2.0f);
}

} // namespace
} // namespace vorlith
