/*
 * Drives the processor's MIDI handler with hand-built raw messages and checks what each one
 * changes: the engine's held-note stack, its controller slots and pitch bend, the processor's two
 * 64-bit held-note words and its note-change counter. The fixture prepares the processor at 48 kHz
 * before it reads the engine pointer. It reaches both the engine and the handler through
 * ProcessorTestAccess. Observed gathers every value a message can change into one struct. That
 * lets a test assert that a message changed exactly one field, or nothing at all.
 */
#include "ProcessorTestSupport.h"

#include <initializer_list>

namespace vorlith
{
namespace
{
// Copies the listed bytes as they are, with no status check and room for eight bytes. The message
// length is the number of bytes passed, so tests can build truncated or malformed messages exactly
// as written.
juce::MidiMessage raw(std::initializer_list<int> bytes)
{
    juce::uint8 data[8] {};
    int n = 0;
    for (int b : bytes)
        data[n++] = static_cast<juce::uint8>(b);
    return juce::MidiMessage(data, n);
}

// What handleMidi can change, in one value.
struct Observed
{
    std::int32_t heldCount;
    std::int32_t firstHeld;
    float controllers[5];
    float pitchBend;
    std::uint64_t bits0, bits1;
    int count;

    // Floats are compared with plain ==, so even a rounding-sized change to a controller or to the
    // bend counts as a difference.
    bool operator==(const Observed& o) const
    {
        return heldCount == o.heldCount && firstHeld == o.firstHeld && pitchBend == o.pitchBend
            && bits0 == o.bits0 && bits1 == o.bits1 && count == o.count
            && std::equal(std::begin(controllers), std::end(controllers), std::begin(o.controllers));
    }
};

struct MidiDecodingTest : ::testing::Test
{
    test::ProcessorHarness h;
    VorlithEsrajProcessor& p = *h;
    EsrajEngine* engine = nullptr;

    MidiDecodingTest()
    {
        p.prepareToPlay(48000.0, 512);
        engine = ProcessorTestAccess::engine(p);
    }

    void send(const juce::MidiMessage& m) { ProcessorTestAccess::handleMidi(p, m); }
    void send(std::initializer_list<int> bytes) { send(raw(bytes)); }

    Observed observe() const
    {
        Observed o {};
        o.heldCount = engine->heldCount;
        // -1 marks an empty stack, because heldNotes[0] only means something while heldCount is
        // positive.
        o.firstHeld = engine->heldCount > 0 ? engine->heldNotes[0].note : -1;
        std::copy(std::begin(engine->controllers), std::end(engine->controllers), std::begin(o.controllers));
        o.pitchBend = engine->pitchBend;
        o.bits0 = p.heldNoteBits[0].load();
        o.bits1 = p.heldNoteBits[1].load();
        o.count = p.noteChangeCount.load();
        return o;
    }

