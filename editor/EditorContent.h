#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "DragGuard.h"
#include "EsrajLook.h"
#include "RangeKeyboard.h"
#include "SettingsPage.h"

#include <functional>
#include <memory>
#include <vector>

namespace vorlith
{

class VorlithEsrajProcessor;

// One of the six large knobs. The guard comes last so it goes first, while
// slider and attachment still exist.
struct MainKnob
{
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::String name;
    juce::String leftLabel;
    juce::String rightLabel;
    DragGuard guard;
};

// Everything the user sees and touches, laid out in a fixed space 1000 units
// wide and 664 high (760 with the on-screen keyboard); the editor scales this
// space as a whole. `look` comes before every control so it outlives them.
class EditorContent : public juce::Component
{
public:
    explicit EditorContent(VorlithEsrajProcessor& processor);
    ~EditorContent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Shows the current preset's name, with " *" while it has been changed.
    void refreshPresetName();

    // Swaps the bowing slider for the settings page.
    void showSettings(bool on);

    // Shows or hides the on-screen keyboard, remembers the choice in the
    // processor and makes the content taller or shorter.
    void showKeyboard(bool on);

    // Called after showKeyboard has changed the content's height.
    std::function<void()> onSizeChanged;

private:
    VorlithEsrajProcessor& proc;
    EsrajLook look;
    juce::Image background;
    std::vector<std::unique_ptr<MainKnob>> knobs;
    juce::Slider bowing;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> bowingAttachment;
    DragGuard bowingGuard;
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextButton settingsButton;
    juce::TextButton keyboardButton;
    juce::Label presetName;
    SettingsPage settings;
    juce::MidiKeyboardState keyboardState;
    RangeKeyboard keyboard;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE(EditorContent)
};

// Keeps a mouse click on any control below `parent` from taking the keyboard
// focus, so that clicking the editor never steals keys from the host. Text
// editors are left alone: they need the focus to be typed into.
void disableClickFocus(juce::Component& parent);

} // namespace vorlith
