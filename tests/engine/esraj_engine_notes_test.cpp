/*
 * Tests the engine's note handling: the stack of held notes, legato glides and jumps, the choice
 * between the two main strings, the bow target derived from velocity or a controller, the velocity
 * curve, and notes that cannot be played. Each test gets a fresh engine at 48 kHz built from the
 * fixture's params. A test that edits params calls reapply, which passes the new values to the
 * same engine without preparing it again. freqOf and notes read the engine's tuning table and
 * held-note stack directly, so expectations can be written in terms of the engine's own
 * frequencies.
 */
#include "EsrajEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using test::preparedEngine;

// Default tuning: Sa D, chromatic, just. String 0 is open on D3 (note 50),
// string 1 on G3 (note 55); notes 50-54 play on string 0, 55-81 on string 1.
class EsrajEngineNotes : public ::testing::Test {
protected:
    // Runs before each test, so every test starts from the default EngineParams and an empty note
    // stack.
    void SetUp() override { engine = preparedEngine(48000.0, params); }
    // Only updates parameters; held notes, controllers and voice state stay as they were.
    void reapply() { engine->setParameters(params); }
    float freqOf(int note) const
    {
        const EsrajEngine& e = *engine;
        // Looks up the note's fret in noteToFret and reads that entry's frequency; an off-scale
        // note maps to -1 (see UnplayableNotes), so this helper is called only with playable
        // notes.
        return static_cast<float>(e.tuning.entries[static_cast<std::size_t>(e.tuning.noteToFret[note])].freq);
    }
    std::vector<int> notes() const
    {
        std::vector<int> v;
        // Lists the stack oldest first, so the sounding note is last.
        for (int i = 0; i < engine->heldCount; ++i)
            v.push_back(engine->heldNotes[i].note);
        return v;
    }
    EngineParams params;
    std::unique_ptr<EsrajEngine> engine;
};

// Pressing 60 again moves it to the top instead of adding a second entry, so the stack reads 62,
// 60; removing 62 leaves only 60.
TEST_F(EsrajEngineNotes, SameNoteTwiceIsStackedOnceAsTheNewest)
{
    EsrajEngine& e = *engine;
    e.noteOn(60, 0.5f);
    e.noteOn(62, 0.5f);
    e.noteOn(60, 0.5f);
    EXPECT_EQ(notes(), (std::vector<int> { 62, 60 }));
    e.removeHeldNote(62);
    EXPECT_EQ(notes(), (std::vector<int> { 60 }));
}

TEST_F(EsrajEngineNotes, LegatoGlidesThereAndBack)
{
    EsrajEngine& e = *engine;
    e.noteOn(60, 1.0f);
    // With nothing held before it, the first note is neither legato nor gliding: logFreq jumps
    // straight to the note's log frequency.
    EXPECT_FALSE(e.legatoNote);
    EXPECT_FALSE(e.glideActive);
    EXPECT_EQ(e.logFreq, std::log(freqOf(60)));
    EXPECT_EQ(e.noteVelocity, 1.0f);
    test::render(e, 100);

    // A note pressed while another is held is legato: the pitch glides toward the new target, and
    // the velocity moves only 0.3 of the way toward the new one, 1 + 0.3 × (0.5 - 1) = 0.85.
    e.noteOn(64, 0.5f);
    EXPECT_TRUE(e.legatoNote);
    EXPECT_TRUE(e.glideActive);
    EXPECT_EQ(e.slideRate, 0.0f);
    EXPECT_EQ(e.targetFreq, freqOf(64));
    EXPECT_NE(e.logFreq, std::log(freqOf(64))); // glides from A
    EXPECT_FLOAT_EQ(e.noteVelocity, 1.0f + 0.3f * (0.5f - 1.0f));
    const float velocity = e.noteVelocity;
    test::render(e, 100);

    // Releasing the newest note glides back to the note still held, without changing the velocity
    // or lifting the bow.
    e.noteOff(64);
    EXPECT_EQ(e.targetFreq, freqOf(60));
    EXPECT_TRUE(e.glideActive);
    EXPECT_EQ(e.noteVelocity, velocity);
    EXPECT_TRUE(e.noteHeld);
    EXPECT_GT(e.bowTarget, 0.0f);

    // Releasing the last held note empties the stack and brings the bow target to zero.
    e.noteOff(60);
    EXPECT_FALSE(e.noteHeld);
    EXPECT_EQ(e.bowTarget, 0.0f);
    EXPECT_EQ(e.heldCount, 0);
}

TEST_F(EsrajEngineNotes, ReleasingTheOlderNoteKeepsTheNewerSounding)
{
    EsrajEngine& e = *engine;
    e.noteOn(60, 1.0f);
    e.noteOn(64, 1.0f);
    e.noteOff(60);
    EXPECT_EQ(e.targetFreq, freqOf(64));
    EXPECT_TRUE(e.noteHeld);
    EXPECT_GT(e.bowTarget, 0.0f);
    EXPECT_EQ(notes(), (std::vector<int> { 64 }));
}

