/*
 * Tests the processor's audio path against an EsrajEngine driven by hand. ReferenceEngine prepares
 * at the same rate, takes the processor's parameter snapshot and receives the same notes,
 * controllers and bends at the same sample positions, so the outputs must match bit for bit.
 * Further tests cover silence before prepareToPlay and on a one-channel buffer, the snapshot's
 * conversions, the keyboard note queue's capacity and wrap, keyboard velocity and note conversion,
 * a new engine on each prepare, the floating-point control register around a block, and reset.
 * Buffers start filled with 0.5, so silence means the processor wrote zeros.
 */
#include "ProcessorTestSupport.h"

#include <vector>

#include <xmmintrin.h>

namespace vorlith
{
namespace
{
using test::setPlain;

constexpr int blockSize = 512;

// An exact comparison: any sample that is not exactly 0.0f, however small, counts as sound.
bool allZero(const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample(channel, i) != 0.0f)
            return false;
    return true;
}

bool anyNonZero(const juce::AudioBuffer<float>& b, int channel)
{
    return ! allZero(b, channel);
}

// Every sample is 0.5, so a buffer left untouched cannot pass as silent.
juce::AudioBuffer<float> filledBuffer(int channels, int samples)
{
    juce::AudioBuffer<float> b(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i, 0.5f);
    return b;
}

// An engine driven directly, the way the processor should drive its own.
struct ReferenceEngine
{
    EsrajEngine engine;
    EngineParams params;

    // Prepares first and then takes the processor's snapshot. Tests that compare output call
    // setParameters again before every block, as the processor does.
    ReferenceEngine(VorlithEsrajProcessor& p, double rate)
    {
        engine.prepare(rate);
        p.snapshotParameters(params);
        engine.setParameters(params);
    }

    // Renders samples [from, to) into both vectors, which must hold at least to samples. Calls
    // with consecutive ranges carry on one engine state.
    void render(std::vector<float>& l, std::vector<float>& r, int from, int to)
    {
        engine.renderBlock(l.data() + from, r.data() + from, to - from);
    }
};

TEST(ProcessorAudio, SilentBeforePrepareAndKeyboardNotesWait)
{
    test::ProcessorHarness h;
    auto& p = *h;
    // Calling reset before prepareToPlay must not fail.
    p.reset(); // nothing to reset yet

    p.pushKeyboardNote(62, 0.8f);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.9f), 0);
    auto buffer = filledBuffer(2, blockSize);
    // Unprepared, the block zeroes the output, drops its MIDI and leaves the keyboard queue as it
    // is.
    p.processBlock(buffer, midi);

    EXPECT_TRUE(allZero(buffer, 0));
    EXPECT_TRUE(allZero(buffer, 1));
    EXPECT_EQ(p.noteChangeCount.load(), 0);
    EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 1);

    // The first prepared block drains the queue. Note 62 is bit 62 of word 0, which covers notes 0
    // to 63, and the MIDI note 64 from the unprepared block never arrives.
    p.prepareToPlay(48000.0, blockSize);
    juce::MidiBuffer none;
    p.processBlock(buffer, none);
    EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 0);
    EXPECT_EQ(p.heldNoteBits[0].load(), std::uint64_t { 1 } << 62);
    EXPECT_EQ(p.noteChangeCount.load(), 1);
    EXPECT_EQ(ProcessorTestAccess::engine(p)->heldCount, 1);

    // The note takes time to build up, so this allows up to 20 blocks, about 0.21 s at 48 kHz, for
    // both channels to sound.
    bool sounded = false;
    for (int i = 0; i < 20 && ! sounded; ++i)
    {
        p.processBlock(buffer, none);
        sounded = anyNonZero(buffer, 0) && anyNonZero(buffer, 1);
    }
    EXPECT_TRUE(sounded);
}

TEST(ProcessorAudio, MonoBufferStaysSilentAndIgnoresItsMidi)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(48000.0, blockSize);
    p.pushKeyboardNote(60, 1.0f);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 0.9f), 3);
    // Every one-channel block is zeroed and leaves the MIDI, the queue and the engine alone.
    for (int i = 0; i < 10; ++i)
    {
        auto buffer = filledBuffer(1, blockSize);
        p.processBlock(buffer, midi);
        EXPECT_TRUE(allZero(buffer, 0));
    }
    EXPECT_EQ(p.noteChangeCount.load(), 0);
    // Word 1 holds notes 64 to 127, so note 64 would be its bit 0.
    EXPECT_EQ(p.heldNoteBits[1].load(), 0u);
    EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 1);
    EXPECT_EQ(ProcessorTestAccess::engine(p)->heldCount, 0);
}

