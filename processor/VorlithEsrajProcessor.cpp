#include "VorlithEsrajProcessor.h"
#include "VorlithEsrajEditor.h"

#include <utility>

namespace vorlith
{

namespace
{
constexpr const char* initialPresetKey = "factory/Concert";

// Runs f for the ID of every parameter that carries one, in list order.
template <typename Fn>
void forEachParameterID(juce::AudioProcessor& processor, Fn&& f)
{
    for (auto* parameter : processor.getParameters())
        if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
            f(withID->paramID);
}
} // namespace

VorlithEsrajProcessor::VorlithEsrajProcessor(juce::File dataFolder)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "VorlithEsraj", createLayout()),
      presetStore(std::move(dataFolder))
{
    values.a4 = apvts.getRawParameterValue("a4");
    values.air = apvts.getRawParameterValue("air");
    values.tone = apvts.getRawParameterValue("tone");
    values.vibrato = apvts.getRawParameterValue("vibrato");
    values.reverb = apvts.getRawParameterValue("reverb");
    values.room = apvts.getRawParameterValue("room");
    values.glide = apvts.getRawParameterValue("glide");
    values.attack = apvts.getRawParameterValue("attack");
    values.release = apvts.getRawParameterValue("release");
    values.chiff = apvts.getRawParameterValue("chiff");
    values.vibRate = apvts.getRawParameterValue("vib_rate");
    values.vibDelay = apvts.getRawParameterValue("vib_delay");
    values.velCurve = apvts.getRawParameterValue("vel_curve");
    values.volume = apvts.getRawParameterValue("volume");
    values.eqLow = apvts.getRawParameterValue("eq_low");
    values.eqHigh = apvts.getRawParameterValue("eq_high");
    values.bendRange = apvts.getRawParameterValue("bend_range");
    values.sa = apvts.getRawParameterValue("sa");
    values.thaat = apvts.getRawParameterValue("thaat");
    values.intonation = apvts.getRawParameterValue("intonation");
    values.offNotes = apvts.getRawParameterValue("off_notes");
    values.size = apvts.getRawParameterValue("size");
    values.tarab = apvts.getRawParameterValue("tarab");
    values.bowing = apvts.getRawParameterValue("bowing");
    values.breath = apvts.getRawParameterValue("breath");

    presetStore.loadFactoryPresets();
    presetStore.loadUserPresets();

    // Listen before the first preset goes in, so that the dirty tracking is
    // already live; applyingPreset keeps that apply itself from counting.
    forEachParameterID(*this, [this](const juce::String& id) { apvts.addParameterListener(id, this); });

    if (const Preset* concert = presetStore.findPreset(initialPresetKey))
        applyPreset(*concert);
}

VorlithEsrajProcessor::~VorlithEsrajProcessor()
{
    // No callback may reach a processor that is being torn down.
    cancelPendingUpdate();
    forEachParameterID(*this, [this](const juce::String& id) { apvts.removeParameterListener(id, this); });
}

const juce::String VorlithEsrajProcessor::getName() const
{
    return "Ostrevan Esraj";
}

void VorlithEsrajProcessor::releaseResources()
{
    // The engine stays until the next prepareToPlay replaces it.
}

double VorlithEsrajProcessor::getTailLengthSeconds() const
{
    return 4.0;
}

bool VorlithEsrajProcessor::acceptsMidi() const
{
    return true;
}

bool VorlithEsrajProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* VorlithEsrajProcessor::createEditor()
{
    return new VorlithEsrajEditor(*this);
}

bool VorlithEsrajProcessor::hasEditor() const
{
    return true;
}

int VorlithEsrajProcessor::getNumPrograms()
{
    return 1;
}

int VorlithEsrajProcessor::getCurrentProgram()
{
    return 0;
}

void VorlithEsrajProcessor::setCurrentProgram(int)
{
}

const juce::String VorlithEsrajProcessor::getProgramName(int)
{
    return {};
}

void VorlithEsrajProcessor::changeProgramName(int, const juce::String&)
{
}

bool VorlithEsrajProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // An instrument with one stereo output: no input of any kind, and no
    // output but left and right.
    return layouts.getMainInputChannelSet().size() == 0
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

} // namespace vorlith