TEST_F(EsrajEngineNotes, WithoutGlideLegatoSlidesFastAndFreshNotesJump)
{
    params.glide = 0.0f;
    reapply();
    EsrajEngine& e = *engine;
    e.noteOn(60, 1.0f);
    EXPECT_EQ(e.slideRate, 0.0f);
    EXPECT_EQ(e.logFreq, std::log(freqOf(60)));
    e.noteOn(62, 1.0f); // legato, same string
    // With glide at 0, legato on the same string sets a fast slide rate instead of a glide, and
    // logFreq has not moved yet when noteOn returns.
    EXPECT_EQ(e.slideRate, 199.99998f);
    EXPECT_FALSE(e.glideActive);
    EXPECT_EQ(e.logFreq, std::log(freqOf(60)));
    // Note 52 belongs to string 0, so the change of string makes the pitch jump and resets the
    // slide rate.
    e.noteOn(52, 1.0f); // legato onto the Sa string: a jump
    EXPECT_EQ(e.activeString, 0);
    EXPECT_EQ(e.slideRate, 0.0f);
    EXPECT_EQ(e.logFreq, std::log(freqOf(52)));
}

TEST_F(EsrajEngineNotes, LegatoSelectionOnASilentVoiceJumps)
{
    EsrajEngine& e = *engine;
    e.noteOn(60, 1.0f);
    // With the voice silent, a legato selection still flags a glide but sets logFreq to the target
    // at once.
    e.voiceActive = false; // as after the voice fell silent
    e.selectString(freqOf(62), true);
    EXPECT_TRUE(e.glideActive);
    EXPECT_EQ(e.logFreq, std::log(freqOf(62)));
}

TEST_F(EsrajEngineNotes, BowTargetFollowsTheChosenControl)
{
    EsrajEngine& e = *engine;
    // Velocity: (0.55 s + 0.05) (0.75 expression + 0.25).
    e.noteOn(60, 1.0f);
    // In the default velocity mode with full expression, (0.55 × 1 + 0.05) × (0.75 × 1 + 0.25) =
    // 0.6; with controller 3 at 0 only the 0.25 term is left, giving 0.15.
    EXPECT_FLOAT_EQ(e.bowTarget, 0.6f);
    e.setController(3, 0.0f);
    EXPECT_FLOAT_EQ(e.bowTarget, 0.25f * (0.55f * 1.0f + 0.05f));
    e.setController(1, 0.9f); // the wheel does not drive the bow here
    EXPECT_FLOAT_EQ(e.bowTarget, 0.25f * (0.55f * 1.0f + 0.05f));
    e.setController(3, 1.0f);
    e.allNotesOff();

    // Each breath mode reads the controller with the same index and scales it by 0.66; the loop
    // before noteOn sets controller 3 to 1 and the others to 0, so `before` is 1 only in mode 3.
    // Values above 1 are clamped to 1 (0.66), and negative values give 0.
    for (int mode = 1; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        params.breath = static_cast<BowControl>(mode);
        reapply();
        for (int c = 1; c <= 4; ++c)
            e.setController(c, c == 3 ? 1.0f : 0.0f);
        const float before = e.controllers[mode];
        e.noteOn(60, 1.0f);
        EXPECT_TRUE(e.noteHeld);
        EXPECT_TRUE(e.voiceActive);
        EXPECT_FLOAT_EQ(e.bowTarget, 0.66f * before);
        e.setController(mode, 0.5f);
        EXPECT_FLOAT_EQ(e.bowTarget, 0.33f);
        e.setController(mode, 7.0f); // clamped
        EXPECT_FLOAT_EQ(e.bowTarget, 0.66f);
        e.setController(mode, -1.0f);
        EXPECT_EQ(e.bowTarget, 0.0f);
        e.allNotesOff();
        EXPECT_EQ(e.bowTarget, 0.0f);
    }
}

// In mod-wheel mode a wheel at 0 still holds the note and keeps the voice active, but it does not
// bow.
TEST_F(EsrajEngineNotes, ModWheelAtZeroHoldsTheNoteWithoutBow)
{
    params.breath = BowControl::ModWheel;
    reapply();
    EsrajEngine& e = *engine;
    e.noteOn(60, 1.0f);
    EXPECT_TRUE(e.noteHeld);
    EXPECT_TRUE(e.voiceActive);
    EXPECT_EQ(e.bowTarget, 0.0f);
    e.setController(1, 0.8f);
    EXPECT_FLOAT_EQ(e.bowTarget, 0.66f * 0.8f);
}