    bool held(int note) const
    {
        // note >> 6 picks the word and note & 63 picks the bit. Note 100 lands in word 1, bit 36;
        // note 62 lands in word 0, bit 62.
        return (p.heldNoteBits[note >> 6].load() >> (note & 63)) & 1u;
    }
};

TEST_F(MidiDecodingTest, NotesOnAnyChannelDriveTheEngineAndTheDisplay)
{
    // Velocity reaches the engine as byte x 0.007874016: compare with an
    // engine that was told so directly.
    EsrajEngine reference;
    reference.prepare(48000.0);
    EngineParams params;
    p.snapshotParameters(params);
    reference.setParameters(params);
    // 100 × 0.007874016 ≈ 0.787, which is the same as 100 / 127.
    reference.noteOn(62, 100.0f * 0.007874016f);

    // The low nibble of the status is the channel, and here it must not filter anything: 0x99 on
    // channel 10 acts like 0x90.
    send({ 0x99, 62, 100 }); // channel 10
    EXPECT_EQ(engine->heldCount, 1);
    EXPECT_EQ(engine->heldNotes[0].note, 62);
    EXPECT_EQ(engine->noteVelocity, reference.noteVelocity);
    EXPECT_EQ(engine->bowTarget, reference.bowTarget);
    EXPECT_EQ(p.heldNoteBits[0].load(), std::uint64_t { 1 } << 62);
    EXPECT_EQ(p.noteChangeCount.load(), 1);

    send({ 0x90, 100, 1 }); // a note in the upper word
    EXPECT_EQ(p.heldNoteBits[1].load(), std::uint64_t { 1 } << 36);
    EXPECT_EQ(p.noteChangeCount.load(), 2);

    send({ 0x8F, 62, 64 }); // note-off, any velocity, any channel
    EXPECT_FALSE(held(62));
    EXPECT_TRUE(held(100));
    EXPECT_EQ(engine->heldCount, 1);
    EXPECT_EQ(p.noteChangeCount.load(), 3);

    send({ 0x90, 100, 0 }); // velocity 0 is a note-off
    EXPECT_FALSE(held(100));
    EXPECT_EQ(engine->heldCount, 0);
    EXPECT_EQ(p.noteChangeCount.load(), 4);

    // The counter rises on every decoded note event, whether or not it changes a bit.
    send({ 0x80, 70, 0 }); // a note that was never on still counts
    EXPECT_FALSE(held(70));
    EXPECT_EQ(p.noteChangeCount.load(), 5);

    // Note 127 and note 0, the ends of the two words.
    send({ 0x90, 127, 127 });
    send({ 0x90, 0, 1 });
    EXPECT_EQ(p.heldNoteBits[1].load(), std::uint64_t { 1 } << 63);
    EXPECT_EQ(p.heldNoteBits[0].load(), std::uint64_t { 1 });
}

TEST_F(MidiDecodingTest, NotesOutsideTheTuningStillLightTheirKeys)
{
    // The key's bit is set even though the engine's noteHeld stays false, so the display does not
    // depend on the engine taking the note.
    send({ 0x90, 10, 90 }); // far below any tuning's range
    EXPECT_TRUE(held(10));
    EXPECT_FALSE(engine->noteHeld);
    EXPECT_EQ(p.noteChangeCount.load(), 1);

    // More notes than the engine stacks still light their keys.
    for (int n = 40; n < 60; ++n)
        send({ 0x90, n, 90 });
    for (int n = 40; n < 60; ++n)
        EXPECT_TRUE(held(n)) << n;
}

TEST_F(MidiDecodingTest, AllNotesOffClearsEverything)
{
    for (int controller : { 120, 123 })
    {
        send({ 0x90, 60, 90 });
        send({ 0x90, 90, 90 });
        const int count = p.noteChangeCount.load();
        // 0xB5 is a controller message on channel 6. Controllers 120 and 123 each empty the engine
        // stack and both words, and raise the counter by exactly one rather than once per note.
        send({ 0xB5, controller, 0 });
        EXPECT_EQ(engine->heldCount, 0) << controller;
        EXPECT_EQ(p.heldNoteBits[0].load(), 0u) << controller;
        EXPECT_EQ(p.heldNoteBits[1].load(), 0u) << controller;
        EXPECT_EQ(p.noteChangeCount.load(), count + 1) << controller;
    }
}

TEST_F(MidiDecodingTest, ControllersPressureAndBend)
{
    struct Case
    {
        std::initializer_list<int> bytes;
        int slot;       // controller slot expected to change, or 0
        float value;    // its value, or the pitch bend when slot is -1
    };
    // Controllers 1, 2 and 11 map to slots 1, 2 and 3, and channel pressure maps to slot 4, each
    // as byte / 127. Pitch bend is (lsb + 128 × msb − 8192) / 8192: (0, 64) gives 0, (0, 0) gives
    // −1, (127, 127) gives 8191 / 8192 and (1, 64) gives 1 / 8192.
    const Case cases[] = {
        { { 0xB0, 1, 64 }, 1, 64.0f / 127.0f },
        { { 0xB3, 2, 127 }, 2, 1.0f },
        { { 0xBF, 11, 0 }, 3, 0.0f },
        { { 0xD0, 127 }, 4, 1.0f },
        { { 0xD7, 32 }, 4, 32.0f / 127.0f },
        { { 0xE0, 0, 64 }, -1, 0.0f },
        { { 0xE0, 0, 0 }, -1, -1.0f },
        { { 0xE4, 127, 127 }, -1, 0.99987793f },
        { { 0xE0, 1, 64 }, -1, 0.00012207031f },
    };
    for (const auto& c : cases)
    {
        // Starting from the current observation and editing one field means every other field, the
        // note words and counter included, must stay exactly as it was.
        auto expected = observe();
        if (c.slot > 0)
            expected.controllers[c.slot] = c.value;
        else
            expected.pitchBend = c.value;
        send(c.bytes);
        EXPECT_TRUE(observe() == expected) << std::hex << *c.bytes.begin() << " " << *(c.bytes.begin() + 1);
    }
    // No later case touches slot 1, so it still holds 64 / 127 from the first case.
    EXPECT_FLOAT_EQ(engine->controllers[1], 0.503937f);
}

TEST_F(MidiDecodingTest, EverythingElseIsIgnored)
{
    send({ 0x90, 60, 90 });
    send({ 0xB0, 1, 30 });
    const auto before = observe();

    // Each message is well-formed or nearly so, yet none may touch the notes, the controller
    // slots, the bend or the counter.
    const juce::MidiMessage ignored[] = {
        raw({ 0xB0, 121, 0 }), // reset all controllers
        raw({ 0xB0, 64, 127 }), // sustain
        raw({ 0xB0, 7, 100 }),
        raw({ 0xB0, 0, 1 }),
        raw({ 0xA0, 60, 100 }), // polyphonic pressure
        raw({ 0xC0, 5 }),       // program change
        raw({ 0xF8 }),          // clock
        raw({ 0xFF }),          // reset
        raw({ 0xF2, 1, 2 }),    // song position
        raw({ 0x40, 60, 90 }),  // a data byte where a status byte belongs
        juce::MidiMessage::createSysExMessage("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10),
    };
    for (const auto& m : ignored)
    {
        send(m);
        EXPECT_TRUE(observe() == before) << m.getDescription();
    }
}

TEST_F(MidiDecodingTest, DataBytesWithTheTopBitSetStayInRange)
{
    // Each data byte is masked to seven bits: 0xC5 becomes 0x45, which is note 69 in word 1, bit
    // 5.
    send({ 0x90, 0xC5, 0x7F }); // note 0x45 = 69
    EXPECT_EQ(p.heldNoteBits[1].load(), std::uint64_t { 1 } << 5);
    EXPECT_EQ(p.heldNoteBits[0].load(), 0u);
    EXPECT_EQ(engine->heldNotes[engine->heldCount - 1].note, 69);

    send({ 0x90, 0xFF, 0xFF }); // note 127, velocity 127
    EXPECT_TRUE(held(127));
    EXPECT_GE(engine->heldNotes[engine->heldCount - 1].note, 0);
    EXPECT_LE(engine->heldNotes[engine->heldCount - 1].note, 127);

    // 0xBC masks to note 60 and 0x80 masks to velocity 0, so this note-on decodes as a note-off.
    send({ 0x90, 0xBC, 0x80 }); // velocity 0x80 is 0: a note-off for 60
    EXPECT_FALSE(held(60));

    send({ 0x80, 0xFF, 0xFF });
    EXPECT_FALSE(held(127));

    // 0x81 masks to controller 1 and 0xC0 masks to the value 64.
    send({ 0xB0, 0x81, 0xC0 }); // modulation wheel at 64
    EXPECT_FLOAT_EQ(engine->controllers[1], 64.0f / 127.0f);
    send({ 0xD0, 0xFF });
    EXPECT_EQ(engine->controllers[4], 1.0f);
    // Both bytes mask to 127, giving the bend's top value of 8191 / 8192.
    send({ 0xE0, 0xFF, 0xFF });
    EXPECT_EQ(engine->pitchBend, 0.99987793f);
    for (float c : engine->controllers)
    {
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f);
    }

    // Every status with every pair of top-bit data bytes stays in range.
    for (int status = 0x80; status <= 0xEF; ++status)
        for (int d1 : { 0x80, 0xBF, 0xFF })
            for (int d2 : { 0x80, 0xFF })
                send({ status, d1, d2 });
    // The loops send 112 statuses × 3 × 2 = 672 messages. Whatever notes they add or remove, the
    // engine stack must stay within 0 to 16.
    EXPECT_GE(engine->heldCount, 0);
    EXPECT_LE(engine->heldCount, 16);
}

TEST_F(MidiDecodingTest, TruncatedMessagesAreIgnored)
{
    send({ 0x90, 60, 90 });
    const auto before = observe();
    // Each message is at least one data byte short of what its status needs, so none may act. This
    // includes 0xB0 123, which in full form clears every note.
    for (const auto& m : { raw({ 0x90 }), raw({ 0x90, 61 }), raw({ 0x80, 60 }), raw({ 0xB0, 1 }),
                           raw({ 0xB0, 123 }), raw({ 0xE0, 5 }), raw({ 0xD0 }) })
    {
        send(m);
        EXPECT_TRUE(observe() == before) << m.getRawDataSize();
    }
}

} // namespace
} // namespace vorlith
