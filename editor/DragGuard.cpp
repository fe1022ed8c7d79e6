/*
 * Tracks drags for the guard: attach makes the slider's drag callbacks set and clear `active`, and
 * the destructor unhooks them and ends any gesture still open.
 */
#include "DragGuard.h"

namespace vorlith
{

DragGuard::~DragGuard()
{
    if (slider != nullptr)
    {
        slider->onDragEnd = nullptr;
        slider->onDragStart = nullptr;
    }

    if (active && param != nullptr)
        param->endChangeGesture();
}

void DragGuard::attach(juce::Slider& target, juce::RangedAudioParameter* parameter)
{
    slider = &target;
    param = parameter;
    target.onDragStart = [this] { active = true; };
    target.onDragEnd = [this] { active = false; };
}

} // namespace vorlith