TEST_F(EsrajEngineNotes, UnplayableNotes)
{
    // thaat 0 with offNotes 1 leaves note 51 unplayable, which the ASSERT confirms through the -1
    // fret.
    params.thaat = 0; // Bilawal on D: C#-... note 51 (D#) is off the scale
    params.offNotes = 1; // Mute
    reapply();
    EsrajEngine& e = *engine;
    ASSERT_EQ(e.tuning.noteToFret[51], -1);
    // Nothing bowed: held on the stack, but no sound.
    e.noteOn(51, 1.0f);
    EXPECT_FALSE(e.noteHeld);
    EXPECT_EQ(e.bowTarget, 0.0f);
    EXPECT_FALSE(e.voiceActive);
    EXPECT_EQ(notes(), (std::vector<int> { 51 }));
    // While a note is bowed, an unplayable one keeps it sounding.
    e.noteOn(62, 1.0f);
    const float target = e.targetFreq;
    // An unplayable note can go on top of the stack without changing the sounding note's frequency
    // or velocity.
    e.noteOn(51, 0.2f);
    EXPECT_TRUE(e.noteHeld);
    EXPECT_EQ(e.targetFreq, target);
    EXPECT_EQ(e.noteVelocity, 1.0f);
    EXPECT_EQ(notes(), (std::vector<int> { 62, 51 }));
    // Releasing the playable one finds no playable fallback.
    e.noteOff(62);
    EXPECT_FALSE(e.noteHeld);
    EXPECT_EQ(e.bowTarget, 0.0f);
    // Notes outside MIDI's range neither crash nor sound.
    e.noteOn(-5, 1.0f);
    e.noteOn(400, 1.0f);
    e.noteOff(-5);
    EXPECT_FALSE(e.noteHeld);
}

// velCurve 1 takes the square root (0.25 → 0.5), velCurve -1 squares (0.5 → 0.25), and a velocity
// above 1 ends up at 1.
TEST_F(EsrajEngineNotes, VelocityCurveShapesVelocity)
{
    EsrajEngine& e = *engine;
    params.velCurve = 1.0f;
    reapply();
    e.noteOn(60, 0.25f);
    EXPECT_FLOAT_EQ(e.noteVelocity, 0.5f); // square root
    e.allNotesOff();
    params.velCurve = -1.0f;
    reapply();
    e.noteOn(60, 0.5f);
    EXPECT_FLOAT_EQ(e.noteVelocity, 0.25f); // square
    e.allNotesOff();
    e.noteOn(61, 1.5f);
    EXPECT_EQ(e.noteVelocity, 1.0f); // at most 1
}

TEST_F(EsrajEngineNotes, FreshStrokeTurnsOrChangesTheBow)
{
    EsrajEngine& e = *engine;
    // Bow at rest: the direction flips at once and any change is cancelled.
    e.reversing = true;
    e.noteOn(60, 1.0f);
    EXPECT_EQ(e.bowDirection, -1.0f);
    EXPECT_FALSE(e.reversing);
    EXPECT_EQ(e.strokeLeft, 1.0f);
    EXPECT_EQ(e.reversalPhase, 1.0f);
    EXPECT_EQ(e.noteTime, 0.0f);
    // Scratch on a quiet string: chiff (0.6 s + 0.4).
    EXPECT_FLOAT_EQ(e.scratchAmp, 0.2f * 1.0f);

    // Bow moving: a new stroke begins with a bow change, direction unchanged.
    test::render(e, 4000);
    // After 4000 samples the bow envelope is above 0.02, so the next fresh note counts as a bow
    // change: `reversing` is set and the direction stays -1. The scratch must lie between 0.1 and
    // 1 times 0.2 × (0.6 × 0.5 + 0.4) = 0.14.
    ASSERT_GT(e.bowEnv, 0.02f);
    e.noteOff(60);
    e.noteOn(62, 0.5f);
    EXPECT_FALSE(e.legatoNote);
    EXPECT_TRUE(e.reversing);
    EXPECT_EQ(e.bowDirection, -1.0f);
    EXPECT_EQ(e.strokeLeft, 1.0f);
    // The ringing string masks part of the scratch.
    EXPECT_LT(e.scratchAmp, 0.2f * (0.6f * 0.5f + 0.4f));
    EXPECT_GE(e.scratchAmp, 0.1f * 0.2f * (0.6f * 0.5f + 0.4f));
}

TEST_F(EsrajEngineNotes, StringChoiceAtTheMainStringsEdge)
{
    EsrajEngine& e = *engine;
    // 0.985 of string 1's open frequency is the lowest frequency assigned to string 1; the next
    // float below it goes to string 0.
    const float edge = 0.985f * e.openFreq[1];
    e.selectString(edge, false);
    EXPECT_EQ(e.activeString, 1);
    e.selectString(std::nextafter(edge, 0.0f), false);
    EXPECT_EQ(e.activeString, 0);
}

