#include "VorlithEsrajProcessor.h"

#include <cmath>

namespace vorlith
{

namespace
{
constexpr float defaultScale = 0.8f;
constexpr float minScale = 0.75f;
constexpr float maxScale = 2.0f;

float restoredScale(const juce::var& stored)
{
    const auto scale = static_cast<float>(static_cast<double>(stored));
    // A text such as "nan" would slip through any clamp; the editor must
    // never be sized from it.
    if (std::isnan(scale))
        return defaultScale;
    return juce::jlimit(minScale, maxScale, scale);
}

// A parameter value that reads as not-a-number would pass every range clamp
// and reach the engine, whose filters would then never recover. Such a value
// is treated as missing, which gives the parameter its default.
void dropUnreadableValues(juce::ValueTree& tree)
{
    static const juce::Identifier valueID { "value" };
    for (auto child : tree)
        if (child.hasProperty(valueID) && std::isnan(static_cast<double>(child.getProperty(valueID))))
            child.removeProperty(valueID, nullptr);
}

void keepUnnamedParameters(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& apvts,
                           juce::ValueTree& tree)
{
    // A state from an older or foreign project may not name every parameter.
    // Those keep their current values; this framework version would otherwise
    // reset them to their defaults when it appends their missing children.
    static const juce::Identifier idID { "id" };
    static const juce::Identifier valueID { "value" };
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || tree.getChildWithProperty(idID, ranged->paramID).isValid())
            continue;

        juce::ValueTree child { "PARAM" };
        child.setProperty(idID, ranged->paramID, nullptr);
        child.setProperty(valueID, apvts.getRawParameterValue(ranged->paramID)->load(), nullptr);
        tree.appendChild(child, nullptr);
    }
}

// The framework's UTF-8 reader trusts its input: a lead byte that promises
// more bytes than follow makes it step over the end of the text, and the XML
// parser then reads past its buffer. A state block holds whatever the host's
// project file holds, so text that is not valid UTF-8 (up to its first zero
// byte, where reading stops) is refused like text that does not parse.
// Blocks the framework's own header checks refuse pass through to them.
bool textIsValidUtf8(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return true;

    return juce::CharPointer_UTF8::isValidString(static_cast<const char*>(data) + 8,
                                                 juce::jmin(length, sizeInBytes - 8));
}
} // namespace

void VorlithEsrajProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // copyState flushes the parameter values into the tree under its lock and
    // hands back a deep copy; our own properties go on the copy only.
    auto state = apvts.copyState();
    state.setProperty("uiScale", static_cast<double>(uiScale.load()), nullptr);
    state.setProperty("showKeys", showKeys.load(), nullptr);
    state.setProperty("preset", juce::String::fromUTF8(currentPresetKey.data(), static_cast<int>(currentPresetKey.size())), nullptr);
    state.setProperty("presetDirty", presetDirty.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VorlithEsrajProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // The framework's reader checks the size, the magic and the length field,
    // reads at most the announced text and stops at a zero byte.
    if (data == nullptr || ! textIsValidUtf8(data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    dropUnreadableValues(tree);
    keepUnnamedParameters(*this, apvts, tree);

    uiScale = restoredScale(tree.getProperty("uiScale", static_cast<double>(defaultScale)));
    showKeys = static_cast<bool>(tree.getProperty("showKeys", true));

    // Loading a project is not an edit: its parameter changes must not mark
    // the preset dirty.
    applyingPreset = true;
    apvts.replaceState(tree);
    applyingPreset = false;

    currentPresetKey = tree.getProperty("preset", juce::String()).toString().toStdString();
    presetDirty = static_cast<bool>(tree.getProperty("presetDirty", false));

    if (onPresetChanged)
        onPresetChanged();
}

} // namespace vorlith
