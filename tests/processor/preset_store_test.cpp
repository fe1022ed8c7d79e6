// Preset records, the embedded factory presets and the user preset folder,
// including what a damaged or hostile folder does to the store.

#include "PresetStore.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#if JUCE_LINUX || JUCE_MAC
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vorlith
{
namespace
{
using test::TempFolder;

// Chains the two public stages the same way a file load does: text to a JSON value, then the value
// to an optional preset.
std::optional<Preset> parseText(const std::string& json)
{
    return parsePreset(parsePresetText(juce::String::fromUTF8(json.data(), static_cast<int>(json.size()))));
}

// Keeps the store's order, so sorting can be checked by comparing plain vectors.
std::vector<std::string> namesOf(const std::vector<Preset>& presets)
{
    std::vector<std::string> names;
    for (const auto& p : presets)
        names.push_back(p.name);
    return names;
}

// A data folder with a "Presets" folder to drop files into.
struct UserFolder
{
    TempFolder temp;
    juce::File data = temp.file("data");
    // The store is given data and reads user presets from its Presets child.
    juce::File presets = data.getChildFile("Presets");

    // Creates Presets, and data along with it, so each test starts with an empty preset folder.
    UserFolder() { presets.createDirectory(); }

    // Writes raw bytes with replaceWithData, so NULs, invalid UTF-8 and a UTF-16 byte-order mark
    // reach the file unchanged. The file is returned so a test can change its permissions.
    juce::File write(const juce::String& fileName, const std::string& bytes) const
    {
        auto file = presets.getChildFile(fileName);
        file.replaceWithData(bytes.data(), bytes.size());
        return file;
    }

    // Loads factory presets first, then user ones, so tests can check both lists and look up keys
    // of either kind.
    PresetStore load() const
    {
        PresetStore store(data);
        store.loadFactoryPresets();
        store.loadUserPresets();
        return store;
    }
};

// Builds a minimal accepted preset with one param. Name and category are pasted in unescaped, so
// callers pass text with no quote or backslash.
std::string presetJson(const std::string& name, const std::string& category = "Room")
{
    return "{\"name\": \"" + name + "\", \"category\": \"" + category + "\", \"params\": {\"reverb\": 0.5}}";
}

// For example, depth 3 gives "x": [[]], which is the outer object plus two arrays.
std::string nested(int depth)
{
    // depth counts the outer object: {"name":..,"x":[[...]]}
    return "{\"name\": \"Deep\", \"category\": \"Room\", \"x\": " + std::string(static_cast<size_t>(depth - 1), '[')
           + std::string(static_cast<size_t>(depth - 1), ']') + "}";
}

//==============================================================================
struct FactoryExpectation
{
    const char* name;
    PresetCategory category;
    // The expected params of each factory preset; an empty map means the preset leaves every
    // parameter at its default.
    std::map<std::string, float> params;
};

TEST(FactoryPresets, ShippedResourceGivesTheFourteenPresetsInOrder)
{
    const std::vector<FactoryExpectation> expected {
        { "Concert", PresetCategory::Classic, {} },
        { "Mod Wheel Bow", PresetCategory::Classic, { { "breath", 1.0f } } },
        { "Expression Bow", PresetCategory::Classic, { { "breath", 3.0f } } },
        { "Yaman", PresetCategory::Raga, { { "thaat", 1.0f }, { "glide", 200.0f } } },
        { "Bhairavi", PresetCategory::Raga, { { "thaat", 8.0f }, { "glide", 220.0f } } },
        { "Kafi", PresetCategory::Raga, { { "thaat", 6.0f }, { "glide", 180.0f } } },
        { "Bhairav", PresetCategory::Raga, { { "thaat", 3.0f }, { "glide", 200.0f } } },
        { "Halo", PresetCategory::Character, { { "tarab", 1.0f }, { "reverb", 0.3f } } },
        { "Dry Strings", PresetCategory::Character, { { "tarab", 0.0f } } },
        { "Silken", PresetCategory::Character, { { "tone", -0.6f }, { "air", 0.25f }, { "chiff", 0.05f } } },
        { "Pressed", PresetCategory::Character, { { "tone", 0.6f }, { "air", 0.6f }, { "chiff", 0.5f } } },
        { "Low Esraj", PresetCategory::Classic, { { "size", 1.0f }, { "reverb", 0.3f } } },
        { "Close and Dry", PresetCategory::Room, { { "reverb", 0.0f } } },
        { "Concert Hall", PresetCategory::Room, { { "reverb", 0.45f }, { "room", 0.9f } } },
    };

    TempFolder temp;
    // The store's folder does not exist, which makes no difference to the factory list taken from
    // the embedded copy.
    PresetStore store(temp.file("absent"));
    store.loadFactoryPresets();

    ASSERT_EQ(store.factory.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& p = store.factory[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(p.name, expected[i].name);
        EXPECT_EQ(p.category, expected[i].category);
        // Compared as whole maps, so an extra or a missing ID in a factory preset fails.
        EXPECT_EQ(p.params, expected[i].params);
        EXPECT_TRUE(p.tags.empty());
        EXPECT_FALSE(p.description.empty());
        EXPECT_FALSE(p.isUser);
    }

    EXPECT_EQ(store.factory[0].description,
              "An esraj in D (main string G3, Sa string D3), every fret playable, the tarabs tuned to Bilawal. "
              "Mod wheel adds vibrato.");
    EXPECT_EQ(store.factory[13].description, "A long, open space.");

    // A key is the prefix plus the exact name, so a missing prefix, a different letter case or the
    // user prefix all find nothing.
    EXPECT_EQ(store.findPreset("factory/Concert"), &store.factory[0]);
    EXPECT_EQ(store.findPreset("factory/Concert Hall"), &store.factory[13]);
    EXPECT_EQ(store.findPreset("Concert"), nullptr);
    EXPECT_EQ(store.findPreset("factory/concert"), nullptr);
    EXPECT_EQ(store.findPreset("user/Concert"), nullptr);
    // loadUserPresets was never called, so the user list stays empty.
    EXPECT_TRUE(store.user.empty());
}

TEST(FactoryPresets, ResourceFileHasItsExactSizeAndMatchesTheEmbeddedCopy)
{
    // Finds the resource relative to this source file's path, two folders up.
    const auto file = juce::File(__FILE__).getParentDirectory().getChildFile("../../resources/factory.json");
    ASSERT_TRUE(file.existsAsFile());
    // The byte size is pinned, so any edit that changes the file's length fails here until this
    // number is updated.
    EXPECT_EQ(file.getSize(), 2868);

    TempFolder temp;
    PresetStore embedded(temp.file("absent"));
    embedded.loadFactoryPresets();
    PresetStore fromFile(temp.file("absent"));
    // Parses the file's text through loadFactoryPresetsFrom, so the file and the embedded copy
    // must agree entry by entry.
    fromFile.loadFactoryPresetsFrom(file.loadFileAsString());

    ASSERT_EQ(fromFile.factory.size(), embedded.factory.size());
    for (size_t i = 0; i < embedded.factory.size(); ++i)
    {
        EXPECT_EQ(fromFile.factory[i].name, embedded.factory[i].name);
        EXPECT_EQ(fromFile.factory[i].description, embedded.factory[i].description);
        EXPECT_EQ(fromFile.factory[i].params, embedded.factory[i].params);
    }
}

TEST(FactoryPresets, DamagedTextLeavesOnlyWhatParses)
{
    TempFolder temp;
    PresetStore store(temp.file("absent"));

    // Each call replaces the factory list. Unfinished JSON, presets given as an object and a bare
    // top-level array all leave it empty.
    store.loadFactoryPresetsFrom("{\"presets\": [");
    EXPECT_TRUE(store.factory.empty());

    store.loadFactoryPresetsFrom("{\"presets\": {\"name\": \"A\", \"category\": \"Room\"}}");
    EXPECT_TRUE(store.factory.empty());

    store.loadFactoryPresetsFrom("[{\"name\": \"A\", \"category\": \"Room\"}]");
    EXPECT_TRUE(store.factory.empty());

    // A rejected element is skipped, the rest keep their order (no sorting).
    store.loadFactoryPresetsFrom("{\"presets\": [" + juce::String(presetJson("Zed")) + ", {\"name\": \"\"}, 7, "
                                 + juce::String(presetJson("Alpha", "raga")) + "]}");
    // Zed stays ahead of Alpha although Alpha sorts first by name. The empty name and the number 7
    // are rejected, and the lowercase "raga" is accepted.
    EXPECT_EQ(namesOf(store.factory), (std::vector<std::string> { "Zed", "Alpha" }));
    // Presets from loadFactoryPresetsFrom are factory presets whatever their content.
    EXPECT_FALSE(store.factory[1].isUser);

    // A second load replaces rather than appends.
    store.loadFactoryPresets();
    EXPECT_EQ(store.factory.size(), 14u);
}

//==============================================================================
TEST(ParsePreset, NameAndCategoryRules)
{
    struct Case
    {
        std::string json;
        bool accepted;
        std::string name;
        PresetCategory category;
    };
    // Names are trimmed of surrounding whitespace, tabs included, and must not be empty after
    // trimming. Categories match in any letter case but reject leading or trailing spaces, extra
    // letters and look-alike characters. Only a top-level object is accepted.
    const std::vector<Case> cases {
        { "{\"name\": \"  Warm \\t\", \"category\": \"Classic\"}", true, "Warm", PresetCategory::Classic },
        { "{\"name\": \"Big\", \"category\": \"ROOM\"}", true, "Big", PresetCategory::Room },
        { "{\"name\": \"Big\", \"category\": \"cHaRaCtEr\"}", true, "Big", PresetCategory::Character },
        { "{\"name\": \"Big\", \"category\": \"raga\"}", true, "Big", PresetCategory::Raga },
        { "{\"name\": \"Big\", \"category\": \"Room \"}", false, "", {} },
        { "{\"name\": \"Big\", \"category\": \" Room\"}", false, "", {} },
        { "{\"name\": \"Big\", \"category\": \"Rooms\"}", false, "", {} },
        { "{\"name\": \"Big\", \"category\": \"R\xD0\xBE\xD0\xBEm\"}", false, "", {} },   // Cyrillic o
        { "{\"name\": \"Big\"}", false, "", {} },
        { "{\"name\": \"Big\", \"Category\": \"Room\"}", false, "", {} },                 // keys are exact
        { "{\"name\": \"\", \"category\": \"Room\"}", false, "", {} },
        { "{\"name\": \"  \\n \", \"category\": \"Room\"}", false, "", {} },
        { "{\"category\": \"Room\"}", false, "", {} },
        { "[{\"name\": \"Big\", \"category\": \"Room\"}]", false, "", {} },
        { "\"Big\"", false, "", {} },
        { "42", false, "", {} },
        { "name = Big", false, "", {} },
        { "", false, "", {} },
        { "{\"name\": \"Sa\xE2\x80\x99s \xC3\xA9t\xC3\xA9\", \"category\": \"Raga\"}", true,
          "Sa\xE2\x80\x99s \xC3\xA9t\xC3\xA9", PresetCategory::Raga },
        // A number where the name belongs is taken as its text.
        { "{\"name\": 42, \"category\": \"Room\"}", true, "42", PresetCategory::Room },
        // A character beyond U+FFFF escaped as two UTF-16 halves is that one
        // character; a half on its own becomes U+FFFD.
        { "{\"name\": \"Violin \\ud83c\\udfbb\", \"category\": \"Room\"}", true, "Violin \xF0\x9F\x8E\xBB",
          PresetCategory::Room },
        { "{\"name\": \"A\\ud83cB\", \"category\": \"Room\"}", true, "A\xEF\xBF\xBD" "B", PresetCategory::Room },
        { "{\"name\": \"A\\udfbb\", \"category\": \"Room\"}", true, "A\xEF\xBF\xBD", PresetCategory::Room },
        { "{\"name\": \"\\udfbb\\ud83c\", \"category\": \"Room\"}", true, "\xEF\xBF\xBD\xEF\xBF\xBD",
          PresetCategory::Room },
        { "{\"name\": \"\\u00e9t\\u00e9\", \"category\": \"Room\"}", true, "\xC3\xA9t\xC3\xA9", PresetCategory::Room },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        const auto preset = parseText(c.json);
        // Stops the case on a wrong acceptance so the field checks below never read an empty
        // optional.
        ASSERT_EQ(preset.has_value(), c.accepted);
        if (! preset)
            continue;
        EXPECT_EQ(preset->name, c.name);
        EXPECT_EQ(preset->category, c.category);
        EXPECT_FALSE(preset->isUser);
    }
}

TEST(ParsePreset, ParamsTakeNumbersAndBooleansOnly)
{
    // Mixes value types: only numbers and booleans survive, with booleans as 1 and 0. IDs are not
    // checked against the parameter list, so not_a_parameter and Room are kept as written.
    const auto preset = parseText(R"({"name": "P", "category": "Room", "params": {
        "reverb": 0.5, "sa": 7, "big": 5000000000, "neg": -1.25e1,
        "text": "0.7", "digits": "12", "nothing": null, "list": [1], "object": {"a": 1},
        "on": true, "off": false, "not_a_parameter": 3, "Room": 0.25}})");
    ASSERT_TRUE(preset.has_value());

    // 5000000000 does not fit in a 32-bit int yet arrives as a float, and -1.25e1 arrives as
    // -12.5.
    const std::map<std::string, float> expected {
        { "Room", 0.25f }, { "big", 5.0e9f }, { "neg", -12.5f }, { "not_a_parameter", 3.0f }, { "off", 0.0f },
        { "on", 1.0f }, { "reverb", 0.5f }, { "sa", 7.0f },
    };
    EXPECT_EQ(preset->params, expected);

    // Ordered by the IDs' bytes: capitals first.
    EXPECT_EQ(preset->params.begin()->first, "Room");

    // A value of the wrong type for params leaves the rest of the preset.
    for (const char* params : { "\"reverb\"", "[1, 2]", "3", "null" })
    {
        // A params value that is a string, array, number or null is dropped as a whole, while name
        // and category still make a valid preset.
        const auto p = parseText(std::string(R"({"name": "P", "category": "Room", "params": )") + params + "}");
        ASSERT_TRUE(p.has_value()) << params;
        EXPECT_TRUE(p->params.empty()) << params;
    }
}

TEST(ParsePreset, TagsAndDescription)
{
    // Tags keep only their string elements, in order; the number, null and nested array are
    // dropped. The description keeps its spaces untrimmed, unlike the name.
    auto p = parseText(R"({"name": "P", "category": "Room", "tags": ["warm", 3, "dark", null, ["x"]],
                           "description": "  two  spaces  "})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->tags, (std::vector<std::string> { "warm", "dark" }));
    EXPECT_EQ(p->description, "  two  spaces  ");

    // A tags value that is not an array gives no tags, and a missing description is empty.
    p = parseText(R"({"name": "P", "category": "Room", "tags": "warm"})");
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->tags.empty());
    EXPECT_TRUE(p->description.empty());
}

