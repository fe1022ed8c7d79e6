#include "VorlithEsrajProcessor.h"

#include <cmath>
#include <functional>
#include <memory>

namespace vorlith
{
namespace
{
using ValueToText = std::function<juce::String(float, int)>;
using TextToValue = std::function<float(const juce::String&)>;
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Every parameter carries version hint 1: the hosts' identifiers for the
// parameters must never change for saved projects and automation.
constexpr int versionHint = 1;

// Without a text-to-value function of its own a parameter reads typed text
// the framework's way: the number at the start of the text, as a plain value.
void addFloatParameter(Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
                       float defaultValue, ValueToText valueToText, TextToValue textToValue = {})
{
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction(std::move(valueToText));
    if (textToValue)
        attributes = std::move(attributes).withValueFromStringFunction(std::move(textToValue));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, versionHint }, name, range,
                                                           defaultValue, std::move(attributes)));
}

void addChoiceParameter(Layout& layout, const char* id, const char* name, juce::StringArray choices, int defaultIndex)
{
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { id, versionHint }, name, choices,
                                                            defaultIndex));
}

// Whole percent, exact halves to the even neighbour (roundToInt).
ValueToText percent()
{
    return [](float value, int) { return juce::String(juce::roundToInt(value * 100.0f)) + " %"; };
}

// Digits with at most one decimal point, after an optional sign.
bool isPlainNumber(const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    bool digits = false, point = false;
    for (; ! p.isEmpty(); ++p)
    {
        if (*p >= '0' && *p <= '9')
            digits = true;
        else if (*p == '.' && ! point)
            point = true;
        else
            return false;
    }
    return digits;
}

// A host user who types back what a percent parameter shows ("50 %", or
// "50%") must get that value, not the number clamped to 1. A bare number is
// still a plain value ("0.5" is 50 %), as hosts and automation lanes send it.
TextToValue percentFromText()
{
    return [](const juce::String& text)
    {
        const auto trimmed = text.trim();
        if (trimmed.endsWithChar('%'))
            if (const auto number = trimmed.dropLastCharacters(1).trimEnd(); isPlainNumber(number))
                return number.getFloatValue() / 100.0f;
        return text.getFloatValue();
    };
}

// Rounds half away from zero at the shown precision first, so the text never
// disagrees with a value that sits exactly on a half; the + 0.0f keeps a
// value that rounds to zero from showing as "-0.00".
ValueToText fixed(int decimals, const char* suffix)
{
    return [decimals, suffix](float value, int)
    {
        float scale = 1.0f;
        for (int i = 0; i < decimals; ++i)
            scale *= 10.0f;

        const float rounded = std::round(value * scale) / scale + 0.0f;
        return juce::String(static_cast<double>(rounded), decimals) + suffix;
    };
}

// The skew that puts `centre` at the middle of the knob, worked out in single
// precision as the framework's own setSkewForCentre does.
float skewForCentre(float start, float end, float centre)
{
    return std::log(0.5f) / std::log((centre - start) / (end - start));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VorlithEsrajProcessor::createLayout()
{
    Layout layout;

    const juce::NormalisableRange<float> unit { 0.0f, 1.0f, 0.01f };
    const juce::NormalisableRange<float> bipolar { -1.0f, 1.0f, 0.01f };

    // Glide is felt logarithmically: 60 ms sits at the knob's centre.
    const juce::NormalisableRange<float> glideRange { 0.0f, 600.0f, 1.0f, skewForCentre(0.0f, 600.0f, 60.0f) };

    // Envelope scales: 1x (unchanged) at the centre, quarter to four times.
    const juce::NormalisableRange<float> scaleRange { 0.25f, 4.0f, 0.01f, skewForCentre(0.25f, 4.0f, 1.0f) };

    const auto glideText = [](float value, int) -> juce::String
    {
        if (value < 0.5f)
            return "Off";
        return juce::String(juce::roundToInt(value)) + " ms";
    };

    const auto scaleText = [](float value, int) { return juce::String(static_cast<double>(value), 2) + "x"; };

    const auto semitoneText = [](float value, int) { return juce::String(juce::roundToInt(value)) + " st"; };

    addFloatParameter(layout, "air", "Rosin", unit, 0.5f, percent(), percentFromText());
    addFloatParameter(layout, "tone", "Tone", bipolar, 0.0f, fixed(2, ""));
    addFloatParameter(layout, "vibrato", "Vibrato", unit, 0.15f, percent(), percentFromText());
    addFloatParameter(layout, "reverb", "Reverb", unit, 0.25f, percent(), percentFromText());

    addChoiceParameter(layout, "sa", "Sa", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 2);
    addChoiceParameter(layout, "thaat", "Thaat",
                       { "Bilawal", "Kalyan", "Khamaj", "Bhairav", "Poorvi", "Marwa", "Kafi", "Asavari", "Bhairavi",
                         "Todi", "Chromatic", "Pentatonic" },
                       10);
    addChoiceParameter(layout, "intonation", "Intonation", { "Just", "Equal" }, 0);
    addChoiceParameter(layout, "off_notes", "Off-raga Notes", { "Snap", "Mute" }, 0);
    addChoiceParameter(layout, "size", "Instrument", { "Esraj", "Low Esraj" }, 0);
    addChoiceParameter(layout, "breath", "Bow Control",
                       { "Velocity", "Mod Wheel", "Breath (CC2)", "Expression (CC11)", "Aftertouch" }, 0);

    addFloatParameter(layout, "a4", "A4 Tuning", { 415.0f, 466.0f, 0.1f }, 440.0f, fixed(1, " Hz"));
    addFloatParameter(layout, "glide", "Glide", glideRange, 150.0f, glideText);
    addFloatParameter(layout, "attack", "Attack", scaleRange, 1.0f, scaleText);
    addFloatParameter(layout, "release", "Release", scaleRange, 1.0f, scaleText);
    addFloatParameter(layout, "chiff", "Scratch", unit, 0.2f, percent(), percentFromText());
    addFloatParameter(layout, "vib_rate", "Vibrato Rate", { 3.0f, 8.0f, 0.01f }, 5.5f, fixed(2, " Hz"));
    addFloatParameter(layout, "vib_delay", "Vibrato Delay", { 0.0f, 2.0f, 0.01f }, 0.3f, fixed(2, " s"));
    addFloatParameter(layout, "vel_curve", "Velocity Curve", bipolar, 0.0f, fixed(2, ""));
    addFloatParameter(layout, "bend_range", "Bend Range", { 0.0f, 12.0f, 1.0f }, 2.0f, semitoneText);
    addFloatParameter(layout, "volume", "Volume", { -24.0f, 12.0f, 0.1f }, 0.0f, fixed(1, " dB"));
    addFloatParameter(layout, "room", "Room Size", unit, 0.45f, percent(), percentFromText());
    addFloatParameter(layout, "eq_low", "Bass EQ", { -12.0f, 12.0f, 0.1f }, 0.0f, fixed(1, " dB"));
    addFloatParameter(layout, "eq_high", "Treble EQ", { -12.0f, 12.0f, 0.1f }, 0.0f, fixed(1, " dB"));
    addFloatParameter(layout, "tarab", "Tarab", unit, 0.6f, percent(), percentFromText());
    addFloatParameter(layout, "bowing", "Bowing", unit, 0.3f, percent(), percentFromText());

    return layout;
}

} // namespace vorlith
