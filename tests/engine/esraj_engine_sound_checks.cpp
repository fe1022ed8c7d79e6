// Checks measured on the rendered sound itself.
#include "EsrajEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using test::preparedEngine;

// Period of a steady stretch: the lag, within a fifth either side of the
// expected period, where the mean squared difference between the signal and
// its delayed copy is smallest (the difference function of the YIN method),
// refined by a parabola; the median over several frames.
double measureFundamental(const std::vector<float>& x, double rate, double expected)
{
    // For a 220 Hz note at 48 kHz the period is about 218.2 samples, so lags from 145 to 329 are
    // searched.
    const double period = rate / expected;
    const int tauLow = static_cast<int>(period / 1.5);
    const int tauHigh = static_cast<int>(period * 1.5) + 2;
    constexpr int window = 2048;
    std::vector<double> frequencies;
    // Frames start every 3000 samples, and each needs window + tauHigh + 1 samples so that the
    // largest lag stays inside x. Half a second at 48 kHz around 220 Hz gives eight frames.
    for (std::size_t start = 0; start + static_cast<std::size_t>(window + tauHigh + 1) <= x.size(); start += 3000) {
        std::vector<double> d(static_cast<std::size_t>(tauHigh + 2), 0.0);
        // One extra lag is filled in beyond each end of the search range, so the parabola below
        // always has both neighbours of the minimum.
        for (int tau = tauLow - 1; tau <= tauHigh + 1; ++tau) {
            float sum = 0.0f;
            for (int j = 0; j < window; ++j) {
                const float diff = x[start + j] - x[start + j + tau];
                sum += diff * diff;
            }
            d[tau] = sum;
        }
        // The minimum is searched only over tauLow to tauHigh, so best - 1 and best + 1 were both
        // computed above.
        const int best = static_cast<int>(std::min_element(d.begin() + tauLow, d.begin() + tauHigh + 1) - d.begin());
        double tau = best;
        const double a = d[best - 1], b = d[best], c = d[best + 1];
        const double denom = a - 2.0 * b + c;
        // This is the vertex of the parabola through the three values, used only when it curves
        // upward. With a = 4, b = 1 and c = 2 the denominator is 4, and the lag moves 0.25 towards
        // the smaller neighbour.
        if (denom > 0.0)
            tau += 0.5 * (a - c) / denom;
        frequencies.push_back(rate / tau);
    }
    // Taking element size / 2 of the sorted list keeps one disturbed frame from moving the result;
    // with eight frames this is the fifth smallest.
    std::sort(frequencies.begin(), frequencies.end());
    return frequencies[frequencies.size() / 2];
}

// Level of the component at frequency f, Hann-windowed, linear.
double componentLevel(const std::vector<float>& x, double rate, double f)
{
    const double pi = 3.141592653589793;
    const double n = static_cast<double>(x.size());
    // Phasors advanced by rotation instead of a sine and cosine per sample.
    std::complex<double> tone(1.0, 0.0), window(1.0, 0.0);
    // The tone turns by 2 pi f / rate per sample and the window once over the whole of x, so 0.5 -
    // 0.5 cos rises from 0 to 1 and back.
    const std::complex<double> toneStep = std::polar(1.0, 2.0 * pi * f / rate);
    const std::complex<double> windowStep = std::polar(1.0, 2.0 * pi / n);
    std::complex<double> sum(0.0, 0.0);
    for (float v : x) {
        sum += (0.5 - 0.5 * window.real()) * static_cast<double>(v) * tone;
        tone *= toneStep;
        window *= windowStep;
    }
    // The result is about a quarter of a sine's amplitude: half from the window's mean and half
    // from the one-sided phasor. Only ratios of these levels are used, so the scale does not
    // matter.
    return std::abs(sum) / n;
}