TEST(PresetOrder, KeysAndNameOrder)
{
    Preset a;
    a.name = "Concert";
    // A key is "factory/" or "user/" followed by the name, chosen by isUser.
    EXPECT_EQ(presetKey(a), "factory/Concert");
    a.isUser = true;
    EXPECT_EQ(presetKey(a), "user/Concert");

    // Builds two presets that differ only in name, so presetNameLess is tested on name order
    // alone.
    const auto less = [](const char* x, const char* y)
    {
        Preset p, q;
        p.name = x;
        q.name = y;
        return presetNameLess(p, q);
    };
    EXPECT_TRUE(less("Alpha", "alpha2"));     // a proper prefix sorts first
    EXPECT_FALSE(less("alpha2", "Alpha"));
    EXPECT_TRUE(less("alpha2", "beta"));
    EXPECT_TRUE(less("beta", "Zeta"));        // case ignored, unlike plain byte order
    // Neither order holds for names that are equal ignoring case.
    EXPECT_FALSE(less("ALPHA", "alpha"));     // equal after lower-casing
    EXPECT_FALSE(less("alpha", "ALPHA"));
    EXPECT_TRUE(less("Zeta", "\xC3\x89mile"));   // non-ASCII after every ASCII byte
    EXPECT_TRUE(less("_under", "Zeta"));      // compared lower-cased: '_' (0x5F) before 'z' (0x7A)
    EXPECT_FALSE(less("Zeta", "_under"));
}

