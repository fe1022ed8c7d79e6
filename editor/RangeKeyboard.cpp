/*
 * Draws the on-screen keyboard over notes 36 to 100 and plays it into the processor. A 30 Hz timer
 * rebuilds a tuning map from a parameter snapshot to mark which notes are playable and which are
 * the tonic. It repaints only when those marks or the processor's note-change count differ. Held
 * notes are read from the processor's bit words at paint time. The Player listener forwards the
 * key state's note-ons and note-offs to pushKeyboardNote, with velocity 0 meaning release.
 */
#include "RangeKeyboard.h"

#include "EsrajLook.h"
#include "TuningMap.h"
#include "VorlithEsrajProcessor.h"

#include <algorithm>

namespace vorlith
{

RangeKeyboard::RangeKeyboard(VorlithEsrajProcessor& processor, juce::MidiKeyboardState& stateToShow)
    : juce::MidiKeyboardComponent(stateToShow, juce::KeyboardComponentBase::horizontalKeyboard),
      proc(processor),
      keyState(stateToShow),
      poll([this] { refreshKeyStates(); })
{
    // The Player reaches the processor through its owner, so the owner is set before the Player is
    // added as a listener.
    player.owner = this;

    setAvailableRange(36, 100);
    setOctaveForMiddleC(4);
    // A pressed key shows nothing of its own: it turns crimson once the
    // processor has taken the note, so the tint always tells what sounds.
    setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::Colour(0x00000000));
    setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, juce::Colour(0x40d8a660));
    setWantsKeyboardFocus(false);
    // With no computer-key mappings and no keyboard focus, typing never plays notes.
    clearKeyMappings();
    keyState.addListener(&player);
    // Fills playable and tonic before the first paint instead of waiting for the first tick.
    refreshKeyStates();
    poll.startTimerHz(30);
}

RangeKeyboard::~RangeKeyboard()
{
    // A key still held with the mouse when the window closes would never get
    // its release, and the engine would bow that note for ever: release every
    // key of our state while the player still listens.
    keyState.allNotesOff(0);
    keyState.removeListener(&player);
}

bool RangeKeyboard::refreshKeyStates()
{
    EngineParams p;
    proc.snapshotParameters(p);

    TuningMap m;
    buildTuningMap(m, p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, static_cast<double>(p.a4), p.size == 1);

    bool newPlayable[128];
    bool newTonic[128];
    for (int n = 0; n < 128; ++n)
    {
        newPlayable[n] = m.noteToFret[static_cast<size_t>(n)] >= 0;
        // A note is a tonic when it is playable and a whole number of octaves from sa. C++ % keeps
        // the sign, so notes below sa also give 0 exactly at octaves: with sa 61, note 49 gives
        // -12 % 12 = 0.
        newTonic[n] = newPlayable[n] && (n - p.sa) % 12 == 0;
    }

    const int count = proc.noteChangeCount.load();

    // Comparing the count lets a note change with unchanged marks still trigger a repaint, so the
    // held-note tints follow the processor.
    if (std::equal(newPlayable, newPlayable + 128, playable) && std::equal(newTonic, newTonic + 128, tonic)
        && count == lastNoteChangeCount)
        return false;

    std::copy(newPlayable, newPlayable + 128, playable);
    std::copy(newTonic, newTonic + 128, tonic);
    lastNoteChangeCount = count;
    repaint();
    return true;
}

bool RangeKeyboard::isHeld(int note) const
{
    // Each word holds 64 notes, so note 69 is bit 5 of word 1; note must lie in 0..127, which both
    // draw methods check first.
    const auto word = proc.heldNoteBits[note / 64].load();
    return ((word >> (note % 64)) & 1u) != 0;
}

void RangeKeyboard::drawWhiteNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area,
                                  bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote(midiNoteNumber, g, area, isDown, isOver, lineColour, textColour);

    if (midiNoteNumber < 0 || midiNoteNumber > 127)
        return;

    // Unplayable keys are dimmed first, so a held one still shows crimson on top.
    if (!playable[midiNoteNumber])
    {
        g.setColour(juce::Colour(0xb817110d));
        g.fillRect(area);
    }

    if (isHeld(midiNoteNumber))
    {
        g.setColour(juce::Colour(0xcc8e2a35));
        g.fillRect(area);
    }

    if (playable[midiNoteNumber] && tonic[midiNoteNumber])
    {
        g.setColour(juce::Colour(palette::gold));
        // A 7-unit gold dot centred 16 units above the key's bottom.
        g.fillEllipse(area.getX() + area.getWidth() / 2.0f - 3.5f, area.getY() + area.getHeight() - 19.5f, 7.0f,
                      7.0f);
    }
}

void RangeKeyboard::drawBlackNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area,
                                  bool isDown, bool isOver, juce::Colour noteFillColour)
{
    juce::MidiKeyboardComponent::drawBlackNote(midiNoteNumber, g, area, isDown, isOver, noteFillColour);

    if (midiNoteNumber < 0 || midiNoteNumber > 127)
        return;

    if (!playable[midiNoteNumber])
    {
        g.setColour(juce::Colour(0x993a3632));
        g.fillRect(area);
    }

    if (isHeld(midiNoteNumber))
    {
        g.setColour(juce::Colour(0xcc8e2a35));
        g.fillRect(area);
    }
}

void RangeKeyboard::Player::handleNoteOn(juce::MidiKeyboardState*, int, int midiNoteNumber, float velocity)
{
    owner->proc.pushKeyboardNote(midiNoteNumber, velocity);
}

void RangeKeyboard::Player::handleNoteOff(juce::MidiKeyboardState*, int, int midiNoteNumber, float)
{
    owner->proc.pushKeyboardNote(midiNoteNumber, 0.0f);
}

} // namespace vorlith