// The measured period could hide an octave error: a tone really at twice the
// frequency has no odd harmonics, one at half has components between them.
void expectNoOctaveError(const std::vector<float>& x, double rate, double f, const std::string& what)
{
    // Harmonics 1 to 8 are split by parity, and the points 0.5 f to 7.5 f collect what lies
    // between harmonics, all as power.
    double odd = 0.0, even = 0.0, between = 0.0;
    for (int k = 1; k <= 8; ++k) {
        const double level = componentLevel(x, rate, k * f);
        (k % 2 == 1 ? odd : even) += level * level;
        const double sub = componentLevel(x, rate, (k - 0.5) * f);
        between += sub * sub;
    }
    // A tone truly at 2 f puts nothing at the odd k. A tone at f / 2 puts its odd harmonics on the
    // half-integer points, so either error trips one of these bounds.
    EXPECT_GT(odd, 1e-2 * even) << what << ": no odd harmonics";
    EXPECT_LT(between, 0.1 * (odd + even)) << what << ": subharmonics";
}

TEST(EsrajEngineSound, HeldNotesSoundAtTheirTuning)
{
    constexpr double rate = 48000.0;
    struct Config {
        const char* name;
        int size;
        int intonation;
    };
    // Four configurations, size 0 or 1 crossed with intonation 0 or 1, each played over every
    // entry of its own tuning map.
    const Config configs[] = {
        { "Esraj Just", 0, 0 }, { "Esraj Equal", 0, 1 }, { "Low Just", 1, 0 }, { "Low Equal", 1, 1 } };
    double deviation[4][32] = {};
    double worst = 0.0;
    for (int c = 0; c < 4; ++c) {
        EngineParams p;
        p.vibrato = 0.0f;
        p.reverb = 0.0f;
        p.helmholtzGuide = 0.7f; // "bowing" at its default, 0.3
        p.size = configs[c].size;
        p.intonation = configs[c].intonation;
        // The probe only supplies the tuning map. Each note then gets a fresh engine, so nothing
        // from the previous note carries over.
        auto probe = preparedEngine(rate, p);
        const TuningMap map = probe->tuning;
        for (int k = 0; k < map.count; ++k) {
            auto e = preparedEngine(rate, p);
            const int note = map.entries[k].midiNote;
            e->noteOn(note, 0.8f);
            std::vector<float> settle;
            // The first 0.6 s, covering attack and settling, goes into a separate vector and is
            // never measured.
            test::renderInto(*e, settle, static_cast<int>(0.6 * rate));
            std::vector<float> steady;
            test::renderInto(*e, steady, static_cast<int>(0.5 * rate));
            const double f = measureFundamental(steady, rate, map.entries[k].freq);
            // The bound of 20 cents below is a frequency ratio of about 1.0116.
            deviation[c][k] = 1200.0 * std::log2(f / map.entries[k].freq);
            expectNoOctaveError(steady, rate, f, std::string(configs[c].name) + " note " + std::to_string(note));
            worst = std::max(worst, std::fabs(deviation[c][k]));
            EXPECT_LT(std::fabs(deviation[c][k]), 20.0) << configs[c].name << " note " << note;
        }
    }
    std::printf("Deviation of the measured fundamental from the tuning map, cents (48 kHz, vibrato 0):\n");
    std::printf("fret | Esraj Just    | Esraj Equal   | Low Just      | Low Equal\n");
    for (int k = 0; k < 32; ++k) {
        std::printf("%4d", k);
        for (int c = 0; c < 4; ++c) {
            EngineParams p;
            p.size = configs[c].size;
            p.intonation = configs[c].intonation;
            TuningMap map;
            // The map is rebuilt from the same parameters only to label each printed row with its
            // note and target frequency.
            buildTuningMap(map, p.sa, p.thaat, p.intonation == 0, true, 440.0, p.size == 1);
            std::printf(" | %3d %7.2f Hz%+6.2f", map.entries[k].midiNote, map.entries[k].freq, deviation[c][k]);
        }
        std::printf("\n");
    }
    std::printf("largest deviation %.2f cents\n", worst);
}

// One random performance block: events at random points, every input at the
// ends of its range now and then.
class RandomPerformer {
public:
    // The seed makes each performance repeatable.
    explicit RandomPerformer(unsigned seed) : rng(seed) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    // Mostly the ends of the range, sometimes inside it.
    float extreme(float lo, float hi)
    {
        // Values 0 and 1 give the two ends, and 2 and 3 a uniform draw, so half of all calls land
        // exactly on a bound.
        const int k = integer(0, 3);
        return k == 0 ? lo : k == 1 ? hi : uniform(lo, hi);
    }