//==============================================================================
TEST(UserPresets, FilesAreReadTrimmedCheckedAndSorted)
{
    UserFolder folder;
    // Twelve files, of which six are valid. The others are rejected for a category with a trailing
    // space, no category, a blank name, an array or wrapped object at the top level, or text that
    // is not JSON.
    folder.write("warm.esrajpreset", presetJson("  Warm  ", "Classic"));
    folder.write("loud.esrajpreset", presetJson("Loud", "ROOM"));
    folder.write("blank.esrajpreset", presetJson("Blank", "Room "));
    folder.write("nocat.esrajpreset", R"({"name": "NoCat"})");
    folder.write("empty-name.esrajpreset", presetJson("   "));
    folder.write("array.esrajpreset", "[" + presetJson("InArray") + "]");
    folder.write("wrapped.esrajpreset", "{\"presets\": [" + presetJson("Wrapped") + "]}");
    folder.write("text.esrajpreset", "not json at all");
    folder.write("b.esrajpreset", presetJson("beta"));
    folder.write("a.esrajpreset", presetJson("Zeta"));
    folder.write("z.esrajpreset", presetJson("alpha2"));
    folder.write("y.esrajpreset", presetJson("Alpha"));

    const auto store = folder.load();
    // Sorted by presetNameLess, not by file name: a.esrajpreset holds Zeta and comes last. "  Warm
    // " is loaded trimmed.
    EXPECT_EQ(namesOf(store.user),
              (std::vector<std::string> { "Alpha", "alpha2", "beta", "Loud", "Warm", "Zeta" }));
    for (const auto& p : store.user)
        EXPECT_TRUE(p.isUser) << p.name;

    const auto* warm = store.findPreset("user/Warm");
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(warm->category, PresetCategory::Classic);
    EXPECT_EQ(store.findPreset("user/Loud")->category, PresetCategory::Room);
    // A user preset is found only under its user key.
    EXPECT_EQ(store.findPreset("factory/Warm"), nullptr);
    EXPECT_EQ(store.factory.size(), 14u);
}

