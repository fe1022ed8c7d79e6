#pragma once

// What every test that builds a processor shares: a throw-away data folder, a
// processor that lives in one, and parameter access as a host has it.

#include "ProcessorAccess.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorlith
{
namespace test
{

// A folder below the system's temporary folder, removed with everything in
// it when the object goes. Tests never touch the user's real data folder.
// ctest runs test programs side by side: a name merely absent when looked at
// could be taken by two of them at once, so every folder has a unique name.
class TempFolder
{
public:
    TempFolder()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("vorlith-test-" + juce::Uuid().toString()))
    {
        root.createDirectory();
    }
    ~TempFolder() { root.deleteRecursively(); }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File file(const juce::String& relative) const { return root.getChildFile(relative); }

    juce::File root;
};

// A processor whose data folder lies in its own temporary folder (absent, so
// there are no user presets unless a test writes some).
struct ProcessorHarness
{
    TempFolder temp;
    std::unique_ptr<VorlithEsrajProcessor> processor =
        std::make_unique<VorlithEsrajProcessor>(temp.file("data"));

    VorlithEsrajProcessor& operator*() { return *processor; }
    VorlithEsrajProcessor* operator->() { return processor.get(); }
};

inline juce::RangedAudioParameter& parameter(VorlithEsrajProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter(id);
    EXPECT_NE(param, nullptr) << id;
    return *param;
}

inline float plain(VorlithEsrajProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

// Sets a parameter to a plain value, as a host would.
inline void setPlain(VorlithEsrajProcessor& p, const char* id, float value)
{
    auto& param = parameter(p, id);
    param.setValueNotifyingHost(param.convertTo0to1(value));
}

} // namespace test
} // namespace vorlith
