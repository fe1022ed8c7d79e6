#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EditorContent.h"
#include "Faces.h"

#include <memory>

namespace vorlith
{

class VorlithEsrajProcessor;

// The plug-in window: a thin frame that scales the fixed 1000-unit content to
// its own width, keeps the content's aspect ratio, and remembers its scale in
// the processor so a reopened window or a reloaded project comes back at the
// same size.
class VorlithEsrajEditor : public juce::AudioProcessorEditor
{
public:
    explicit VorlithEsrajEditor(VorlithEsrajProcessor& audioProcessor);
    ~VorlithEsrajEditor() override;

    void resized() override;

    // Sizes the window for the content's current height at the stored scale.
    void applyContentSize();

private:
    VorlithEsrajProcessor& proc;
    // Taken before the content is built and let go after it has gone, so the
    // content's fonts all come from the one shared set.
    std::unique_ptr<std::shared_ptr<gui::Faces>> sharedFaces;
    EditorContent content;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE(VorlithEsrajEditor)
};

} // namespace vorlith