TEST(UserPresets, DuplicateNamesAndAUserConcert)
{
    UserFolder folder;
    folder.write("one.esrajpreset", presetJson("Concert", "Classic"));
    folder.write("two.esrajpreset", presetJson("Twin"));
    folder.write("three.esrajpreset", presetJson("Twin"));

    const auto store = folder.load();
    // Both Twin files are kept, and the user Concert sits beside the factory one without replacing
    // it.
    ASSERT_EQ(store.user.size(), 3u);
    EXPECT_EQ(presetKey(store.user[0]), "user/Concert");
    EXPECT_EQ(presetKey(store.user[1]), "user/Twin");
    EXPECT_EQ(presetKey(store.user[2]), "user/Twin");

    EXPECT_EQ(store.findPreset("factory/Concert"), &store.factory[0]);
    EXPECT_EQ(store.findPreset("user/Concert"), &store.user[0]);
    // findPreset returns the first entry with the key, so the later Twin cannot be reached by key.
    EXPECT_EQ(store.findPreset("user/Twin"), &store.user[1]);   // the first match
}

TEST(UserPresets, OnlyPresetFilesDirectlyInsideThePresetsFolder)
{
    UserFolder folder;
    folder.write("kept.esrajpreset", presetJson("Kept"));
    folder.write(".hidden.esrajpreset", presetJson("Hidden"));
    folder.write("old.esrajpreset.bak", presetJson("Backup"));
    folder.write("plain.json", presetJson("Json"));
    folder.write("noext", presetJson("NoExt"));
    folder.presets.getChildFile("sub").createDirectory();
    folder.write("sub/deep.esrajpreset", presetJson("Deep"));
    folder.presets.getChildFile("dir.esrajpreset").createDirectory();
    folder.data.getChildFile("outside.esrajpreset").replaceWithText(presetJson("Outside"));
    folder.write("upper.ESRAJPRESET", presetJson("Upper"));

    // Kept are regular files with the extension directly inside Presets, the dot-prefixed one
    // included. A .bak suffix, other extensions, no extension, a file in a subfolder, a folder
    // named like a preset and a file in data itself are all ignored.
    const auto store = folder.load();
    // The framework's search matches the extension in any letter case on
    // Windows, and (through its case-folding pattern match) on Linux too.
#if JUCE_WINDOWS || JUCE_LINUX
    EXPECT_EQ(namesOf(store.user), (std::vector<std::string> { "Hidden", "Kept", "Upper" }));
#else
    const auto names = namesOf(store.user);
    // Elsewhere only the first two names are checked, because whether Upper is found depends on
    // how the file search treats letter case there.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2), (std::vector<std::string> { "Hidden", "Kept" }));
#endif
}

