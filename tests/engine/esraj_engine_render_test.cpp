// The block renderer against the engine's own single steps: however a block
// is cut and however the voice groups its samples, the sound and the state
// are those of rendering one sample after another.
#include "EsrajEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vorlith {
namespace {

using test::preparedEngine;
using test::stateBits;

std::vector<std::uint32_t> bitsOf(const std::vector<float>& v)
{
    std::vector<std::uint32_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
}

// An engine bowing with the stick-slip guide, vibrato and the reverb on.
std::unique_ptr<EsrajEngine> bowingEngine(double rate)
{
    EngineParams p;
    p.helmholtzGuide = 0.7f;
    p.vibDelay = 0.05f;
    p.vibrato = 0.6f;
    p.reverb = 0.4f;
    auto e = preparedEngine(rate, p);
    e->noteOn(64, 0.9f);
    return e;
}

// The voice's internal samples, drawn one by one through renderVoiceSample,
// against renderVoice, which groups them into runs: through the attack, a
// retune of the tarabs (their delays glide), a legato step onto the other
// string, a release into silence and a fresh attack.
TEST(EsrajEngineRender, VoiceRunsEqualSampleBySampleVoice)
{
    for (double rate : { 48000.0, 96000.0 }) {
        SCOPED_TRACE(rate);
        test::ScopedFlushToZero ftz;
        auto single = bowingEngine(rate);
        auto grouped = bowingEngine(rate);
        std::vector<float> a, b;
        const auto play = [&](int pairs) {
            std::vector<float> first(static_cast<std::size_t>(pairs)), second(first.size());
            for (int k = 0; k < pairs; ++k) {
                a.push_back(single->renderVoiceSample());
                a.push_back(single->renderVoiceSample());
            }
            for (int done = 0; done < pairs; done += 64) {
                const int n = std::min(64, pairs - done);
                grouped->renderVoice(first.data() + done, second.data() + done, n);
            }
            for (int k = 0; k < pairs; ++k) {
                b.push_back(first[static_cast<std::size_t>(k)]);
                b.push_back(second[static_cast<std::size_t>(k)]);
            }
        };
        const auto both = [&](auto&& change) {
            change(*single);
            change(*grouped);
        };

        play(3000);
        both([](EsrajEngine& e) {
            EngineParams p = e.params;
            p.sa = 4; // retunes strings and tarabs
            e.setParameters(p);
        });
        play(3000);
        both([](EsrajEngine& e) { e.noteOn(71, 0.6f); });
        play(3000);
        both([](EsrajEngine& e) { e.allNotesOff(); });
        play(3000);
        if (rate < 80000.0) {
            // On into silence: the tarabs take some 20 s to die away.
            while (single->voiceActive && a.size() < 4000000)
                play(20000);
            EXPECT_FALSE(grouped->voiceActive);
        }
        both([](EsrajEngine& e) { e.noteOn(60, 1.0f); });
        play(2000);

        ASSERT_EQ(bitsOf(a), bitsOf(b));
        EXPECT_EQ(stateBits(*single), stateBits(*grouped));
    }
}

// Any cut of a stretch into blocks, empty ones and single samples included,
// gives the same samples and leaves the same state, at a rate that
// oversamples and at one that does not.
TEST(EsrajEngineRender, AnySplitOfABlockGivesTheSameSamplesAndState)
{
    for (double rate : { 44100.0, 96000.0 }) {
        SCOPED_TRACE(rate);
        test::ScopedFlushToZero ftz;
        constexpr int total = 5000;
        auto whole = bowingEngine(rate);
        const test::Stereo reference = test::render(*whole, total);

        const std::vector<std::vector<int>> splits = {
            { 1, 2, 3, 63, 64, 65, 0, 127, 128, 129, 4000, total },
            { 17, -3, 333, 0, 1, 1, 1, 2500, total },
            { 63, 63, 63, 63, total },
        };
        for (const std::vector<int>& split : splits) {
            auto cut = bowingEngine(rate);
            std::vector<float> left(total + 1, -7.0f), right(total + 1, -7.0f);
            int done = 0;
            for (int n : split) {
                n = std::min(n, total - done);
                cut->renderBlock(left.data() + done, right.data() + done, n);
                done += std::max(n, 0);
            }
            ASSERT_EQ(done, total);
            EXPECT_EQ(left[total], -7.0f); // nothing written past the block
            left.resize(total);
            right.resize(total);
            EXPECT_EQ(bitsOf(left), bitsOf(reference.left));
            EXPECT_EQ(bitsOf(right), bitsOf(reference.right));
            EXPECT_EQ(stateBits(*cut), stateBits(*whole));
        }
    }
}

// A phrase that walks through the engine's paths: bowed notes with the
// stick-slip guide, a legato climb and glide, a change of string, the wheel,
// pitch bend, room and reverb changes (the reverb switched off and on), a
// release into silence and a fresh attack, at blocks of uneven length. The
// result is pinned to the bits the straightforward sample-by-sample engine
// produced, so any change in the rendered sound shows here; the figures hold
// for IEEE arithmetic and this platform's C maths library (expf, powf and
// friends).
std::uint64_t phraseFingerprint(double rate)
{
    EngineParams p;
    p.helmholtzGuide = 0.7f;
    p.vibDelay = 0.1f;
    p.reverb = 0.3f;
    auto e = std::make_unique<EsrajEngine>();
    e->prepare(rate);
    e->setParameters(p);

    std::uint64_t hash = 14695981039346656037ull;
    std::vector<float> l(700), r(700);
    std::uint32_t step = 12345;
    const auto render = [&](double seconds) {
        long left = static_cast<long>(seconds * rate);
        while (left > 0) {
            step = step * 1664525u + 1013904223u;
            const int n = static_cast<int>(std::min<long>(left, 1 + (step >> 8) % 600));
            e->setParameters(p);
            e->renderBlock(l.data(), r.data(), n);
            for (int k = 0; k < n; ++k) {
                for (float v : { l[static_cast<std::size_t>(k)], r[static_cast<std::size_t>(k)] }) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
            }
            left -= n;
        }
    };

    e->noteOn(62, 0.8f);
    render(0.6);
    e->noteOn(66, 0.7f); // legato climb with a glide
    e->noteOff(62);
    render(0.4);
    e->setController(1, 0.6f);
    e->setPitchBend(0.4f);
    p.room = 0.8f;
    render(0.4);
    p.reverb = 0.0f; // the reverb stands still
    e->noteOn(57, 0.9f); // down onto the Sa string
    e->noteOff(66);
    render(0.3);
    p.reverb = 0.5f;
    p.helmholtzGuide = 0.0f;
    e->setPitchBend(0.0f);
    render(0.4);
    e->allNotesOff(); // release into silence
    render(1.2);
    p.helmholtzGuide = 0.7f;
    e->noteOn(74, 1.0f); // a fresh, high attack
    render(0.5);
    return hash;
}

TEST(EsrajEngineRender, PhraseMatchesTheSampleBySampleRendering)
{
    struct Case {
        double rate;
        std::uint64_t fingerprint;
    };
    const Case cases[] = {
        { 44100.0, 0x2c4ffdc55c306f0aull },
        { 48000.0, 0xaa2f99ce5ecce7aeull },
        { 96000.0, 0x067141beb6c88ed3ull },
    };
    test::ScopedFlushToZero ftz;
    for (const Case& c : cases)
        EXPECT_EQ(phraseFingerprint(c.rate), c.fingerprint) << c.rate;
}

} // namespace
} // namespace vorlith
