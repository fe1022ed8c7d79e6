#include "VorlithEsrajProcessor.h"

#include <functional>
#include <vector>

namespace vorlith
{

void VorlithEsrajProcessor::applyPreset(const Preset& preset)
{
    applyingPreset = true;

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;

        float normalised = ranged->getDefaultValue();
        const auto found = preset.params.find(ranged->paramID.toStdString());
        if (found != preset.params.end())
        {
            const auto& range = ranged->getNormalisableRange();
            float v = found->second;
            if (v > range.end)
                v = range.end;
            else if (range.start > v)
                v = range.start;
            normalised = ranged->convertTo0to1(v);
        }

        // One gesture per parameter, changed or not, so the host records the
        // preset as a whole.
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost(normalised);
        ranged->endChangeGesture();
    }

    applyingPreset = false;
    currentPresetKey = presetKey(preset);
    presetDirty = false;

    if (onPresetChanged)
        onPresetChanged();
}

void VorlithEsrajProcessor::stepPreset(int delta)
{
    std::vector<std::reference_wrapper<const Preset>> all;
    all.reserve(presetStore.factory.size() + presetStore.user.size());
    for (const auto& p : presetStore.factory)
        all.emplace_back(p);
    for (const auto& p : presetStore.user)
        all.emplace_back(p);

    const int n = static_cast<int>(all.size());
    if (n == 0)
        return;

    // Names need not be unique; counting from the last match keeps stepping
    // moving forward through a run of equal keys.
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (presetKey(all[static_cast<std::size_t>(i)].get()) == currentPresetKey)
            found = i;

    int target = 0;
    if (found < 0)
        target = delta <= 0 ? n - 1 : 0;
    else
        target = static_cast<int>(((static_cast<long long>(found) + delta) % n + n) % n);

    applyPreset(all[static_cast<std::size_t>(target)].get());
}

void VorlithEsrajProcessor::parameterChanged(const juce::String&, float)
{
    // May run on the audio thread under host automation: one load, one
    // exchange, and only the clean-to-dirty change schedules the update.
    if (applyingPreset)
        return;
    if (! presetDirty.exchange(true))
        triggerAsyncUpdate();
}

void VorlithEsrajProcessor::handleAsyncUpdate()
{
    if (onPresetChanged)
        onPresetChanged();
}

} // namespace vorlith
