#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorlith
{

// Companion of a slider bound to a parameter. The slider attachment begins
// the parameter's change gesture when a drag starts and ends it when the drag
// ends; if the slider goes away in the middle of a drag, the end never comes
// and the host would keep a gesture open for ever. The guard notices drags and
// ends that gesture itself when it is destroyed mid-drag.
//
// The slider's callbacks refer to the guard by address: a guard stays where it
// was attached until it is destroyed, and is destroyed before its slider.
struct DragGuard
{
    juce::Slider* slider = nullptr;
    juce::RangedAudioParameter* param = nullptr;
    bool active = false;

    DragGuard() = default;
    ~DragGuard();

    // Tracks drags of `target`; `parameter` may be null, in which case no
    // gesture is ever ended.
    void attach(juce::Slider& target, juce::RangedAudioParameter* parameter);

    DragGuard(const DragGuard&) = delete;
    DragGuard& operator=(const DragGuard&) = delete;
};

} // namespace vorlith
