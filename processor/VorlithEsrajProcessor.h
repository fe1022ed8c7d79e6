#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "EngineParams.h"
#include "EsrajEngine.h"
#include "PresetStore.h"

namespace vorlith
{

// One note from the on-screen keyboard, waiting for the audio thread.
// A velocity of 0 or less is a key release.
struct KeyboardNoteEvent
{
    std::int32_t note = 0;
    float velocity = 0.0f;
};

// Settles the user data folder below an application-data root: returns
// "Ostrevan Audio/Ostrevan Esraj" and, when that does not exist yet while the
// legacy "Vorlith Audio/Vorlith Esraj" folder does, copies the legacy folder
// into it first. The copy's outcome is deliberately ignored.
juce::File settleDataFolder(const juce::File& appDataRoot);

class VorlithEsrajProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              public juce::AsyncUpdater
{
public:
    explicit VorlithEsrajProcessor(juce::File dataFolder);
    ~VorlithEsrajProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // setStateInformation, telling whether the block was taken. A block that
    // is refused changes nothing. Main thread.
    bool applyState(const void* data, int sizeInBytes);

    // Fills every field from the parameters' current values by atomic loads;
    // safe on any thread.
    void snapshotParameters(EngineParams& out) const;

    // Applies the preset delta places after the current one, wrapping.
    void stepPreset(int delta);

    // Queues an on-screen key press (velocity > 0) or release (velocity 0).
    // Message thread only; a note is dropped when 63 are already waiting.
    void pushKeyboardNote(int note, float velocity);

    //==========================================================================
    // Editor-facing state. Declaration order is construction order.
    std::function<void()> onPresetChanged;
    juce::AudioProcessorValueTreeState apvts;

private:
    PresetStore presetStore;

public:
    std::atomic<float> uiScale { 0.8f };
    std::atomic<bool> showKeys { true };
    std::atomic<std::uint64_t> heldNoteBits[2] { 0, 0 };
    std::atomic<int> noteChangeCount { 0 };

private:
    static constexpr int keyboardQueueSize = 64;
    juce::AbstractFifo keyboardFifo { keyboardQueueSize };
    std::array<KeyboardNoteEvent, keyboardQueueSize> keyboardEvents {};

public:
    std::string currentPresetKey;
    std::atomic<bool> presetDirty { false };

private:
    std::atomic<bool> applyingPreset { false };
    std::unique_ptr<EsrajEngine> engine;

    // The parameters' own value atomics, looked up by ID once: the audio
    // thread reads every one of them each block.
    struct ParameterValues
    {
        std::atomic<float>* a4 = nullptr;
        std::atomic<float>* air = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* vibrato = nullptr;
        std::atomic<float>* reverb = nullptr;
        std::atomic<float>* room = nullptr;
        std::atomic<float>* glide = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* chiff = nullptr;
        std::atomic<float>* vibRate = nullptr;
        std::atomic<float>* vibDelay = nullptr;
        std::atomic<float>* velCurve = nullptr;
        std::atomic<float>* volume = nullptr;
        std::atomic<float>* eqLow = nullptr;
        std::atomic<float>* eqHigh = nullptr;
        std::atomic<float>* bendRange = nullptr;
        std::atomic<float>* sa = nullptr;
        std::atomic<float>* thaat = nullptr;
        std::atomic<float>* intonation = nullptr;
        std::atomic<float>* offNotes = nullptr;
        std::atomic<float>* size = nullptr;
        std::atomic<float>* tarab = nullptr;
        std::atomic<float>* bowing = nullptr;
        std::atomic<float>* breath = nullptr;
    };
    ParameterValues values;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    void handleMidi(const juce::MidiMessage& message);
    void applyPreset(const Preset& preset);

    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    // Lets the tests reach the engine, the queue and the preset store without
    // widening the public surface.
    friend struct ProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VorlithEsrajProcessor)
};

} // namespace vorlith
