#pragma once

// Shared fixtures of the processor tests: a throw-away data folder, access to
// the processor's private parts, and small helpers for parameters and the
// message loop.

#include "VorlithEsrajProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace juce
{
// The Linux message loop's own pump; the tests run it by hand so that an
// asynchronous update is delivered where the test expects it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vorlith
{

struct ProcessorTestAccess
{
    static EsrajEngine* engine(VorlithEsrajProcessor& p) { return p.engine.get(); }
    static PresetStore& presets(VorlithEsrajProcessor& p) { return p.presetStore; }
    static void handleMidi(VorlithEsrajProcessor& p, const juce::MidiMessage& m) { p.handleMidi(m); }
    static void applyPreset(VorlithEsrajProcessor& p, const Preset& preset) { p.applyPreset(preset); }
    static bool applyingPreset(VorlithEsrajProcessor& p) { return p.applyingPreset.load(); }
    static int queuedKeyboardNotes(VorlithEsrajProcessor& p) { return p.keyboardFifo.getNumReady(); }
    static bool updatePending(VorlithEsrajProcessor& p) { return p.isUpdatePending(); }
};

namespace test
{

// A folder below the system's temporary folder, removed with everything in
// it when the object goes. Tests never touch the user's real data folder.
class TempFolder
{
public:
    TempFolder()
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("vorlith-processor-test", ""))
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

inline void setPlain(VorlithEsrajProcessor& p, const char* id, float value)
{
    auto& param = parameter(p, id);
    param.setValueNotifyingHost(param.convertTo0to1(value));
}

inline void pumpMessages()
{
    for (int i = 0; i < 50; ++i)
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
}

inline const char* const parameterIDs[] = {
    "air", "tone", "vibrato", "reverb", "sa", "thaat", "intonation", "off_notes", "size",
    "breath", "a4", "glide", "attack", "release", "chiff", "vib_rate", "vib_delay",
    "vel_curve", "bend_range", "volume", "room", "eq_low", "eq_high", "tarab", "bowing"
};

} // namespace test
} // namespace vorlith