TEST(ProcessorAudio, ExtraChannelsStaySilent)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(48000.0, blockSize);
    // Built after prepareToPlay, so both engines share the rate and the parameters.
    ReferenceEngine ref(p, 48000.0);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(110)), 0);
    std::vector<float> l(blockSize), r(blockSize);

    for (int block = 0; block < 8; ++block)
    {
        auto buffer = filledBuffer(4, blockSize);
        p.processBlock(buffer, midi);
        // The note-on goes out with the first block only.
        midi.clear();
        ref.engine.setParameters(ref.params);
        if (block == 0)
            ref.engine.noteOn(62, 110.0f * 0.007874016f);
        ref.render(l, r, 0, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            // ASSERT stops at the first differing sample and names the block and the sample.
            ASSERT_EQ(buffer.getSample(0, i), l[static_cast<std::size_t>(i)]) << block << " " << i;
            ASSERT_EQ(buffer.getSample(1, i), r[static_cast<std::size_t>(i)]) << block << " " << i;
        }
        EXPECT_TRUE(allZero(buffer, 2));
        EXPECT_TRUE(allZero(buffer, 3));
    }
    // l holds the last block, and a nonzero sample shows the comparison was not between two silent
    // streams.
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](float x) { return x != 0.0f; }));
}

TEST(ProcessorAudio, RendersBetweenEventsInSampleOrder)
{
    test::ProcessorHarness h;
    auto& p = *h;
    // Set before prepare and before the snapshot, so both engines glide alike.
    setPlain(p, "glide", 0.0f);
    p.prepareToPlay(48000.0, blockSize);
    ReferenceEngine ref(p, 48000.0);

    // Keyboard notes come first, then -5 and 0 before any sample, 10 after
    // ten samples, and 600 after the whole block.
    p.pushKeyboardNote(57, 0.5f);
    juce::MidiBuffer midi;
    // A timestamp of -5 counts as coming before the first sample, and channel 3 reaches the engine
    // the same way channel 1 does.
    midi.addEvent(juce::MidiMessage::noteOn(3, 62, static_cast<juce::uint8>(100)), -5);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 90), 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 65, static_cast<juce::uint8>(80)), 10);
    // 600 is past the end of the 512-sample block, so the bend is applied after every sample has
    // been rendered.
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 12000), 600);

    auto buffer = filledBuffer(2, blockSize);
    p.processBlock(buffer, midi);

    // Filled with 1.0, so any sample the reference fails to render would mismatch.
    std::vector<float> l(blockSize, 1.0f), r(blockSize, 1.0f);
    ref.engine.setParameters(ref.params);
    // Keyboard velocity 0.5 x 127 = 63.5, which roundToInt makes 64, then scaled by about 1/127
    // like a MIDI velocity.
    ref.engine.noteOn(57, static_cast<float>(juce::roundToInt(0.5f * 127.0f)) * 0.007874016f);
    ref.engine.noteOn(62, 100.0f * 0.007874016f);
    // CC 1 at value 90 reaches the engine as 90 / 127, about 0.709.
    ref.engine.setController(1, 90.0f / 127.0f);
    // Ten samples are rendered before the note at sample 10, and the rest after it.
    ref.render(l, r, 0, 10);
    ref.engine.noteOn(65, 80.0f * 0.007874016f);
    ref.render(l, r, 10, blockSize);
    // Wheel 12000 is 3808 above the centre 8192, and 3808 times about 1/8192 gives about 0.465.
    ref.engine.setPitchBend(static_cast<float>(12000 - 8192) * 0.00012207031f);

    for (int i = 0; i < blockSize; ++i)
    {
        ASSERT_EQ(buffer.getSample(0, i), l[static_cast<std::size_t>(i)]) << i;
        ASSERT_EQ(buffer.getSample(1, i), r[static_cast<std::size_t>(i)]) << i;
    }
    // The bend reached the processor's engine even though no sample of this block carried it.
    EXPECT_EQ(ProcessorTestAccess::engine(p)->pitchBend, ref.engine.pitchBend);
    EXPECT_NE(ref.engine.pitchBend, 0.0f);

    // The next block carries on from the same state.
    juce::MidiBuffer none;
    p.processBlock(buffer, none);
    // The following block, with the bend now in effect.
    ref.engine.setParameters(ref.params);
    ref.render(l, r, 0, blockSize);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ(buffer.getSample(0, i), l[static_cast<std::size_t>(i)]) << i;
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](float x) { return x != 0.0f; }));
}

