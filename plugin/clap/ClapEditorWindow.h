#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vorlith
{

// The component that the CLAP module puts into the host's window: it owns
// the processor's editor, takes the editor's size, and tells its owner when
// the editor changed its own size (so that the host can follow).
//
// Sizes towards the host are physical pixels; the framework lays out in
// logical pixels, which differ by the platform's scale factor.
class ClapEditorWindow final : public juce::Component
{
public:
    ClapEditorWindow(std::unique_ptr<juce::AudioProcessorEditor> editor,
                     std::function<void(int physicalWidth, int physicalHeight)> onEditorResized);
    ~ClapEditorWindow() override;

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    // The platform scale: physical pixels per logical pixel.
    double physicalScale() const;

    juce::Rectangle<int> physicalSize() const;

    // The size the editor would take for a requested physical size.
    juce::Rectangle<int> constrainPhysical(int width, int height) const;

    // Takes a size given by the host (physical pixels), as constrained.
    void setPhysicalSize(int width, int height);

    void resized() override;
    void childBoundsChanged(juce::Component* child) override;
    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::function<void(int, int)> onEditorResized;
    bool resizingFromHost = false;
};

} // namespace vorlith