TEST(UserPresets, MissingFoldersGiveNoUserPresetsAndCreateNothing)
{
    TempFolder temp;
    const auto data = temp.file("data");

    PresetStore missingData(data);
    // Loading from a data folder that does not exist gives no presets and must not create it.
    missingData.loadUserPresets();
    EXPECT_TRUE(missingData.user.empty());
    EXPECT_FALSE(data.exists());

    data.createDirectory();
    PresetStore missingPresets(data);
    missingPresets.loadUserPresets();
    EXPECT_TRUE(missingPresets.user.empty());
    EXPECT_FALSE(data.getChildFile("Presets").exists());

    // A plain file where the folder should be.
    data.getChildFile("Presets").replaceWithText(presetJson("NotAFolder"));
    PresetStore fileInstead(data);
    fileInstead.loadUserPresets();
    // A file named Presets is not read as a folder, so the preset inside it is not loaded.
    EXPECT_TRUE(fileInstead.user.empty());
}

TEST(UserPresets, LoadingLeavesTheFolderUntouched)
{
    UserFolder folder;
    folder.write("a.esrajpreset", presetJson("A"));
    folder.write("bad.esrajpreset", "{ broken");
    folder.write("other.txt", "x");

    // Records each path with its modification time and size, sorted, so any write, touch or new
    // file between the two snapshots changes the result.
    const auto snapshot = [&]
    {
        std::vector<std::pair<juce::String, juce::int64>> entries;
        for (const auto& f : folder.data.findChildFiles(juce::File::findFilesAndDirectories, true))
            entries.emplace_back(f.getFullPathName() + "|" + f.getLastModificationTime().toISO8601(true),
                                 f.getSize());
        std::sort(entries.begin(), entries.end());
        return entries;
    };

    const auto before = snapshot();
    const auto store = folder.load();
    // Only the valid preset loads; the broken file and the .txt file are left exactly as they
    // were.
    EXPECT_EQ(store.user.size(), 1u);
    EXPECT_EQ(snapshot(), before);
}