TEST_F(EsrajEngineNotes, ChangingStringLetsTheOldOneRingAndDamps)
{
    EsrajEngine& e = *engine;
    e.noteOn(52, 1.0f);
    EXPECT_EQ(e.activeString, 0);
    test::render(e, 2000);
    // Setting muStatic beforehand shows that changing strings resets the new string's friction to
    // its defaults.
    e.strings[1].muStatic = 0.5f;
    e.noteOn(64, 1.0f); // legato, but on the other string: a jump
    EXPECT_EQ(e.activeString, 1);
    EXPECT_FALSE(e.glideActive);
    EXPECT_EQ(e.slideRate, 0.0f);
    EXPECT_EQ(e.logFreq, std::log(freqOf(64)));
    EXPECT_EQ(e.dampTimer[0], 1.0f);
    EXPECT_EQ(e.dampTimer[1], 0.0f);
    EXPECT_EQ(e.tunedFreq[0], e.openFreq[0]);
    const float r = static_cast<float>(e.strings[0].rate);
    // The expected bridge cutoff is the smaller of 0.45 times the string's rate and 9000 × √(open
    // / 440); the expected pole is then computed with 96000 as the divisor.
    const float fb = std::min(0.45f * r, 9000.0f * std::sqrt(e.openFreq[0] / 440.0f));
    EXPECT_EQ(e.strings[0].bridgePole, static_cast<float>(std::exp(static_cast<double>(-6.2831855f * fb) / 96000.0)));
    EXPECT_EQ(e.strings[0].nutReflection, 0.995f);
    // The new string starts afresh.
    EXPECT_EQ(e.strings[1].muStatic, 0.8f);
    EXPECT_EQ(e.strings[1].staticJitter, 0.25f);
    EXPECT_TRUE(e.strings[1].sticking);
    // Each string's stick generator restarts from a fixed state when that string is selected; both
    // values are expected exactly.
    EXPECT_EQ(e.strings[1].stickRng.state, 32220u);
    e.noteOn(50, 1.0f);
    EXPECT_EQ(e.strings[0].stickRng.state, 24301u);
}

// The stack holds 16 notes. A 17th note sounds but is not stored, so releasing it brings back the
// 16th note, 55 + 15 = 70.
TEST_F(EsrajEngineNotes, SeventeenthNoteSoundsButIsNotStacked)
{
    EsrajEngine& e = *engine;
    for (int n = 0; n < 16; ++n)
        e.noteOn(55 + n, 1.0f);
    EXPECT_EQ(e.heldCount, 16);
    e.noteOn(75, 1.0f);
    EXPECT_EQ(e.heldCount, 16);
    EXPECT_EQ(e.targetFreq, freqOf(75));
    e.noteOff(75);
    EXPECT_EQ(e.heldCount, 16);
    EXPECT_EQ(e.targetFreq, freqOf(70)); // the 16th sounds again
    EXPECT_TRUE(e.noteHeld);
}

// allNotesOff clears the stack and the bow but leaves the voice active until it falls silent, and
// keeps pitch, string, controllers and pitch bend.
TEST_F(EsrajEngineNotes, AllNotesOffKeepsPitchStringAndControllers)
{
    EsrajEngine& e = *engine;
    e.setController(2, 0.4f);
    e.setPitchBend(0.3f);
    e.noteOn(64, 1.0f);
    const float logFreq = e.logFreq;
    e.allNotesOff();
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_FALSE(e.noteHeld);
    EXPECT_EQ(e.bowTarget, 0.0f);
    EXPECT_TRUE(e.voiceActive); // until the voice falls silent
    EXPECT_EQ(e.logFreq, logFreq);
    EXPECT_EQ(e.activeString, 1);
    EXPECT_EQ(e.controllers[2], 0.4f);
    EXPECT_EQ(e.pitchBend, 0.3f);
}

TEST_F(EsrajEngineNotes, ControllerAndBendInputsAreClampedOrIgnored)
{
    EsrajEngine& e = *engine;
    // Pitch bend is clamped to [-1, 1]; controller indices 0, 5 and -1 are ignored, so all five
    // stored controller values stay as they were.
    e.setPitchBend(3.0f);
    EXPECT_EQ(e.pitchBend, 1.0f);
    e.setPitchBend(-3.0f);
    EXPECT_EQ(e.pitchBend, -1.0f);
    const float before[5] = { e.controllers[0], e.controllers[1], e.controllers[2], e.controllers[3],
                              e.controllers[4] };
    e.setController(0, 0.5f);
    e.setController(5, 0.5f);
    e.setController(-1, 0.5f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(e.controllers[i], before[i]);
}

} // namespace
} // namespace vorlith