    EngineParams params()
    {
        EngineParams p;
        p.a4 = extreme(415.0f, 466.0f);
        p.air = extreme(0.0f, 1.0f);
        p.tone = extreme(-1.0f, 1.0f);
        p.vibrato = extreme(0.0f, 1.0f);
        p.reverb = extreme(0.0f, 1.0f);
        p.room = extreme(0.0f, 1.0f);
        p.glide = extreme(0.0f, 600.0f);
        p.attack = extreme(0.25f, 4.0f);
        p.release = extreme(0.25f, 4.0f);
        p.chiff = extreme(0.0f, 1.0f);
        p.vibRate = extreme(3.0f, 8.0f);
        p.vibDelay = extreme(0.0f, 2.0f);
        p.velCurve = extreme(-1.0f, 1.0f);
        p.volume = extreme(-24.0f, 12.0f);
        p.eqLow = extreme(-12.0f, 12.0f);
        p.eqHigh = extreme(-12.0f, 12.0f);
        p.bendRange = extreme(0.0f, 12.0f);
        p.sa = integer(0, 11);
        p.thaat = integer(0, 11);
        p.intonation = integer(0, 1);
        p.offNotes = integer(0, 1);
        p.size = integer(0, 1);
        p.tarab = extreme(0.0f, 1.0f);
        p.helmholtzGuide = extreme(0.0f, 1.0f);
        p.breath = static_cast<BowControl>(integer(0, 4));
        return p;
    }

    void event(EsrajEngine& e)
    {
        // Draws 0 to 2 play a note (30 %) and 3 and 4 release one (20 %). Draws 5 to 7 change a
        // controller, the bend or all parameters (10 % each), 8 rarely resets, and 9 does nothing.
        switch (integer(0, 9)) {
        case 0:
        case 1:
        case 2: e.noteOn(integer(30, 100), chance(0.3) ? 1.0f : uniform(0.01f, 1.0f)); break;
        case 3:
        case 4: e.noteOff(integer(30, 100)); break;
        case 5: e.setController(integer(1, 4), extreme(0.0f, 1.0f)); break;
        case 6: e.setPitchBend(extreme(-1.0f, 1.0f)); break;
        case 7: e.setParameters(params()); break;
        case 8:
            // Overall about 1 % of events release all notes and about 0.45 % clear the state.
            if (chance(0.1))
                e.allNotesOff();
            else if (chance(0.05))
                e.clearState();
            break;
        default: break;
        }
    }

private:
    std::mt19937 rng;
};

TEST(EsrajEngineSound, RandomPerformanceStaysFiniteAndBounded)
{
    test::ScopedFlushToZero ftz;
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 }) {
        SCOPED_TRACE(rate);
        // Seeding by the rate gives each rate its own performance, the same on every run.
        RandomPerformer player(static_cast<unsigned>(rate));
        auto e = preparedEngine(rate, player.params());
        const int total = static_cast<int>(rate * 4.0);
        std::vector<float> l(600), r(600);
        float peak = 0.0f;
        for (int done = 0; done < total;) {
            // Block lengths from 1 to 600 fit the buffers, and 70 % of blocks are preceded by an
            // event.
            const int n = player.integer(1, 600);
            if (player.chance(0.7))
                player.event(*e);
            e->renderBlock(l.data(), r.data(), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << done + i;
                ASSERT_LE(std::fabs(l[i]), 1.0f);
                ASSERT_LE(std::fabs(r[i]), 1.0f);
                peak = std::max(peak, std::fabs(l[i]));
            }
            done += n;
        }
        EXPECT_GT(peak, 0.01f); // it did play
    }
}

