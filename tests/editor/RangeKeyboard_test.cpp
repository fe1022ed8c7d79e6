// The on-screen keyboard: which keys it shades and marks for a tuning, when it
// repaints, that its mouse notes reach the processor, and that held notes are
// tinted.

#include "EditorTestSupport.h"

namespace vorlith
{
namespace
{

using A = EditorTestAccess;

struct Tuning
{
    int sa;
    int thaat;
    int intonation;
    int offNotes;
    int size;
};

void setTuning(VorlithEsrajProcessor& p, const Tuning& t)
{
    test::setPlain(p, "sa", static_cast<float>(t.sa));
    test::setPlain(p, "thaat", static_cast<float>(t.thaat));
    test::setPlain(p, "intonation", static_cast<float>(t.intonation));
    test::setPlain(p, "off_notes", static_cast<float>(t.offNotes));
    test::setPlain(p, "size", static_cast<float>(t.size));
}

std::vector<int> notesWhere(const bool* table)
{
    std::vector<int> notes;
    for (int n = 0; n < 128; ++n)
        if (table[n])
            notes.push_back(n);
    return notes;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> notes;
    for (int n = from; n <= to; ++n)
        notes.push_back(n);
    return notes;
}

// A processor with its content (and so its keyboard), not on screen.
struct KeyboardFixture : public ::testing::Test
{
    test::ProcessorHarness proc;
    juce::MidiKeyboardState state;
    RangeKeyboard keyboard { *proc, state };