//==============================================================================
// Hostile or damaged folders: every case must still give a working store with
// the valid presets beside it.

TEST(UserPresetsBadInput, OversizedFilesAreSkippedWithoutReadingThemWhole)
{
    UserFolder folder;
    folder.write("good.esrajpreset", presetJson("Good"));

    // Valid presets padded with blanks: only the size decides.
    const auto padded = [](const std::string& json, std::int64_t totalBytes)
    { return json + std::string(static_cast<size_t>(totalBytes) - json.size(), ' '); };

    // The limit is inclusive: a file of exactly maxPresetFileBytes loads and one byte more is
    // skipped. The spaces keep each file valid JSON, so size alone decides.
    folder.write("at-limit.esrajpreset", padded(presetJson("AtLimit"), maxPresetFileBytes));
    folder.write("over-limit.esrajpreset", padded(presetJson("OverLimit"), maxPresetFileBytes + 1));
    folder.write("huge.esrajpreset", padded(presetJson("Huge"), 8 * 1024 * 1024));

    const auto store = folder.load();
    EXPECT_EQ(namesOf(store.user), (std::vector<std::string> { "AtLimit", "Good" }));
}

TEST(UserPresetsBadInput, DeepNestingIsRefusedBeforeParsing)
{
    // Far beyond what the recursive reader's stack could take.
    EXPECT_TRUE(parsePresetText(juce::String(nested(100000))).isVoid());
    // parsePresetText answers with a void value instead of recursing, both for deep arrays and for
    // an unclosed run of braces.
    EXPECT_TRUE(parsePresetText(juce::String(std::string(200000, '{'))).isVoid());

    // The depth limit is inclusive: nested(maxPresetJsonDepth) parses and one level more is
    // rejected.
    EXPECT_TRUE(parseText(nested(maxPresetJsonDepth)).has_value());
    EXPECT_FALSE(parseText(nested(maxPresetJsonDepth + 1)).has_value());

    // A hundred '[' followed by a hundred ']'. The checks below expect it to be accepted inside a
    // string and rejected as real nesting, even after a string full of ']' that must not lower the
    // count.
    const std::string deepTail = std::string(100, '[') + std::string(100, ']');

    // Brackets inside strings do not nest, in either kind of quote and past
    // escaped quotes.
    EXPECT_TRUE(parseText("{\"name\": \"" + deepTail + "\", \"category\": \"Room\"}").has_value());
    EXPECT_TRUE(parseText("{\"name\": \"a\\\"" + std::string(100, '[') + "\", \"category\": \"Room\"}")
                    .has_value());
    // A single-quoted string is also passed over when counting depth.
    EXPECT_TRUE(parseText("{\"name\": '" + std::string(100, '{') + "', \"category\": \"Room\"}").has_value());

    // Closing brackets inside a string cannot hide real nesting after it.
    EXPECT_FALSE(parseText("{\"name\": \"" + std::string(100, ']') + "\", \"category\": \"Room\", \"x\": "
                           + deepTail + "}")
                     .has_value());

    // The reader stops after the top-level object; what follows never nests.
    EXPECT_TRUE(parseText(presetJson("Tail") + deepTail).has_value());

    UserFolder folder;
    folder.write("good.esrajpreset", presetJson("Good"));
    folder.write("deep.esrajpreset", nested(100000));
    folder.write("deep-array.esrajpreset", std::string(500000, '['));
    // The deep files sit among a valid one; the store keeps Good and skips both without failing.
    const auto store = folder.load();
    EXPECT_EQ(namesOf(store.user), (std::vector<std::string> { "Good" }));
}