TEST(ProcessorAudio, ParametersReachTheEngineEveryBlock)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(44100.0, blockSize);
    auto* engine = ProcessorTestAccess::engine(p);
    // prepareToPlay already applies the parameters before any block.
    EXPECT_TRUE(engine->paramsApplied);

    setPlain(p, "volume", -6.0f);
    setPlain(p, "sa", 7.0f);
    setPlain(p, "bowing", 0.8f);
    juce::MidiBuffer none;
    auto buffer = filledBuffer(2, 64);
    // Values set after prepare reach the engine through the next block.
    p.processBlock(buffer, none);
    EXPECT_FLOAT_EQ(engine->params.volume, -6.0f);
    EXPECT_EQ(engine->params.sa, 7);
    // The engine's helmholtzGuide is bowing inverted: 1 - 0.8 = 0.2.
    EXPECT_FLOAT_EQ(engine->params.helmholtzGuide, 1.0f - 0.8f);
}

TEST(ProcessorAudio, SnapshotConvertsEveryField)
{
    test::ProcessorHarness h;
    auto& p = *h;
    const std::pair<const char*, float> values[] = {
        { "a4", 430.5f },  { "air", 0.31f },       { "tone", -0.42f },    { "vibrato", 0.77f },
        { "reverb", 0.12f }, { "room", 0.66f },    { "glide", 321.0f },   { "attack", 2.5f },
        { "release", 0.5f }, { "chiff", 0.9f },    { "vib_rate", 6.25f }, { "vib_delay", 1.5f },
        { "vel_curve", 0.35f }, { "volume", -12.5f }, { "eq_low", 4.5f }, { "eq_high", -7.5f },
        { "bend_range", 7.0f }, { "sa", 11.0f },   { "thaat", 4.0f },     { "intonation", 1.0f },
        { "off_notes", 1.0f }, { "size", 1.0f },   { "tarab", 0.05f },    { "bowing", 0.25f },
        { "breath", 3.0f },
    };
    // Set through the host-facing parameters, and snapshotParameters then reads them all at once.
    for (const auto& [id, v] : values)
        setPlain(p, id, v);

    EngineParams out;
    p.snapshotParameters(out);
    EXPECT_FLOAT_EQ(out.a4, 430.5f);
    EXPECT_FLOAT_EQ(out.air, 0.31f);
    EXPECT_FLOAT_EQ(out.tone, -0.42f);
    EXPECT_FLOAT_EQ(out.vibrato, 0.77f);
    EXPECT_FLOAT_EQ(out.reverb, 0.12f);
    EXPECT_FLOAT_EQ(out.room, 0.66f);
    EXPECT_FLOAT_EQ(out.glide, 321.0f);
    EXPECT_FLOAT_EQ(out.attack, 2.5f);
    EXPECT_FLOAT_EQ(out.release, 0.5f);
    EXPECT_FLOAT_EQ(out.chiff, 0.9f);
    EXPECT_FLOAT_EQ(out.vibRate, 6.25f);
    EXPECT_FLOAT_EQ(out.vibDelay, 1.5f);
    EXPECT_FLOAT_EQ(out.velCurve, 0.35f);
    EXPECT_FLOAT_EQ(out.volume, -12.5f);
    EXPECT_FLOAT_EQ(out.eqLow, 4.5f);
    EXPECT_FLOAT_EQ(out.eqHigh, -7.5f);
    EXPECT_FLOAT_EQ(out.bendRange, 7.0f);
    // Stepped parameters arrive as ints, so sa 11.0 becomes 11.
    EXPECT_EQ(out.sa, 11);
    EXPECT_EQ(out.thaat, 4);
    EXPECT_EQ(out.intonation, 1);
    EXPECT_EQ(out.offNotes, 1);
    EXPECT_EQ(out.size, 1);
    EXPECT_FLOAT_EQ(out.tarab, 0.05f);
    // bowing 0.25 gives 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(out.helmholtzGuide, 0.75f);
    // breath 3.0 is a choice index and arrives as BowControl::Expression.
    EXPECT_EQ(out.breath, BowControl::Expression);

    // Each field is the parameter's own value, bit for bit.
    EXPECT_EQ(out.glide, p.apvts.getRawParameterValue("glide")->load());
    EXPECT_EQ(out.helmholtzGuide, 1.0f - p.apvts.getRawParameterValue("bowing")->load());
}

