// A user preset file's bytes, decoded and parsed the way the preset store
// reads a file from the data folder, then applied to the parameters. A file
// is the user's (or anybody's) to write: whatever it holds, parsing must not
// crash or recurse without bound, an accepted preset must meet the record's
// rules, and applying it must leave every parameter in range and the sound
// bounded.

#include "FuzzSupport.h"

#include <cstdint>

namespace
{
using namespace vorlith;

VorlithEsrajProcessor* proc = nullptr; // lives until the process ends

int nesting(const juce::var& v)
{
    int deepest = 0;
    if (const auto* array = v.getArray())
        for (const auto& element : *array)
            deepest = std::max(deepest, nesting(element));
    else if (auto* object = v.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = std::max(deepest, nesting(property.value));
    else
        return 0;
    return deepest + 1;
}

bool isTrimmed(const std::string& s)
{
    const auto text = juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
    return text == text.trim();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    proc = fuzz::makeProcessor().release();
    proc->prepareToPlay(48000.0, 128);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (static_cast<std::int64_t>(size) > maxPresetFileBytes)
        return -1;

    // The bytes decoded as a preset file's are (UTF-8, UTF-16 after a
    // byte-order mark, or a single-byte fallback).
    juce::MemoryOutputStream bytes;
    bytes.write(data, size);
    const auto json = parsePresetText(bytes.toString());

    // The depth guard must hold for everything the reader accepts.
    fuzz::check(nesting(json) <= maxPresetJsonDepth, "parsed JSON nests deeper than the guard allows",
                nesting(json));

    auto preset = parsePreset(json);
    if (! preset.has_value())
        return 0;

    fuzz::check(! preset->name.empty(), "accepted preset without a name");
    fuzz::check(isTrimmed(preset->name), "accepted preset name not trimmed");
    const auto category = static_cast<int>(preset->category);
    fuzz::check(category >= 0 && category <= 3, "category outside the four", category);
    fuzz::check(! preset->isUser, "parsePreset set isUser");

    preset->isUser = true;
    fuzz::check(presetKey(*preset) == "user/" + preset->name, "user preset key");
    fuzz::check(! presetNameLess(*preset, *preset), "preset sorts before itself");

    ProcessorTestAccess::applyPreset(*proc, *preset);
    fuzz::check(! proc->presetDirty.load(), "preset dirty right after it was applied");
    fuzz::check(proc->currentPresetKey == presetKey(*preset), "current key after apply");
    fuzz::checkParameters(*proc);
    fuzz::renderCheck(*proc);
    fuzz::dispatchPendingMessages();
    return 0;
}
