/*
 * Hosts the editor content and scales it to the window width. applyContentSize derives the resize
 * limits, aspect ratio and size from the content height and the scale stored in the processor.
 * Each resize applies the new scale as a transform and stores it back.
 */
#include "VorlithEsrajEditor.h"

#include "VorlithEsrajProcessor.h"

namespace vorlith
{

namespace
{

constexpr float minScale = 0.75f;
constexpr float maxScale = 2.0f;
constexpr float contentWidth = 1000.0f;

float limitScale(float s)
{
    if (s > maxScale)
        return maxScale;
    if (s < minScale)
        return minScale;
    return s;
}

} // namespace

VorlithEsrajEditor::VorlithEsrajEditor(VorlithEsrajProcessor& audioProcessor)
    : juce::AudioProcessorEditor(audioProcessor),
      proc(audioProcessor),
      sharedFaces(std::make_unique<std::shared_ptr<gui::Faces>>(gui::faces())),
      content(audioProcessor)
{
    addAndMakeVisible(content);
    // Cleared in the destructor so the processor never calls into a destroyed editor.
    proc.onPresetChanged = [this] { content.refreshPresetName(); };
    setResizable(true, true);
    applyContentSize();
    content.onSizeChanged = [this] { applyContentSize(); };
}

VorlithEsrajEditor::~VorlithEsrajEditor()
{
    proc.onPresetChanged = nullptr;
    content.onSizeChanged = nullptr;
}

void VorlithEsrajEditor::applyContentSize()
{
    // Read the scale first: setting the limits may resize the window, and
    // every resize stores a new scale.
    const float s = limitScale(proc.uiScale.load());
    const int h = content.getHeight();
    const float hf = static_cast<float>(h);

    // For a content height of 600, heights may range from 450 to 1200 and widths from 750 to 2000.
    // A stored scale of 1.25 gives a 1250 × 750 window.
    setResizeLimits(750, static_cast<int>(0.75f * hf), 2000, static_cast<int>(2.0f * hf));
    getConstrainer()->setFixedAspectRatio(1000.0 / static_cast<double>(h));
    setSize(juce::roundToInt(contentWidth * s), juce::roundToInt(hf * s));
}

void VorlithEsrajEditor::resized()
{
    const float s = static_cast<float>(getWidth()) / contentWidth;
    content.setTransform(juce::AffineTransform::scale(s));
    // Only the stored scale is clamped; the transform uses the raw width ratio.
    proc.uiScale.store(limitScale(s));
}

} // namespace vorlith
