#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "TimedCallback.h"

namespace vorlith
{

class VorlithEsrajProcessor;

// The on-screen keyboard, notes 36 to 100. Mouse notes go to the processor's
// keyboard queue and so reach the engine like MIDI; keys the current tuning
// cannot play are shaded, every playable Sa carries a gold dot, and every note
// the processor counts as held is tinted crimson. It learns all of this by
// polling the processor and never touches the engine.
class RangeKeyboard : public juce::MidiKeyboardComponent
{
public:
    RangeKeyboard(VorlithEsrajProcessor& processor, juce::MidiKeyboardState& stateToShow);
    ~RangeKeyboard() override;

    // Recomputes the playable and Sa tables from the current parameters and
    // reads the processor's note counter; repaints and returns true only when
    // one of them differs from the last refresh.
    bool refreshKeyStates();

    void drawWhiteNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                       bool isOver, juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                       bool isOver, juce::Colour noteFillColour) override;

private:
    // Forwards the keyboard state's notes (from the mouse) to the processor.
    struct Player : public juce::MidiKeyboardState::Listener
    {
        RangeKeyboard* owner = nullptr;

        void handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
        void handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    };

    bool isHeld(int note) const;

    VorlithEsrajProcessor& proc;
    juce::MidiKeyboardState& keyState;
    bool playable[128] {};
    bool tonic[128] {};
    int lastNoteChangeCount = 0;
    Player player;
    TimedCallback poll;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE(RangeKeyboard)
};

} // namespace vorlith
