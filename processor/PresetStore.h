#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith
{

// The four kinds of preset; the numbers are what the category names map to.
enum class PresetCategory : std::int32_t
{
    Classic = 0,
    Character = 1,
    Raga = 2,
    Room = 3
};

// A named set of plain parameter values, made only by parsePreset.
struct Preset
{
    std::string name;                      // UTF-8, never empty, trimmed
    PresetCategory category = PresetCategory::Classic;
    std::vector<std::string> tags;         // UTF-8, in file order
    std::string description;               // UTF-8
    std::map<std::string, float> params;   // parameter ID -> plain value
    bool isUser = false;
};

// The category's display name: "Classic", "Character", "Raga" or "Room".
const char* categoryName(PresetCategory category);

// A user preset file larger than this is not read at all. A preset is a few
// hundred bytes; without a bound, one stray multi-gigabyte file named
// *.esrajpreset would be pulled into memory whole while the host waits for
// the instance. The bound is kept well below a megabyte because the
// framework's JSON object reader is quadratic in the number of keys: a
// 256 KiB file of keys parses in about a tenth of a second, a 1 MiB one in
// about two.
inline constexpr std::int64_t maxPresetFileBytes = 256 * 1024;

// The framework's JSON reader descends recursively, one stack frame pair per
// nesting level. Text that nests deeper than this is refused before parsing,
// so that a hostile file cannot exhaust the (possibly small) stack of the
// host thread that creates the instance. Presets themselves nest 2 deep.
inline constexpr int maxPresetJsonDepth = 64;

// Reads one JSON preset object as parsed by juce::JSON::parse. Empty when the
// value is not an object, the trimmed name is empty, or the category is not
// one of the four names (ASCII letter case ignored). isUser is left false.
std::optional<Preset> parsePreset(const juce::var& json);

// Parses preset text the way the loaders do: refuses text nested deeper than
// maxPresetJsonDepth, otherwise juce::JSON::parse (void when it fails).
juce::var parsePresetText(const juce::String& text);

// "factory/" or "user/" followed by the name's bytes.
std::string presetKey(const Preset& p);

// Byte-wise order of the names after ASCII lower-casing.
bool presetNameLess(const Preset& a, const Preset& b);

// The embedded factory presets and the user's preset files. Filled once while
// the processor is constructed and only read afterwards, so readers take no
// lock. Nothing here ever writes, renames or deletes a file.
struct PresetStore
{
    explicit PresetStore(juce::File dataFolder) : folder(std::move(dataFolder)) {}

    juce::File folder;
    std::vector<Preset> factory;   // resource order
    std::vector<Preset> user;      // sorted by presetNameLess

    // Fills factory from the embedded "factory.json".
    void loadFactoryPresets();

    // Fills user from the *.esrajpreset files directly inside folder/Presets.
    void loadUserPresets();

    // The first preset with this key, factory list first; null when none.
    const Preset* findPreset(const std::string& key) const;

    // The factory loader's work on a given text, so that the shipped text and
    // damaged variants of it take the same road.
    void loadFactoryPresetsFrom(const juce::String& text);
};

} // namespace vorlith