TEST(ProcessorAudio, KeyboardQueueHoldsSixtyThreeNotes)
{
    test::ProcessorHarness h;
    auto& p = *h;
    // Pushed before prepareToPlay. The queue takes at most 63, so notes 63 to 69 are dropped when
    // pushed.
    for (int n = 0; n < 70; ++n)
        p.pushKeyboardNote(n, 1.0f);
    EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 63);

    p.prepareToPlay(48000.0, blockSize);
    juce::MidiBuffer none;
    auto buffer = filledBuffer(2, blockSize);
    p.processBlock(buffer, none);
    EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 0);
    EXPECT_EQ(p.heldNoteBits[0].load(), ~std::uint64_t { 0 } >> 1); // notes 0 to 62
    EXPECT_EQ(p.heldNoteBits[1].load(), 0u);                          // 63 to 69 dropped
    // One change per note that became held, 63 here.
    EXPECT_EQ(p.noteChangeCount.load(), 63);

    // The queue wraps round its storage: 40 + 40 notes, oldest first.
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 40; ++i)
            p.pushKeyboardNote(i, 0.0f);
        for (int i = 0; i < 40; ++i)
            p.pushKeyboardNote(64 + i, 0.5f);
        EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 63);
        p.processBlock(buffer, none);
        EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 0);
    }
    // Releases of 0..39 went through, then presses of 64..86 (23 fit).
    EXPECT_EQ(p.heldNoteBits[0].load(), ((std::uint64_t { 1 } << 63) - 1) & ~((std::uint64_t { 1 } << 40) - 1));
    EXPECT_EQ(p.heldNoteBits[1].load(), (std::uint64_t { 1 } << 23) - 1);
}

TEST(ProcessorAudio, KeyboardVelocityAndNoteConversions)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(48000.0, blockSize);
    auto* engine = ProcessorTestAccess::engine(p);
    juce::MidiBuffer none;
    auto buffer = filledBuffer(2, 32);

    // Returns the velocity the processor's engine records for a fresh keyboard press at
    // keyVelocity.
    const auto velocityAfter = [&](float keyVelocity) {
        p.pushKeyboardNote(62, 0.0f); // a fresh stroke each time, never legato
        p.pushKeyboardNote(62, keyVelocity);
        p.processBlock(buffer, none);
        return engine->noteVelocity;
    };
    // A separate engine with the same rate and parameters, given a MIDI velocity scaled by about
    // 1/127. Matching its result checks the keyboard's conversion to MIDI steps, whatever curve
    // the engine applies.
    const auto engineVelocityFor = [&](int midiVelocity) {
        EsrajEngine ref;
        ref.prepare(48000.0);
        EngineParams params;
        p.snapshotParameters(params);
        ref.setParameters(params);
        ref.noteOn(62, static_cast<float>(midiVelocity) * 0.007874016f);
        return ref.noteVelocity;
    };

    EXPECT_EQ(velocityAfter(1.0f), engineVelocityFor(127));
    EXPECT_EQ(velocityAfter(0.5f), engineVelocityFor(64)); // 63.5 rounds to even
    // 5.0 x 127 is over 127 and is clamped to 127.
    EXPECT_EQ(velocityAfter(5.0f), engineVelocityFor(127));
    // 0.1 x 127 = 12.7, which rounds to 13.
    EXPECT_EQ(velocityAfter(0.1f), engineVelocityFor(13));
    // Each release followed by a press left note 62 held.
    EXPECT_TRUE((p.heldNoteBits[0].load() >> 62) & 1u);

    // 0.002 x 127 rounds to velocity 0, which is a release.
    const int count = p.noteChangeCount.load();
    p.pushKeyboardNote(62, 0.002f);
    p.processBlock(buffer, none);
    EXPECT_FALSE((p.heldNoteBits[0].load() >> 62) & 1u);
    // The release counts as one note change.
    EXPECT_EQ(p.noteChangeCount.load(), count + 1);

    // A negative velocity releases as well.
    p.pushKeyboardNote(63, 1.0f);
    p.pushKeyboardNote(63, -1.0f);
    p.processBlock(buffer, none);
    EXPECT_FALSE((p.heldNoteBits[0].load() >> 63) & 1u);
    // The press and the release of 63 add two more, count + 3 in all.
    EXPECT_EQ(p.noteChangeCount.load(), count + 3);

    // Note numbers are masked to seven bits: 130 is note 2, -1 is 127.
    p.pushKeyboardNote(130, 1.0f);
    p.pushKeyboardNote(-1, 1.0f);
    p.processBlock(buffer, none);
    // 130 & 127 = 2, and -1 & 127 = 127, which is bit 63 of word 1.
    EXPECT_TRUE((p.heldNoteBits[0].load() >> 2) & 1u);
    EXPECT_TRUE((p.heldNoteBits[1].load() >> 63) & 1u);
}

