#pragma once

// What the fuzz targets share: the framework, a processor with a data folder
// that does not exist (factory presets only), access to the processor's
// private operations, and the checks that turn a bad output into a crash that
// libFuzzer records as a reproducer.

#include "ProcessorAccess.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vorlith
{

namespace fuzz
{

// Stops the run with a message that says what broke; libFuzzer keeps the
// input as a crash reproducer.
[[noreturn]] inline void fail(const char* what, double value = 0.0)
{
    std::fprintf(stderr, "\n*** fuzz check failed: %s (%g)\n", what, value);
    std::abort();
}

inline void check(bool ok, const char* what, double value = 0.0)
{
    if (! ok)
        fail(what, value);
}

// The framework lives for the whole process; it is made on first use and
// deliberately never torn down (libFuzzer leaves through exit()).
inline void initialiseFramework()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    (void) framework;
}

// A data folder below the temporary folder that is never created, so the
// processor finds no user presets and never writes anywhere.
inline juce::File absentDataFolder()
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("vorlith-fuzz-absent")
        .getNonexistentChildFile("data", "");
}

inline std::unique_ptr<VorlithEsrajProcessor> makeProcessor()
{
    initialiseFramework();
    return std::make_unique<VorlithEsrajProcessor>(absentDataFolder());
}

// Every sample of the first two channels finite and within +-1; any further
// channel, and every channel of a buffer too narrow to render into, silent.
inline void checkOutput(const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = buffer.getReadPointer(ch);
        const bool rendered = channels >= 2 && ch < 2;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = data[i];
            check(std::isfinite(x), "output sample is not finite", static_cast<double>(x));
            check(std::abs(x) <= 1.0f, "output sample outside +-1", static_cast<double>(x));
            if (! rendered)
                check(x == 0.0f, "a channel that is not rendered into is not silent", static_cast<double>(x));
        }
    }
}

// Every parameter's normalised and plain value finite and in its range.
inline void checkParameters(VorlithEsrajProcessor& proc)
{
    for (auto* p : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        check(ranged != nullptr, "parameter without a range");
        const float v = ranged->getValue();
        check(std::isfinite(v) && v >= 0.0f && v <= 1.0f, "normalised parameter value", static_cast<double>(v));
        const float plain = proc.apvts.getRawParameterValue(ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();
        check(std::isfinite(plain) && plain >= range.start && plain <= range.end, "plain parameter value",
              static_cast<double>(plain));
    }
}

inline void dispatchPendingMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}
}

// Plays one note for two short blocks and checks what comes out: whatever a
// load did to the parameters, the sound must stay bounded.
inline void renderCheck(VorlithEsrajProcessor& proc)
{
    static juce::AudioBuffer<float> buffer(2, 128);
    static juce::MidiBuffer midi;
    proc.reset();
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 127), 5);
    proc.processBlock(buffer, midi);
    checkOutput(buffer);
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOn(1, 69, static_cast<juce::uint8>(127)), 64);
    proc.processBlock(buffer, midi);
    checkOutput(buffer);
}

} // namespace fuzz
} // namespace vorlith
