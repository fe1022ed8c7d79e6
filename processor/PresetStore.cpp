#include "PresetStore.h"

#include "BinaryData.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace vorlith
{
namespace
{
constexpr std::array<const char*, 4> categoryNames { "Classic", "Character", "Raga", "Room" };

// Only ASCII capitals change; UTF-8 bytes of other letters stay as they are,
// so matching and sorting never depend on the user's locale.
std::string asciiLower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// JSON writes a character beyond U+FFFF as two escaped UTF-16 halves
// ("\ud83c\udfbb", as many tools do by default), and the framework's reader
// keeps each half as a character of its own. Text with surrogates is no
// valid UTF-8: a project saved with such a preset as its current one would
// not load again. A pair becomes the one character it encodes, and a lone
// half becomes U+FFFD.
std::string toStd(const juce::var& value)
{
    const auto text = value.toString();
    std::string out;
    out.reserve(text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = static_cast<std::uint32_t>(p.getAndAdvance());
        if (c >= 0xD800 && c <= 0xDFFF)
        {
            const auto low = static_cast<std::uint32_t>(*p);
            if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF)
            {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++p;
            }
            else
            {
                c = 0xFFFD;
            }
        }

        char bytes[4];
        const auto count = juce::CharPointer_UTF8::getBytesRequiredFor(static_cast<juce::juce_wchar>(c));
        juce::CharPointer_UTF8(bytes).write(static_cast<juce::juce_wchar>(c));
        out.append(bytes, count);
    }
    return out;
}

// Follows the reader's own tokenising (strings in double or single quotes,
// a backslash escaping the next character, the first top-level container
// ending the parse) so that the count equals the recursion depth it will
// reach on every prefix it accepts. Brackets inside strings do not count.
bool nestsWithin(const juce::String& text, int maxDepth)
{
    int depth = 0;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;

        if (c == '"' || c == '\'')
        {
            ++p;
            while (*p != 0 && *p != c)
            {
                if (*p == '\\' && p[1] != 0)
                    ++p;
                ++p;
            }
            if (*p == 0)
                break;   // unterminated: the reader fails here too
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            if (--depth <= 0)
                break;   // the reader ignores whatever follows the top level
        }
    }

    return true;
}

// Device files and pipes would block or never end when read; only plain
// files (or links to them) can hold a preset.
bool isRegularFile(const juce::File& file)
{
    std::error_code error;
    const std::filesystem::path path(reinterpret_cast<const char8_t*>(file.getFullPathName().toRawUTF8()));
    return std::filesystem::is_regular_file(path, error);
}

// The whole file as text, decoded as File::loadFileAsString does (UTF-8, or
// UTF-16 after a byte-order mark, or Windows-1252 when the bytes are not valid
// UTF-8). A file that cannot be opened gives the empty text. Empty optional
// when the file must not be read at all.
std::optional<juce::String> readPresetFile(const juce::File& file)
{
    if (! isRegularFile(file))
        return std::nullopt;

    juce::FileInputStream in(file);
    if (! in.openedOk())
        return juce::String();

    juce::MemoryOutputStream bytes;
    bytes.writeFromInputStream(in, maxPresetFileBytes + 1);
    if (static_cast<std::int64_t>(bytes.getDataSize()) > maxPresetFileBytes)
        return std::nullopt;

    return bytes.toString();
}
} // namespace

const char* categoryName(PresetCategory category)
{
    const auto index = static_cast<std::size_t>(category);
    return index < categoryNames.size() ? categoryNames[index] : "";
}

juce::var parsePresetText(const juce::String& text)
{
    if (! nestsWithin(text, maxPresetJsonDepth))
        return {};
    return juce::JSON::parse(text);
}

std::optional<Preset> parsePreset(const juce::var& json)
{
    const auto* object = json.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;

    Preset preset;
    preset.name = toStd(object->getProperty("name").toString().trim());

    const auto category = asciiLower(toStd(object->getProperty("category")));
    std::optional<PresetCategory> matched;
    for (std::size_t i = 0; i < categoryNames.size(); ++i)
        if (category == asciiLower(categoryNames[i]))
            matched = static_cast<PresetCategory>(i);

    if (! matched.has_value() || preset.name.empty())
        return std::nullopt;

    preset.category = *matched;
    preset.description = toStd(object->getProperty("description"));

    if (const auto* tags = object->getProperty("tags").getArray())
        for (const auto& tag : *tags)
            if (tag.isString())
                preset.tags.push_back(toStd(tag));

    if (auto* params = object->getProperty("params").getDynamicObject())
    {
        for (const auto& property : params->getProperties())
        {
            const auto& value = property.value;
            if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
                preset.params[property.name.toString().toStdString()] =
                    static_cast<float>(static_cast<double>(value));
        }
    }

    preset.isUser = false;
    return preset;
}

std::string presetKey(const Preset& p)
{
    return (p.isUser ? std::string("user/") : std::string("factory/")) + p.name;
}

bool presetNameLess(const Preset& a, const Preset& b)
{
    const auto left = asciiLower(a.name);
    const auto right = asciiLower(b.name);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](char x, char y)
                                        { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

void PresetStore::loadFactoryPresets()
{
    loadFactoryPresetsFrom(juce::String::fromUTF8(BinaryData::factory_json, BinaryData::factory_jsonSize));
}

void PresetStore::loadFactoryPresetsFrom(const juce::String& text)
{
    factory.clear();

    const auto parsed = parsePresetText(text);
    const auto* presets = parsed.getProperty("presets", juce::var()).getArray();
    if (presets == nullptr)
        return;

    for (const auto& element : *presets)
        if (auto preset = parsePreset(element))
            factory.push_back(std::move(*preset));
}

void PresetStore::loadUserPresets()
{
    user.clear();

    const auto presetFolder = folder.getChildFile("Presets");
    const auto files = presetFolder.findChildFiles(juce::File::findFiles, false, "*.esrajpreset");

    for (const auto& file : files)
    {
        const auto text = readPresetFile(file);
        if (! text.has_value())
            continue;

        if (auto preset = parsePreset(parsePresetText(*text)))
        {
            preset->isUser = true;
            user.push_back(std::move(*preset));
        }
    }

    std::sort(user.begin(), user.end(), presetNameLess);
}

const Preset* PresetStore::findPreset(const std::string& key) const
{
    for (const auto* list : { &factory, &user })
        for (const auto& preset : *list)
            if (presetKey(preset) == key)
                return &preset;
    return nullptr;
}

} // namespace vorlith