TEST(UserPresetsBadInput, BinaryAndBadlyEncodedFiles)
{
    UserFolder folder;
    folder.write("good.esrajpreset", presetJson("Good"));

    std::string binary;
    // A fixed seed gives the same random bytes on every run.
    juce::Random random(1234);
    for (int i = 0; i < 65536; ++i)
        binary.push_back(static_cast<char>(random.nextInt(256)));
    folder.write("binary.esrajpreset", binary);
    // The all-zero, empty and one-brace files are each rejected.
    folder.write("zeros.esrajpreset", std::string(4096, '\0'));
    folder.write("empty.esrajpreset", "");
    folder.write("one-byte.esrajpreset", "{");

    // A NUL inside ends the text; nothing after it is seen.
    folder.write("nul.esrajpreset", presetJson("BeforeNul").substr(0, 20) + std::string(1, '\0') + presetJson("X"));

    // Not valid UTF-8: the bytes are taken as Windows-1252 and come out as
    // valid UTF-8 (0xE9 is e-acute).
    folder.write("latin.esrajpreset", presetJson("Caf\xE9"));

    // A truncated multi-byte sequence right at the end of the file.
    folder.write("truncated.esrajpreset", presetJson("Cut") + "\xC9");

    // UTF-16 with a byte-order mark, as some editors save.
    const auto utf16 = juce::String(presetJson("Wide"));
    // Writes a little-endian UTF-16 byte-order mark, then each code unit with its low byte first.
    std::string wide = "\xFF\xFE";
    for (auto* p = utf16.toUTF16().getAddress(); *p != 0; ++p)
    {
        wide.push_back(static_cast<char>(*p & 0xff));
        wide.push_back(static_cast<char>(*p >> 8));
    }
    folder.write("wide.esrajpreset", wide);

    const auto store = folder.load();
    // Three of the eight added files load: the Latin-1 text, the file with a stray trailing byte
    // and the UTF-16 file. The NUL file is cut after its first 20 characters, mid-object, so it
    // fails along with the random, zero, empty and one-brace files.
    EXPECT_EQ(namesOf(store.user), (std::vector<std::string> { "Caf\xC3\xA9", "Cut", "Good", "Wide" }));
    // Every loaded name must be valid UTF-8, whatever the file's encoding.
    for (const auto& p : store.user)
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(p.name.c_str(), static_cast<int>(p.name.size())));
}

