// The same four-note phrase at 48 kHz through the processor itself, through
// the VST3 module (framework host) and through the CLAP module (our host):
// all three give the same samples.

#include "ClapTestHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vorlith::test
{
namespace
{

// At 48000 Hz, 72000 samples is 1.5 seconds. In blocks of 512 that is 140 full blocks (71680
// samples) and a last block of 320, so the renderers must handle a short final block.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int totalSamples = 72000;

struct PhraseEvent
{
    // Absolute sample position in the whole render, not in a block. Each renderer turns it into an
    // offset within the block that contains it.
    int sample;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

// Four notes, each released where the next begins, the last one left to ring.
const std::vector<PhraseEvent> phrase {
    { 1000, 0x90, 62, 100 }, { 12000, 0x80, 62, 0 }, { 12000, 0x90, 64, 90 },  { 24100, 0x80, 64, 0 },
    { 24100, 0x90, 66, 110 }, { 36333, 0x80, 66, 0 }, { 36333, 0x90, 67, 80 }, { 50001, 0x80, 67, 0 },
};

// One channel per vector, each holding the whole render end to end, so renders can be compared
// sample by sample.
struct Stereo
{
    std::vector<float> left, right;
};

// Keeps the events whose sample lies in the half-open range [start, start + length), so each event
// lands in exactly one block. For example, the events at 12000 fall in the block starting at 11776
// (23 × 512) at offset 224. Events at the same sample are added in phrase order, note-off before
// note-on.
void midiForBlock(int start, int length, juce::MidiBuffer& midi)
{
    midi.clear();
    for (const auto& e : phrase)
        if (e.sample >= start && e.sample < start + length)
        {
            const juce::uint8 bytes[3] = { e.status, e.data1, e.data2 };
            midi.addEvent(bytes, 3, e.sample - start);
        }
}

Stereo renderThroughFramework(juce::AudioProcessor& processor)
{
    // The bus layout (no inputs, two outputs) is set before prepareToPlay so the processor
    // prepares for that layout.
    processor.setPlayConfigDetails(0, 2, sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);

    Stereo out;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const int length = std::min(blockSize, totalSamples - start);
        // A buffer over the same channel memory but only `length` samples long, so the last block
        // is processed as 320 samples rather than 512.
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, length);
        midiForBlock(start, length, midi);
        processor.processBlock(view, midi);
        // Only the first `length` samples of each block are appended, so the total is exactly
        // totalSamples per channel.
        out.left.insert(out.left.end(), view.getReadPointer(0), view.getReadPointer(0) + length);
        out.right.insert(out.right.end(), view.getReadPointer(1), view.getReadPointer(1) + length);
    }
    processor.releaseResources();
    return out;
}

Stereo renderThroughClap()
{
    ClapModule module(clapModulePath());
    EXPECT_TRUE(module.isLoaded()) << module.error();
    ClapTestHost host;
    Stereo out;
    // On failure the render stays empty; largestDifference then reports INFINITY and the
    // comparisons fail.
    if (! host.create(module, "com.ostrevan-audio.esraj"))
    {
        ADD_FAILURE() << "no CLAP instance";
        return out;
    }

    const auto* plugin = host.plugin;
    // Activated for blocks of 1 to blockSize frames, which covers the 320-sample last block.
    EXPECT_TRUE(plugin->activate(plugin, sampleRate, 1, blockSize));
    EXPECT_TRUE(plugin->startProcessing(plugin));

    ClapRenderer renderer(*plugin, blockSize);
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const int length = std::min(blockSize, totalSamples - start);
        InputEventList in;
        for (const auto& e : phrase)
            if (e.sample >= start && e.sample < start + length)
                in.midi(static_cast<std::uint32_t>(e.sample - start), e.status, e.data1, e.data2);
        // The renderer's vectors hold a whole block, so only the first `length` samples are
        // copied.
        EXPECT_EQ(renderer.process(static_cast<std::uint32_t>(length), in), clap::processContinue);
        out.left.insert(out.left.end(), renderer.left.begin(), renderer.left.begin() + length);
        out.right.insert(out.right.end(), renderer.right.begin(), renderer.right.begin() + length);
    }

    // Teardown runs in reverse order of setup: stop processing, deactivate, then destroy.
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
    host.destroy();
    return out;
}

// VORLITH_VST3_BINARY names the shared object inside the bundle. Three parent steps reach the
// bundle directory, which the format scans. Anything other than exactly one type gives null.
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    // <bundle>/Contents/<architecture>/<name>.so
    const auto bundle = juce::File(VORLITH_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Vectors of different lengths give INFINITY, so a render that stopped early can never compare
    // equal to zero.
    if (a.size() != b.size())
        return INFINITY;
    float largest = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

TEST(ModuleAudio, BothModulesRenderTheProcessorsSamples)
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    ASSERT_NE(processor, nullptr);
    const Stereo direct = renderThroughFramework(*processor);
    // The direct processor is freed before the VST3 module's instance is created.
    processor.reset();

    float peak = 0.0f;
    for (float s : direct.left)
        peak = std::max(peak, std::abs(s));
    ASSERT_GT(peak, 1.0e-3f) << "the phrase must sound";
    // The first note-on is at sample 1000, so samples 0 to 999 must be exactly zero.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(direct.left[static_cast<std::size_t>(i)], 0.0f) << "silent before the first note";

    auto vst3 = loadVst3();
    ASSERT_NE(vst3, nullptr);
    const Stereo throughVst3 = renderThroughFramework(*vst3);
    vst3.reset();

    const Stereo throughClap = renderThroughClap();

    // The check is exact equality, not a tolerance, on both channels for both modules.
    EXPECT_EQ(largestDifference(direct.left, throughVst3.left), 0.0f);
    EXPECT_EQ(largestDifference(direct.right, throughVst3.right), 0.0f);
    EXPECT_EQ(largestDifference(direct.left, throughClap.left), 0.0f);
    EXPECT_EQ(largestDifference(direct.right, throughClap.right), 0.0f);
}

} // namespace
} // namespace vorlith::test
