#pragma once

// Access to the processor's private operations, for the tests and the fuzz
// targets, and the message loop's pump that they run by hand.

#include "VorlithEsrajProcessor.h"

namespace juce
{
// The Linux message loop's own pump; tests and fuzz targets run it by hand so
// that an asynchronous update is delivered where they expect it.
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

} // namespace vorlith