#if JUCE_LINUX || JUCE_MAC
// Runs only on Linux and macOS, where chmod, mkfifo, access and symlink are available.
TEST(UserPresetsBadInput, UnreadableFilesPipesAndLinks)
{
    UserFolder folder;
    folder.write("good.esrajpreset", presetJson("Good"));

    const auto locked = folder.write("locked.esrajpreset", presetJson("Locked"));
    // Mode 0 denies reading to any process that is not privileged.
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);
    // Root reads it anyway; either way the store must carry on.
    const bool lockedReadable = ::access(locked.getFullPathName().toRawUTF8(), R_OK) == 0;

    // A pipe with no writer would block the reader forever.
    const auto pipe = folder.presets.getChildFile("pipe.esrajpreset");
    // Opening a FIFO for reading blocks until a writer appears, so the load returning at all shows
    // the store did not wait on it.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0644), 0);

    // A link to an endless device, and a dangling link.
    ASSERT_EQ(::symlink("/dev/zero", folder.presets.getChildFile("zero.esrajpreset").getFullPathName().toRawUTF8()),
              0);
    // The dangling link points at a path that is never created, and the link above leads to
    // /dev/zero, whose reads never reach an end.
    ASSERT_EQ(::symlink(folder.presets.getChildFile("gone").getFullPathName().toRawUTF8(),
                        folder.presets.getChildFile("dangling.esrajpreset").getFullPathName().toRawUTF8()),
              0);

    // A link to a real preset file elsewhere is an ordinary preset.
    const auto elsewhere = folder.data.getChildFile("elsewhere.json");
    elsewhere.replaceWithText(presetJson("Linked"));
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(),
                        folder.presets.getChildFile("linked.esrajpreset").getFullPathName().toRawUTF8()),
              0);

    const auto store = folder.load();
    // Expected names in sorted order; Locked comes after Linked and is added only when this
    // process can still read it.
    std::vector<std::string> expected { "Good", "Linked" };
    if (lockedReadable)
        expected.push_back("Locked");
    EXPECT_EQ(namesOf(store.user), expected);

    ::chmod(locked.getFullPathName().toRawUTF8(), 0644);
}
#endif

} // namespace
} // namespace vorlith