    void SetUp() override { keyboard.setBounds(0, 0, 940, 78); keyboard.setKeyWidth(24.736841f); }
};

struct TableCase
{
    const char* what;
    Tuning tuning;
    std::vector<int> playable;
    std::vector<int> tonic;
};

TEST_F(KeyboardFixture, PlayableAndSaTablesFollowTheTuning)
{
    const TableCase cases[] = {
        // Defaults: Sa D, Chromatic, Just, Snap, Esraj: 50 to 81 all playable.
        { "defaults", { 2, 10, 0, 0, 0 }, range(50, 81), { 50, 62, 74 } },
        // Snapping makes every note of the range playable, in any thaat.
        { "C Bilawal snap", { 0, 0, 1, 0, 0 }, range(48, 79), { 48, 60, 72 } },
        { "C Bilawal mute",
          { 0, 0, 1, 1, 0 },
          { 48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79 },
          { 48, 60, 72 } },
        { "C Pentatonic mute",
          { 0, 11, 0, 1, 0 },
          { 48, 50, 52, 55, 57, 60, 62, 64, 67, 69, 72, 74, 76, 79 },
          { 48, 60, 72 } },
        // The low instrument starts at the Pa below the lower Sa.
        { "D low esraj", { 2, 10, 0, 0, 1 }, range(45, 76), { 50, 62, 74 } },
        // Sa G: the middle Sa is G3.
        { "G Kafi mute", { 7, 6, 0, 1, 0 }, { 43, 45, 46, 48, 50, 52, 53, 55, 57, 58, 60, 62, 64, 65, 67, 69, 70, 72, 74 },
          { 43, 55, 67 } },
        // Sa on a black key: the Sa notes are black keys.
        { "C# Chromatic", { 1, 10, 0, 0, 0 }, range(49, 80), { 49, 61, 73 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        setTuning(*proc, c.tuning);
        keyboard.refreshKeyStates();
        EXPECT_EQ(notesWhere(A::playable(keyboard)), c.playable);
        EXPECT_EQ(notesWhere(A::tonic(keyboard)), c.tonic);
    }
}

TEST_F(KeyboardFixture, RepaintsOnlyWhenTablesOrNoteCounterChange)
{
    EXPECT_FALSE(keyboard.refreshKeyStates()) << "nothing changed since construction";

    // A4 moves every frequency but no key.
    test::setPlain(*proc, "a4", 452.0f);
    EXPECT_FALSE(keyboard.refreshKeyStates());

    // Under Chromatic, muting changes nothing either.
    test::setPlain(*proc, "off_notes", 1.0f);
    EXPECT_FALSE(keyboard.refreshKeyStates());

    test::setPlain(*proc, "thaat", 0.0f);
    EXPECT_TRUE(keyboard.refreshKeyStates()) << "Bilawal with Mute drops keys";
    EXPECT_FALSE(keyboard.refreshKeyStates());

    test::setPlain(*proc, "sa", 4.0f);
    EXPECT_TRUE(keyboard.refreshKeyStates());

    proc->noteChangeCount.fetch_add(1);
    EXPECT_TRUE(keyboard.refreshKeyStates());
    EXPECT_EQ(A::lastNoteChangeCount(keyboard), proc->noteChangeCount.load());
    EXPECT_FALSE(keyboard.refreshKeyStates());
}

TEST_F(KeyboardFixture, PollsThirtyTimesASecond)
{
    EXPECT_TRUE(A::poll(keyboard).isTimerRunning());
    EXPECT_EQ(A::poll(keyboard).getTimerInterval(), 1000 / 30);

    test::setPlain(*proc, "sa", 0.0f);
    proc->noteChangeCount.fetch_add(3);
    test::pump(150);
    EXPECT_EQ(A::lastNoteChangeCount(keyboard), 3);
    EXPECT_TRUE(A::tonic(keyboard)[60]);
    EXPECT_FALSE(keyboard.refreshKeyStates()) << "the poll has already taken the change";
}

TEST_F(KeyboardFixture, KeyboardIsLimitedAndInert)
{
    EXPECT_EQ(keyboard.getRangeStart(), 36);
    EXPECT_EQ(keyboard.getRangeEnd(), 100);
    EXPECT_EQ(keyboard.getOctaveForMiddleC(), 4);
    EXPECT_FALSE(keyboard.getWantsKeyboardFocus());
    EXPECT_EQ(keyboard.findColour(juce::MidiKeyboardComponent::keyDownOverlayColourId), juce::Colour(0x00000000));
    EXPECT_EQ(keyboard.findColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId),
              juce::Colour(0x40d8a660));
}

// Runs one audio block so that the processor takes queued keyboard notes and
// the given MIDI.
void processOneBlock(VorlithEsrajProcessor& p, juce::MidiBuffer midi = {})
{
    juce::AudioBuffer<float> audio(2, 64);
    p.processBlock(audio, midi);
}

bool held(VorlithEsrajProcessor& p, int note)
{
    return ((p.heldNoteBits[note / 64].load() >> (note % 64)) & 1u) != 0;
}

TEST(RangeKeyboardMouse, MouseNotesReachTheProcessor)
{
    test::ProcessorHarness proc;
    proc->uiScale = 1.0f;
    proc->prepareToPlay(48000.0, 64);
    auto editor = std::make_unique<VorlithEsrajEditor>(*proc);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& content = A::content(*editor);
    auto& keyboard = A::keyboard(content);
    test::Mouse mouse(*editor);

    // Press D4 (62) low on the key, where only the white key lies.
    const auto key = keyboard.getRectangleForKey(62);
    const auto at = editor->getLocalPoint(&keyboard, juce::Point<float>(key.getCentreX(), key.getBottom() - 6.0f));
    mouse.move(at);
    mouse.down(at);
    EXPECT_TRUE(A::keyboardState(content).isNoteOn(1, 62));
    EXPECT_FALSE(held(*proc, 62)) << "queued, not yet taken by the audio thread";

    processOneBlock(*proc);
    EXPECT_TRUE(held(*proc, 62));
    EXPECT_TRUE(keyboard.refreshKeyStates()) << "the note counter moved";

    mouse.up(at);
    processOneBlock(*proc);
    EXPECT_FALSE(held(*proc, 62));
    EXPECT_EQ(proc->heldNoteBits[0].load() | proc->heldNoteBits[1].load(), 0u);
}

TEST(RangeKeyboardMouse, ClosingTheWindowReleasesAHeldKey)
{
    test::ProcessorHarness proc;
    proc->uiScale = 1.0f;
    proc->prepareToPlay(48000.0, 64);
    auto editor = std::make_unique<VorlithEsrajEditor>(*proc);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& keyboard = A::keyboard(A::content(*editor));
    test::Mouse mouse(*editor);

    const auto key = keyboard.getRectangleForKey(64);
    const auto at = editor->getLocalPoint(&keyboard, juce::Point<float>(key.getCentreX(), key.getBottom() - 6.0f));
    mouse.move(at);
    mouse.down(at);
    processOneBlock(*proc);
    ASSERT_TRUE(held(*proc, 64));

    editor.reset(); // the button is still down
    test::Mouse::releaseEverywhere();
    processOneBlock(*proc);
    EXPECT_FALSE(held(*proc, 64));
}

// Colour of the middle of a key's lower part, and of the Sa dot's centre.
struct KeyPixels
{
    juce::Colour body;
    juce::Colour dot;
};

KeyPixels sampleKey(RangeKeyboard& keyboard, const juce::Image& img, int note)
{
    const auto r = keyboard.getRectangleForKey(note);
    const bool black = juce::MidiMessage::isMidiNoteBlack(note);
    const float y = black ? r.getY() + r.getHeight() * 0.5f : r.getBottom() - 5.0f;
    return { img.getPixelAt(juce::roundToInt(r.getCentreX() - (black ? 0.0f : 6.0f)), juce::roundToInt(y)),
             img.getPixelAt(juce::roundToInt(r.getCentreX()), juce::roundToInt(r.getBottom() - 16.0f)) };
}

bool isCrimsonTint(juce::Colour c)
{
    return c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 30;
}

bool isGold(juce::Colour c)
{
    return std::abs(c.getRed() - 0xd8) < 12 && std::abs(c.getGreen() - 0xa6) < 12 && std::abs(c.getBlue() - 0x60) < 12;
}

TEST(RangeKeyboardDrawing, HeldNotesTintShadingAndSaDots)
{
    test::ProcessorHarness proc;
    proc->prepareToPlay(48000.0, 64);
    juce::MidiKeyboardState state;
    RangeKeyboard keyboard(*proc, state);
    keyboard.setBounds(0, 0, 940, 78);
    keyboard.setKeyWidth(24.736841f);

    // Sa C, Bilawal, Mute: C# (61) and D# (63) cannot sound, D (62) can.
    setTuning(*proc, { 0, 0, 1, 1, 0 });
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, 0.8f), 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 61, 0.8f), 1); // unplayable, still marked held
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.8f), 2); // below the range, unplayable white
    processOneBlock(*proc, midi);
    ASSERT_TRUE(held(*proc, 62));
    ASSERT_TRUE(held(*proc, 61));
    keyboard.refreshKeyStates();

    const auto img = keyboard.createComponentSnapshot(keyboard.getLocalBounds(), true, 1.0f);

    const auto d4 = sampleKey(keyboard, img, 62);
    EXPECT_TRUE(isCrimsonTint(d4.body)) << d4.body.toDisplayString(true);

    const auto e4 = sampleKey(keyboard, img, 64); // playable, not held: the plain white key
    EXPECT_GT(e4.body.getBrightness(), 0.9f) << e4.body.toDisplayString(true);

    const auto cs4 = sampleKey(keyboard, img, 61); // unplayable black key, held: crimson over the shading
    EXPECT_TRUE(isCrimsonTint(cs4.body)) << cs4.body.toDisplayString(true);

    const auto ds4 = sampleKey(keyboard, img, 63); // unplayable black key, not held
    EXPECT_FALSE(isCrimsonTint(ds4.body));

    const auto e2 = sampleKey(keyboard, img, 40); // unplayable white key, held
    EXPECT_TRUE(isCrimsonTint(e2.body)) << e2.body.toDisplayString(true);
    const auto f2 = sampleKey(keyboard, img, 41); // unplayable white key: shaded dark
    EXPECT_LT(f2.body.getBrightness(), 0.45f) << f2.body.toDisplayString(true);

    // Sa dots on the playable Sa keys 48, 60, 72 and nowhere else.
    for (int n = 36; n <= 100; ++n)
    {
        if (juce::MidiMessage::isMidiNoteBlack(n))
            continue;
        const bool sa = (n == 48 || n == 60 || n == 72);
        EXPECT_EQ(isGold(sampleKey(keyboard, img, n).dot), sa) << n;
    }

    // An all-notes-off clears the marks and the next refresh repaints without tints.
    juce::MidiBuffer off;
    off.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    processOneBlock(*proc, off);
    EXPECT_TRUE(keyboard.refreshKeyStates());
    const auto after = keyboard.createComponentSnapshot(keyboard.getLocalBounds(), true, 1.0f);
    EXPECT_FALSE(isCrimsonTint(sampleKey(keyboard, after, 62).body));
}

TEST(RangeKeyboardDrawing, BlackKeySaHasNoDots)
{
    test::ProcessorHarness proc;
    juce::MidiKeyboardState state;
    RangeKeyboard keyboard(*proc, state);
    keyboard.setBounds(0, 0, 940, 78);
    keyboard.setKeyWidth(24.736841f);

    for (int sa : { 1, 3, 6, 8, 10 })
    {
        test::setPlain(*proc, "sa", static_cast<float>(sa));
        keyboard.refreshKeyStates();
        EXPECT_FALSE(notesWhere(A::tonic(keyboard)).empty());
        const auto img = keyboard.createComponentSnapshot(keyboard.getLocalBounds(), true, 1.0f);
        int gold = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                gold += isGold(img.getPixelAt(x, y)) ? 1 : 0;
        EXPECT_EQ(gold, 0) << "Sa " << sa;
    }

    // A white-key Sa does get its dots.
    test::setPlain(*proc, "sa", 2.0f);
    keyboard.refreshKeyStates();
    const auto img = keyboard.createComponentSnapshot(keyboard.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE(isGold(sampleKey(keyboard, img, 62).dot));
}

} // namespace
} // namespace vorlith
