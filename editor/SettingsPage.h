#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "DragGuard.h"

#include <memory>
#include <vector>

namespace vorlith
{

class VorlithEsrajProcessor;

// One choice box with its name label.
struct ChoiceControl
{
    juce::ComboBox combo { juce::String() };
    juce::Label label { juce::String(), juce::String() };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
};

// One small knob with its value box and name label. The guard comes last so
// it goes first, while slider and attachment still exist.
struct SettingsKnob
{
    juce::Slider slider;
    juce::Label label { juce::String(), juce::String() };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    DragGuard guard;
};

// The parameters without a control on the editor's face: six choice boxes for
// tuning and bow control, then twelve knobs in a grid of eight columns. Every
// control reaches its parameter only through the parameter tree's attachments.
class SettingsPage : public juce::Component
{
public:
    explicit SettingsPage(VorlithEsrajProcessor& processor);
    ~SettingsPage() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::vector<std::unique_ptr<SettingsKnob>> knobs;
    std::vector<std::unique_ptr<ChoiceControl>> choices;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE(SettingsPage)
};

} // namespace vorlith