TEST(EsrajEngineSound, EveryRateFromEightTo384KilohertzPlaysSafely)
{
    // The lowest note bent down and the highest bent up stretch the delay
    // lines furthest; the sanitizer build checks every access.
    for (double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 64000.0, 79999.0, 80000.0,
                         88200.0, 96000.0, 176400.0, 192000.0, 384000.0 }) {
        SCOPED_TRACE(rate);
        EngineParams p;
        p.sa = 7;   // the lowest Sa
        p.size = 1; // Low Esraj
        p.a4 = 415.0f;
        // At full bend a 12-semitone range halves the lowest note's frequency and doubles the
        // highest's, on top of the lowest Sa, the low size and A4 at 415 Hz.
        p.bendRange = 12.0f;
        p.glide = 0.0f;
        p.reverb = 1.0f;
        p.room = 1.0f;
        auto e = preparedEngine(rate, p);
        const int chunk = static_cast<int>(rate * 0.15);
        std::vector<float> l(static_cast<std::size_t>(chunk)), r(static_cast<std::size_t>(chunk));
        auto play = [&] {
            e->renderBlock(l.data(), r.data(), chunk);
            for (int i = 0; i < chunk; ++i)
                ASSERT_TRUE(std::isfinite(l[i]) && std::fabs(l[i]) <= 1.0f && std::fabs(r[i]) <= 1.0f);
        };
        // The bend is set before the note, so the note starts already bent down.
        e->setPitchBend(-1.0f);
        e->noteOn(e->tuning.lowNote, 1.0f);
        play();
        e->noteOn(e->tuning.highNote, 1.0f);
        e->setPitchBend(1.0f);
        play();
        e->allNotesOff();
        play();
    }
}

TEST(EsrajEngineSound, DecaysToExactZerosAfterAllNotesOff)
{
    test::ScopedFlushToZero ftz;
    constexpr double rate = 48000.0;
    auto e = preparedEngine(rate);
    e->noteOn(62, 1.0f);
    e->noteOn(69, 0.7f);
    test::render(*e, 24000);
    e->allNotesOff();
    const int second = static_cast<int>(rate);
    int silentSeconds = 0;
    int seconds = 0;
    // The loop renders one-second blocks until a whole second is exactly zero on both channels
    // with the voice inactive, giving up after 120 s. Any nonzero second resets the count.
    while (silentSeconds < 1 && seconds < 120) {
        const auto out = test::render(*e, second);
        const bool zero = std::all_of(out.left.begin(), out.left.end(), [](float v) { return v == 0.0f; })
            && std::all_of(out.right.begin(), out.right.end(), [](float v) { return v == 0.0f; });
        silentSeconds = zero && !e->voiceActive ? silentSeconds + 1 : 0;
        ++seconds;
    }
    EXPECT_EQ(silentSeconds, 1) << "after " << seconds << " s";
    EXPECT_FALSE(e->voiceActive);
    std::printf("exact silence reached within %d s of all notes off\n", seconds);
}

std::vector<float> phrase(double rate)
{
    EngineParams p;
    p.vibDelay = 0.1f;
    auto e = preparedEngine(rate, p);
    std::vector<float> out;
    // Five steps of 0.2 s each: a note, a second note with the wheel, a bend with that second note
    // released, a jump down, and the release.
    const int step = static_cast<int>(rate * 0.2);
    e->noteOn(62, 0.9f);
    test::renderInto(*e, out, step);
    e->setController(1, 0.5f);
    e->noteOn(66, 0.7f);
    test::renderInto(*e, out, step);
    e->setPitchBend(0.3f);
    e->noteOff(66);
    test::renderInto(*e, out, step);
    e->noteOff(62);
    e->noteOn(53, 1.0f);
    test::renderInto(*e, out, step);
    e->allNotesOff();
    test::renderInto(*e, out, step);
    return out;
}

TEST(EsrajEngineSound, SamePhraseRendersIdentically)
{
    for (double rate : { 44100.0, 96000.0 }) {
        const auto a = phrase(rate);
        const auto b = phrase(rate);
        // Two separately built engines given the same calls must agree value for value. Any state
        // shared between instances, or any unseeded randomness, would show here.
        EXPECT_EQ(a, b);
    }
}

} // namespace
} // namespace vorlith