TEST(ProcessorAudio, EveryPrepareMakesANewEngineForItsRate)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(44100.0, blockSize);
    auto* first = ProcessorTestAccess::engine(p);
    ASSERT_NE(first, nullptr);
    // At 44.1 kHz the engine runs at twice the output rate, and at 96 kHz at the output rate
    // itself.
    EXPECT_EQ(first->oversampling, 2);
    EXPECT_EQ(first->outputRate, 44100.0);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
    auto buffer = filledBuffer(2, blockSize);
    p.processBlock(buffer, midi);
    EXPECT_EQ(first->heldCount, 1);

    // Changed between the two prepares, so the new engine must pick it up.
    setPlain(p, "a4", 442.0f);
    p.prepareToPlay(96000.0, 128);
    auto* second = ProcessorTestAccess::engine(p);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->oversampling, 1);
    EXPECT_EQ(second->outputRate, 96000.0);
    EXPECT_EQ(second->internalRate, 96000.0);
    EXPECT_EQ(second->heldCount, 0);               // the old notes went with the old engine
    EXPECT_TRUE(second->paramsApplied);            // tuned before its first block
    EXPECT_FLOAT_EQ(second->params.a4, 442.0f);
    EXPECT_TRUE((p.heldNoteBits[0].load() >> 62) & 1u); // the display follows MIDI, not the engine

    juce::MidiBuffer none;
    // The new engine holds no note, so it renders silence even though the held-note bits still
    // show 62.
    p.processBlock(buffer, none);
    EXPECT_TRUE(allZero(buffer, 0));
}

TEST(ProcessorAudio, FlushToZeroOnlyForTheBlock)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(48000.0, blockSize);
    juce::MidiBuffer none;
    auto buffer = filledBuffer(2, blockSize);

    // Bits 0x8000 and 0x0040 of MXCSR are flush-to-zero and denormals-are-zero. Both are cleared,
    // a block runs, and they are read back.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x8040u);
    p.processBlock(buffer, none);
    const unsigned after = _mm_getcsr();
    // Restored before the check, so a failing expectation still leaves the thread's mode as it
    // was.
    _mm_setcsr(saved);
    // Whatever the block sets inside itself, both bits must be clear again when it returns.
    EXPECT_EQ(after & 0x8040u, 0u);
}

TEST(ProcessorAudio, ResetSilencesTheEngine)
{
    test::ProcessorHarness h;
    auto& p = *h;
    p.prepareToPlay(48000.0, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(120)), 0);
    auto buffer = filledBuffer(2, blockSize);
    p.processBlock(buffer, midi);
    juce::MidiBuffer none;
    // Ten more blocks let the bowed note grow past 0.01.
    for (int i = 0; i < 10; ++i)
        p.processBlock(buffer, none);
    const float sounding = buffer.getMagnitude(0, 0, blockSize);
    ASSERT_GT(sounding, 0.01f);

    // The note and the bow are gone. All that may remain is the last string
    // sample coupling into the cleared strings, a faint ring that dies away;
    // an idle bow left moving would hiss on at the same level for ever.
    p.reset();
    EXPECT_EQ(ProcessorTestAccess::engine(p)->heldCount, 0);
    EXPECT_FALSE(ProcessorTestAccess::engine(p)->noteHeld);
    EXPECT_EQ(ProcessorTestAccess::engine(p)->bowTarget, 0.0f);
    // The first block after reset must sit more than 60 dB below the sounding level, since 1.0e-3
    // in amplitude is -60 dB.
    p.processBlock(buffer, none);
    EXPECT_LT(buffer.getMagnitude(0, 0, blockSize), sounding * 1.0e-3f);
    // 300 x 512 = 153600 samples, 3.2 s at 48 kHz.
    for (int i = 0; i < 300; ++i) // about 3 s
        p.processBlock(buffer, none);
    EXPECT_LT(buffer.getMagnitude(0, 0, blockSize), 1.0e-7f);
}

} // namespace
} // namespace vorlith
