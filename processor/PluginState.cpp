#include "VorlithEsrajProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Every '&' must begin a reference the framework's reader handles soundly:
// one of the five predefined entities, or a character reference to a code
// point other than 0, a surrogate or one beyond U+10FFFF. The reader steps
// over the character after a bad hexadecimal reference whatever it is (the
// end of the text included), and turns an oversized one into a code point
// that cannot be encoded.
bool referencesAreSound(std::string_view xml)
{
    for (auto pos = xml.find('&'); pos != std::string_view::npos; pos = xml.find('&', pos + 1))
    {
        const auto rest = xml.substr(pos + 1);
        const auto end = rest.find(';');
        if (end == std::string_view::npos || end == 0 || end > 8)
            return false;

        const auto name = rest.substr(0, end);
        if (name[0] != '#')
        {
            std::string lower(name);
            for (auto& c : lower)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            if (lower != "amp" && lower != "quot" && lower != "apos" && lower != "lt" && lower != "gt")
                return false;
            continue;
        }

        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const auto digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;

        std::uint32_t code = 0;
        for (const char c : digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(c))
                                  : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (digit < 0)
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
        }

        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

// UTF-8 in its strict, shortest form. The framework's reader decodes what
// the standard forbids (overlong forms, encoded surrogates, code points past
// U+10FFFF) into characters that it then writes back differently, as a lone
// byte or as a reference that no reader accepts: a project would load once
// and lose everything at its next save.
bool isStrictUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;

        // How many continuation bytes follow, and the range the first of them
        // must lie in so that the sequence is the shortest form of a scalar
        // value.
        int more = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            more = 1;
        else if (lead == 0xE0)
            more = 2, low = 0xA0;
        else if (lead == 0xED)
            more = 2, high = 0x9F; // D800..DFFF are surrogates
        else if (lead >= 0xE1 && lead <= 0xEF)
            more = 2;
        else if (lead == 0xF0)
            more = 3, low = 0x90;
        else if (lead == 0xF4)
            more = 3, high = 0x8F; // nothing above U+10FFFF
        else if (lead >= 0xF1 && lead <= 0xF3)
            more = 3;
        else
            return false; // a stray continuation byte, C0, C1 or F5..FF

        if (end - p < more || *p < low || *p > high)
            return false;
        for (int i = 1; i < more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more;
    }
    return true;
}

// The framework's XML reader has faults that a state block can reach, and a
// state block holds whatever the host's project file holds:
// - its UTF-8 reader trusts its input: a lead byte that promises more bytes
//   than follow makes it step over the end of the text, and the parser then
//   reads past its buffer; malformed sequences come back as other text when
//   saved (see isStrictUtf8);
// - a processing instruction ("<?...?>") inside an element, followed by
//   text, sends the parser round the same loop for ever, and a document type
//   declaration can bring one in through an entity;
// - malformed references (see referencesAreSound).
// The processor never writes any of these (its one processing instruction is
// the XML declaration before the root), so such text is refused like text
// that does not parse. Reading stops at the first zero byte, and so does this
// check. Blocks the framework's own header checks refuse pass to them.
bool textIsSafeToParse(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return true;

    const auto* text = static_cast<const char*>(data) + 8;
    auto size = static_cast<std::size_t>(juce::jmin(length, sizeInBytes - 8));
    if (const auto* zero = static_cast<const char*>(std::memchr(text, 0, size)))
        size = static_cast<std::size_t>(zero - text);

    const std::string_view xml(text, size);
    if (! isStrictUtf8(xml) || xml.find("<!DOCTYPE") != std::string_view::npos || ! referencesAreSound(xml))
        return false;

    // The first '<' that opens neither a processing instruction nor a
    // comment or declaration starts the root element.
    std::size_t root = 0;
    while ((root = xml.find('<', root)) != std::string_view::npos && root + 1 < xml.size()
           && (xml[root + 1] == '?' || xml[root + 1] == '!'))
        ++root;

    return root == std::string_view::npos || xml.find("<?", root) == std::string_view::npos;
}

// Whatever a load accepts, the next save must write a block that loads back
// to the same state, or the host's project is lost one save later. The
// framework's reader takes much that its writer puts differently: an
// attribute named twice (the tree reads the first value, the writer keeps the
// last), characters that come back as references the reader refuses, and
// whatever else its reader and writer disagree on. So the tree is written
// the way a save writes it, and read back through these same checks: only a
// tree that comes back equal is taken.
bool survivesSaving(const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    const auto size = static_cast<int>(block.getSize());
    if (! textIsSafeToParse(block.getData(), size))
        return false;

    const auto again = juce::AudioProcessor::getXmlFromBinary(block.getData(), size);
    return again != nullptr && juce::ValueTree::fromXml(*again).isEquivalentTo(tree);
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
    applyState(data, sizeInBytes);
}

bool VorlithEsrajProcessor::applyState(const void* data, int sizeInBytes)
{
    // The framework's reader checks the size, the magic and the length field,
    // reads at most the announced text and stops at a zero byte.
    if (data == nullptr || ! textIsSafeToParse(data, sizeInBytes))
        return false;

    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(apvts.state.getType().toString()))
        return false;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (! survivesSaving(tree))
        return false;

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
    return true;
}

} // namespace vorlith
